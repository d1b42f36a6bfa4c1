// The per-spike numbers of the output rows: a sweep's worth of latencies
// (ms, as floats, two decimals) written number by number with a suffix text
// (OutputFixed), number by number with a one-character suffix (OutputFloat),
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
// Sweeps of numbers taken in turn: a processor learns the branches of a few
// thousand numbers met again and again, which would flatter branchy code.
constexpr int POOL = 1 << 20;

// Sample times of a 2 s sweep at 100 us, as the detection produces them.
const std::vector<float> &Latencies()
{
    static std::vector<float> values;
    if (values.empty()) {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> sample(0, 20000);
        for (int i = 0; i < POOL; ++i)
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
    size_t at = 0;
    for (auto _ : state) {
        write(&file, values.data() + at);
        at = (at + NUMBERS) % (POOL - NUMBERS);
    }
    OutputFileClose(&file);
    state.counters["ns/number"] =
        benchmark::Counter(NUMBERS * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

void BM_SuffixText(benchmark::State &state)
{
    Run(state, [](OutputFile *f, const float *values) {
        for (int i = 0; i < NUMBERS; ++i)
            OutputFixed(f, values[i], 2, "\t");
    });
}

void BM_SuffixCharacter(benchmark::State &state)
{
    Run(state, [](OutputFile *f, const float *values) {
        for (int i = 0; i < NUMBERS; ++i)
            OutputFloat(f, values[i], 2, '\t');
    });
}

void BM_ListWithComma(benchmark::State &state)
{
    FixedTextList list{};
    Run(state, [&list](OutputFile *f, const float *values) {
        FixedTextListFormat(&list, values, NUMBERS, 2);
        OutputWriteSeparated(f, list.text, list.length, ',');
    });
    FixedTextListFree(&list);
}

BENCHMARK(BM_SuffixText);
BENCHMARK(BM_SuffixCharacter);
BENCHMARK(BM_ListWithComma);

} // namespace

BENCHMARK_MAIN();
