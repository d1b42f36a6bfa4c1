// Spike detection over two long generated recordings of 10 million samples:
// a sparse one at 20 kHz (500 s) with about 50 spikes per second, analysed in
// gap-free frames and as one sweep, and a dense one at 5 kHz (2000 s) like the
// benchmark's episodic channels: about 45 spikes per second, each followed by
// a slow recovery that the slope method follows again and again, analysed in
// sweeps of 20000 samples. Both rest near -65 mV with noise. The sparse one
// streams all its samples from memory, as a long gap-free file would; of the
// dense one only the first 16 sweeps are searched, again and again, as the
// program searches a sweep's channels right after splitting them, while they
// are in the processor's caches. The counter "ns/sample" is the time per
// sample; the second argument is the instruction path (0 plain, 1 128-bit,
// 2 256-bit vectors), and the reference loop is measured beside them. The
// rows "...RmsLimits" give the slope method the table of time limits, as the
// program does; the rows "Explained..." report the candidates not counted
// too, as batch mode does, with their number in the counter "rejected".
#include "analysis/detect.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

typedef int (*DetectFn)(const int16_t *, int, float, float, const double *, int,
                        const SpikeParams *, double, int, int, SpikeList *, int *);

constexpr int SAMPLES = 10000000;
constexpr int DENSE_SEARCHED = 16 * 20000; // the dense recording's samples searched
constexpr float SHIFT = 0.0f;

struct Recording {
    std::vector<int16_t> raw;
    double rateHz = 0.0;
    float scale = 0.0f; // mV per count
    double rmsSlope = 0.0; // of the noise, as the noise estimate would find it
    int spikes = 0;
};

int16_t Counts(double mv, float scale)
{
    double c = std::round(mv / scale);
    return (int16_t)std::fmax(-32768.0, std::fmin(32767.0, c));
}

// The RMS of the 3-point slope over the first 2000 samples before any spike:
// what the noise estimate reports for a recording.
void SetRmsSlope(Recording *r)
{
    double sum = 0.0;
    int taken = 0;
    for (int k = 0; k + SLOPE_WINDOW <= 2000; ++k) {
        double s = LocalSlope(r->raw.data() + k, SLOPE_WINDOW);
        sum += s * s;
        ++taken;
    }
    r->rmsSlope = std::sqrt(sum / taken);
}

// A spike about 1 ms long: a fast rise to +30 mV, a slower fall and an
// undershoot to -75 mV that recovers to rest.
double SpikeShape(double ms)
{
    if (ms < 0.0)
        return 0.0;
    if (ms < 0.3)
        return 95.0 * (ms / 0.3);
    if (ms < 0.9)
        return 95.0 - 105.0 * ((ms - 0.3) / 0.6);
    if (ms < 3.0)
        return -10.0 * (1.0 - (ms - 0.9) / 2.1);
    return 0.0;
}

const Recording &SparseRecording()
{
    static Recording r;
    if (!r.raw.empty())
        return r;
    r.rateHz = 20000.0;
    r.scale = 0.05f;
    const double RATE_HZ = r.rateHz;
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 0.4);
    // Intervals of at least 4 ms plus an exponential part of 16 ms on average:
    // 50 spikes per second.
    std::exponential_distribution<double> gap(62.5);
    r.raw.resize(SAMPLES);
    double nextSpike = gap(rng) * RATE_HZ;
    double spikeAt = -1e9;
    for (int k = 0; k < SAMPLES; ++k) {
        if (k >= nextSpike) {
            spikeAt = k;
            nextSpike = k + 80 + gap(rng) * RATE_HZ;
            ++r.spikes;
        }
        double mv = -65.0 + noise(rng) + SpikeShape((k - spikeAt) * 1000.0 / RATE_HZ);
        r.raw[k] = Counts(mv, r.scale);
    }
    SetRmsSlope(&r);
    return r;
}

// A spike 1 ms long at 5 kHz: a rise of 0.3 ms to +30 mV, a fall of 0.7 ms to
// 5 mV below rest and a straight recovery over 2 ms.
double DenseSpikeShape(double ms)
{
    if (ms < 0.0)
        return 0.0;
    if (ms < 0.3)
        return 95.0 * (ms / 0.3) * (ms / 0.3);
    if (ms < 1.0)
        return 95.0 - 100.0 * ((ms - 0.3) / 0.7);
    if (ms < 3.0)
        return -5.0 * (1.0 - (ms - 1.0) / 2.0);
    return 0.0;
}

const Recording &DenseRecording()
{
    static Recording r;
    if (!r.raw.empty())
        return r;
    r.rateHz = 5000.0;
    r.scale = 0.00625f;
    std::mt19937 rng(43);
    std::normal_distribution<double> noise(0.0, 0.2);
    // Intervals of at least 4 ms plus an exponential part of 18 ms on average.
    std::exponential_distribution<double> gap(1000.0 / 18.0);
    r.raw.resize(SAMPLES);
    double nextSpike = gap(rng) * r.rateHz;
    double spikeAt = -1e9;
    for (int k = 0; k < SAMPLES; ++k) {
        if (k >= nextSpike) {
            spikeAt = k;
            nextSpike = k + 20 + gap(rng) * r.rateHz;
            ++r.spikes;
        }
        double mv = -65.0 + noise(rng) + DenseSpikeShape((k - spikeAt) * 1000.0 / r.rateHz);
        r.raw[k] = Counts(mv, r.scale);
    }
    SetRmsSlope(&r);
    return r;
}

// Arguments: samples per sweep, and the instruction path (ignored by the
// reference). The first `samples` samples of the recording are searched.
// The program's detection with the table of time limits it makes once per
// time base; DetectAll sets the table first.
const int32_t *gLimits;
int DetectWithLimits(const int16_t *raw, int count, float scale, float shift, const double *times,
                     int timeCount, const SpikeParams *params, double noise, int epochFirst,
                     int epochLast, SpikeList *list, int *lost)
{
    return DetectSpikesInSweepWithLimits(raw, count, scale, shift, times, timeCount, params, noise,
                                         epochFirst, epochLast, list, lost, gLimits);
}

// The detection that also reports what it did not count, as batch mode runs it.
SpikeRejections gRejects;
long gRejected; // candidates not counted, over the last pass
int DetectExplained(const int16_t *raw, int count, float scale, float shift, const double *times,
                    int timeCount, const SpikeParams *params, double noise, int epochFirst,
                    int epochLast, SpikeList *list, int *lost)
{
    SpikeRejectionsClear(&gRejects);
    int found = DetectSpikesInSweepExplainedWithLimits(raw, count, scale, shift, times, timeCount,
                                                       params, noise, epochFirst, epochLast, list,
                                                       lost, &gRejects, gLimits);
    for (int n : gRejects.reasons)
        gRejected += n;
    return found;
}

void DetectAll(benchmark::State &state, const Recording &rec, DetectFn detect, char method,
               int samples = SAMPLES)
{
    const int sweepLength = (int)state.range(0);
    if (!DetectSetPath((int)state.range(1))) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    // Times made the way the data layer makes them: a running sum.
    std::vector<double> times(sweepLength);
    double t = 0.0;
    for (int k = 0; k < sweepLength; ++k) {
        times[k] = t;
        t += 1000.0 / rec.rateHz;
    }
    SpikeParams p;
    SpikeParamsSetDefaults(&p);
    p.detectionMethod = method;
    p.countOnsetMs = 0.0f;
    const double noise = rec.rmsSlope * p.descendingSlopeFactor;
    std::vector<int32_t> limits(times.size());
    DetectTimeLimits(times.data(), sweepLength, p.maxSpikeDurationMs, limits.data());
    gLimits = limits.data();
    SpikeList list = {};
    long found = 0;
    for (auto _ : state) {
        found = 0;
        gRejected = 0;
        for (int first = 0; first < samples; first += sweepLength) {
            int length = std::min(sweepLength, samples - first);
            list.count = 0;
            found += detect(rec.raw.data() + first, length, rec.scale, SHIFT, times.data(),
                            sweepLength, &p, noise, 0, 0, &list, nullptr);
        }
        benchmark::DoNotOptimize(found);
    }
    DetectSetPath(DETECT_PATH_BEST);
    SpikeListFree(&list);
    state.counters["spikes"] = (double)found;
    state.counters["generated"] = (double)rec.spikes;
    if (detect == DetectExplained)
        state.counters["rejected"] = (double)gRejected;
    state.counters["ns/sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

} // namespace

static void BM_DetectThreshold(benchmark::State &state)
{
    DetectAll(state, SparseRecording(), DetectSpikesInSweep, 'T');
}
static void BM_DetectRms(benchmark::State &state)
{
    DetectAll(state, SparseRecording(), DetectSpikesInSweep, 'R');
}
static void BM_DenseThreshold(benchmark::State &state)
{
    DetectAll(state, DenseRecording(), DetectSpikesInSweep, 'T', DENSE_SEARCHED);
}
static void BM_DenseRms(benchmark::State &state)
{
    DetectAll(state, DenseRecording(), DetectSpikesInSweep, 'R', DENSE_SEARCHED);
}
static void BM_DetectRmsLimits(benchmark::State &state)
{
    DetectAll(state, SparseRecording(), DetectWithLimits, 'R');
}
static void BM_DenseRmsLimits(benchmark::State &state)
{
    DetectAll(state, DenseRecording(), DetectWithLimits, 'R', DENSE_SEARCHED);
}
static void BM_ReferenceThreshold(benchmark::State &state)
{
    DetectAll(state, SparseRecording(), DetectSpikesInSweepReference, 'T');
}
static void BM_ReferenceRms(benchmark::State &state)
{
    DetectAll(state, SparseRecording(), DetectSpikesInSweepReference, 'R');
}
static void BM_ReferenceDenseThreshold(benchmark::State &state)
{
    DetectAll(state, DenseRecording(), DetectSpikesInSweepReference, 'T', DENSE_SEARCHED);
}
static void BM_ReferenceDenseRms(benchmark::State &state)
{
    DetectAll(state, DenseRecording(), DetectSpikesInSweepReference, 'R', DENSE_SEARCHED);
}
static void BM_ExplainedThreshold(benchmark::State &state)
{
    DetectAll(state, SparseRecording(), DetectExplained, 'T');
}
static void BM_ExplainedRms(benchmark::State &state)
{
    DetectAll(state, SparseRecording(), DetectExplained, 'R');
}
static void BM_ExplainedDenseThreshold(benchmark::State &state)
{
    DetectAll(state, DenseRecording(), DetectExplained, 'T', DENSE_SEARCHED);
}
static void BM_ExplainedDenseRms(benchmark::State &state)
{
    DetectAll(state, DenseRecording(), DetectExplained, 'R', DENSE_SEARCHED);
}

// 16384 samples per sweep is the default gap-free frame, the way Countspike
// cuts such a recording; the whole recording as one sweep has a time base of
// 80 MB, and each spike then pays cache misses on it. 20000 is the benchmark's
// episodic sweep.
static void SparseArguments(benchmark::internal::Benchmark *b)
{
    for (int path : {DETECT_PATH_PLAIN, DETECT_PATH_SSE2, DETECT_PATH_AVX2})
        b->Args({16384, path});
    b->Args({SAMPLES, DETECT_PATH_BEST});
}
static void DenseArguments(benchmark::internal::Benchmark *b)
{
    for (int path : {DETECT_PATH_PLAIN, DETECT_PATH_SSE2, DETECT_PATH_AVX2})
        b->Args({20000, path});
}

BENCHMARK(BM_DetectThreshold)->Apply(SparseArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectRms)->Apply(SparseArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseThreshold)->Apply(DenseArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseRms)->Apply(DenseArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectRmsLimits)->Apply(SparseArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseRmsLimits)->Apply(DenseArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceThreshold)->Args({16384, DETECT_PATH_BEST})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceRms)->Args({16384, DETECT_PATH_BEST})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceDenseThreshold)->Args({20000, DETECT_PATH_BEST})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceDenseRms)->Args({20000, DETECT_PATH_BEST})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplainedThreshold)->Apply(SparseArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplainedRms)->Apply(SparseArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplainedDenseThreshold)->Apply(DenseArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplainedDenseRms)->Apply(DenseArguments)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
