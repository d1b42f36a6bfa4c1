// The per-spike numbers of the output rows, in the ways the rows write them:
// number by number with a suffix text (OutputFixed), number by number with a
// one-character suffix (OutputFloat), as a list formatted once and copied
// into a file with its separator, as the rows do for the latencies, and as a
// list formatted straight into the file (OutputFloats). Three kinds of
// numbers: latencies (ms, a sample time of a 100 us grid), amplitudes (user
// units, one decimal) and instantaneous frequencies (Hz, two decimals).
// The counter "ns/number" is the time per number. The file is /dev/null, so
// the system's part of writing is left out.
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

enum Kind { LATENCIES, AMPLITUDES, FREQUENCIES };

const std::vector<float> &Pool(Kind kind)
{
    static std::vector<float> pools[3];
    std::vector<float> &values = pools[kind];
    if (values.empty()) {
        std::mt19937 rng(7 + kind);
        std::uniform_int_distribution<int> sample(0, 20000);
        std::uniform_int_distribution<int> level(-32768, 32767);
        for (int i = 0; i < POOL; ++i) {
            if (kind == LATENCIES)
                values.push_back(static_cast<float>(sample(rng) * 0.1));
            else if (kind == AMPLITUDES)  // a 16-bit sample scaled to mV
                values.push_back(static_cast<float>(level(rng)) * 0.00305175781f * 3.3f);
            else  // 1000 / the interval between two sample times
                values.push_back(1000.0f / (static_cast<float>(sample(rng) + 1) * 0.1f));
        }
    }
    return values;
}

template <typename Write>
void Run(benchmark::State &state, Kind kind, Write write)
{
    OutputFile file;
    if (!OutputFileCreate(&file, "/dev/null", nullptr)) {
        state.SkipWithError("/dev/null cannot be written");
        return;
    }
    const std::vector<float> &values = Pool(kind);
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
    Run(state, LATENCIES, [](OutputFile *f, const float *values) {
        for (int i = 0; i < NUMBERS; ++i)
            OutputFixed(f, values[i], 2, "\t");
    });
}

// One number at a time, as the rows write a number only one output needs.
void BM_SuffixCharacter(benchmark::State &state)
{
    Kind kind = static_cast<Kind>(state.range(0));
    int decimals = static_cast<int>(state.range(1));
    Run(state, kind, [decimals](OutputFile *f, const float *values) {
        for (int i = 0; i < NUMBERS; ++i)
            OutputFloat(f, values[i], decimals, '\t');
    });
}

void BM_ListWithComma(benchmark::State &state)
{
    Kind kind = static_cast<Kind>(state.range(0));
    int decimals = static_cast<int>(state.range(1));
    FixedTextList list{};
    Run(state, kind, [&list, decimals](OutputFile *f, const float *values) {
        FixedTextListFormat(&list, values, NUMBERS, decimals);
        OutputWriteSeparated(f, list.text, list.length, ',');
    });
    FixedTextListFree(&list);
}

// A list that only one output writes, formatted straight into its buffer.
void BM_ListIntoFile(benchmark::State &state)
{
    Kind kind = static_cast<Kind>(state.range(0));
    int decimals = static_cast<int>(state.range(1));
    Run(state, kind, [decimals](OutputFile *f, const float *values) {
        OutputFloats(f, values, NUMBERS, decimals, '\t');
    });
}

// Arguments: kind of number, decimals.
void RowNumbers(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"kind", "decimals"});
    b->Args({LATENCIES, 2})->Args({LATENCIES, 1})->Args({AMPLITUDES, 1})->Args({FREQUENCIES, 2});
}

BENCHMARK(BM_SuffixText);
BENCHMARK(BM_SuffixCharacter)->Apply(RowNumbers);
BENCHMARK(BM_ListWithComma)->Apply(RowNumbers);
BENCHMARK(BM_ListIntoFile)->Apply(RowNumbers);

} // namespace

BENCHMARK_MAIN();
