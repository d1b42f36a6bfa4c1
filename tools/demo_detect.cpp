// demo_detect: detects the spikes of one generated demo sweep with the
// default analysis parameters and prints them as a table. `make run` starts
// it until the batch front end can analyse a demo recording.
#include "analysis/detect.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr double kRateHz = 20000.0;
constexpr int kSamples = 20000; // one sweep of 1000 ms
constexpr float kScale = 0.05f; // mV per count
constexpr float kShift = 0.0f;
constexpr double kRestMv = -65.0;

// Spike onsets in ms; the first lies before the default counting onset.
const double kSpikeOnsetsMs[] = {60.0, 152.0, 231.5, 318.0, 455.25, 590.0, 702.0, 861.0};

// About 1 ms: a rise of 0.3 ms to +30 mV, a fall through rest to -75 mV, and
// a slow recovery.
double SpikeMv(double ms)
{
    if (ms < 0.0 || ms >= 4.0)
        return 0.0;
    if (ms < 0.3)
        return 95.0 * ms / 0.3;
    if (ms < 0.9)
        return 95.0 - 105.0 * (ms - 0.3) / 0.6;
    return -10.0 * (1.0 - (ms - 0.9) / 3.1);
}

std::vector<int16_t> DemoSweep()
{
    std::mt19937 rng(2026);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::vector<int16_t> raw(kSamples);
    for (int k = 0; k < kSamples; ++k) {
        double ms = k * 1000.0 / kRateHz;
        double mv = kRestMv + noise(rng);
        for (double onset : kSpikeOnsetsMs)
            mv += SpikeMv(ms - onset);
        raw[k] = (int16_t)std::lround(mv / kScale);
    }
    return raw;
}

} // namespace

int main()
{
    std::vector<int16_t> raw = DemoSweep();
    std::vector<double> times(kSamples);
    for (int k = 0; k < kSamples; ++k)
        times[k] = k * 1000.0 / kRateHz;

    const SpikeParams &p = gSpikeParams;
    SpikeList list = {};
    int lost = 0;
    int found = DetectSpikesInSweep(raw.data(), kSamples, kScale, kShift, times.data(), kSamples,
                                    &p, 0.0, 0, 0, &list, &lost);

    printf("Queldo spike detection demo\n");
    printf("One generated sweep: %d ms at %.0f kHz, resting %.0f mV with noise, %d spikes to "
           "about +30 mV.\n",
           (int)(kSamples * 1000.0 / kRateHz), kRateHz / 1000.0, kRestMv,
           (int)(sizeof kSpikeOnsetsMs / sizeof kSpikeOnsetsMs[0]));
    printf("Default parameters: threshold %.1f mV, hysteresis %.1f mV, longest spike %.1f ms,\n"
           "latencies from the counting onset at %.1f ms.\n\n",
           p.thresholdMv, p.hysteresisMv, p.maxSpikeDurationMs, p.countOnsetMs);
    printf("  Spike   Latency (ms)   Amplitude (mV)\n");
    for (int k = 0; k < list.count; ++k)
        printf("  %5d   %12.2f   %14.2f\n", k + 1, list.latencies[k], list.amplitudes[k]);
    printf("\n%d spikes found; spikes before the onset are not counted.\n", found);
    if (lost > 0)
        printf("%d further spikes could not be stored (out of memory).\n", lost);
    SpikeListFree(&list);
    return lost > 0 ? 1 : 0;
}
