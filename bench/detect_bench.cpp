// Spike detection over a long generated recording: 10 million samples at
// 20 kHz (500 s) with about 50 spikes per second, resting near -65 mV with
// noise, analysed in gap-free frames and as one sweep. The counter
// "ns/sample" is the time per sample; the reference loop is measured beside
// the fast one.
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
constexpr double RATE_HZ = 20000.0;
constexpr float SCALE = 0.05f; // mV per count
constexpr float SHIFT = 0.0f;

struct Recording {
    std::vector<int16_t> raw;
    double rmsSlope = 0.0; // of the noise, as the noise estimate would find it
    int spikes = 0;
};

int16_t Counts(double mv)
{
    double c = std::round(mv / SCALE);
    return (int16_t)std::fmax(-32768.0, std::fmin(32767.0, c));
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

const Recording &TheRecording()
{
    static Recording r;
    if (!r.raw.empty())
        return r;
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
        r.raw[k] = Counts(mv);
    }
    // The RMS of the 3-point slope over the first 2000 samples before any
    // spike: what the noise estimate reports for this recording.
    double sum = 0.0;
    int taken = 0;
    for (int k = 0; k + SLOPE_WINDOW <= 2000; ++k) {
        double s = LocalSlope(r.raw.data() + k, SLOPE_WINDOW);
        sum += s * s;
        ++taken;
    }
    r.rmsSlope = std::sqrt(sum / taken);
    return r;
}

void DetectAll(benchmark::State &state, DetectFn detect, char method)
{
    const Recording &rec = TheRecording();
    const int sweepLength = (int)state.range(0);
    std::vector<double> times(sweepLength);
    for (int k = 0; k < sweepLength; ++k)
        times[k] = k * (1000.0 / RATE_HZ);
    SpikeParams p;
    SpikeParamsSetDefaults(&p);
    p.detectionMethod = method;
    p.countOnsetMs = 0.0f;
    const double noise = rec.rmsSlope * p.descendingSlopeFactor;
    SpikeList list = {};
    long found = 0;
    for (auto _ : state) {
        found = 0;
        for (int first = 0; first < SAMPLES; first += sweepLength) {
            int length = std::min(sweepLength, SAMPLES - first);
            list.count = 0;
            found += detect(rec.raw.data() + first, length, SCALE, SHIFT, times.data(),
                            sweepLength, &p, noise, 0, 0, &list, nullptr);
        }
        benchmark::DoNotOptimize(found);
    }
    SpikeListFree(&list);
    state.counters["spikes"] = (double)found;
    state.counters["generated"] = (double)rec.spikes;
    state.counters["ns/sample"] =
        benchmark::Counter(SAMPLES * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

} // namespace

static void BM_DetectThreshold(benchmark::State &state)
{
    DetectAll(state, DetectSpikesInSweep, 'T');
}
static void BM_DetectRms(benchmark::State &state)
{
    DetectAll(state, DetectSpikesInSweep, 'R');
}
static void BM_ReferenceThreshold(benchmark::State &state)
{
    DetectAll(state, DetectSpikesInSweepReference, 'T');
}
static void BM_ReferenceRms(benchmark::State &state)
{
    DetectAll(state, DetectSpikesInSweepReference, 'R');
}

// Argument: samples per sweep. 16384 is the default gap-free frame, the way
// Countspike cuts such a recording; the whole recording as one sweep has a
// time base of 80 MB, and each spike then pays cache misses on it.
BENCHMARK(BM_DetectThreshold)->Arg(16384)->Arg(SAMPLES)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectRms)->Arg(16384)->Arg(SAMPLES)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceThreshold)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceRms)->Arg(16384)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
