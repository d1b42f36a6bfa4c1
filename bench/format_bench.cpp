// The per-spike numbers of the output rows: a sweep's worth of latencies
// (ms, as floats, two decimals) written number by number through the
// double-precision path, number by number through the single-precision path,
// and as a list formatted once and copied into a file with its separator, as
// the rows do for U and X. The counter "ns/number" is the time per number. The
// file is /dev/null, so the system's part of writing is left out.
#include "analysis/fixed_text.h"
#include "analysis/output_file.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int NUMBERS = 1000;

const std::vector<float> &Latencies()
{
    static std::vector<float> values;
    if (values.empty()) {
        // Sample times of a 2 s sweep at 100 us, as the detection produces them.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> sample(0, 20000);
        for (int i = 0; i < NUMBERS; ++i)
            values.push_back(static_cast<float>(sample(rng) * 0.1));
    }
    return values;
}

template <typename Write>
void Run(benchmark::State &state, Write write)
{
    OutputFile file;
    if (!OutputFileCreate(&file, "/dev/null", nullptr)) {
        state.SkipWithError("/dev/null cannot be written");
        return;
    }
    const std::vector<float> &values = Latencies();
    for (auto _ : state)
        write(&file, values);
    OutputFileClose(&file);
    state.counters["ns/number"] =
        benchmark::Counter(NUMBERS * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void BM_DoublePath(benchmark::State &state)
{
    Run(state, [](OutputFile *f, const std::vector<float> &values) {
        for (float v : values)
            OutputFixed(f, v, 2, "\t");
    });
}

void BM_FloatPath(benchmark::State &state)
{
    Run(state, [](OutputFile *f, const std::vector<float> &values) {
        for (float v : values)
            OutputFloat(f, v, 2, '\t');
    });
}

void BM_ListWithComma(benchmark::State &state)
{
    FixedTextList list{};
    Run(state, [&list](OutputFile *f, const std::vector<float> &values) {
        FixedTextListFormat(&list, values.data(), static_cast<int>(values.size()), 2);
        OutputWriteSeparated(f, list.text, list.length, ',');
    });
    FixedTextListFree(&list);
}

BENCHMARK(BM_DoublePath);
BENCHMARK(BM_FloatPath);
BENCHMARK(BM_ListWithComma);

} // namespace

BENCHMARK_MAIN();
