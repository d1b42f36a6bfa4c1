#include "analysis/noise.h"

#include "analysis/detect.h"
#include "analysis/events.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

// The sum of squares over the slopes is kept exactly in quarter units while
// it stays below this: every partial sum of the slopes' squares in double
// arithmetic is then exact too, so the integer total gives the same double.
static const uint64_t EXACT_QUARTERS = (uint64_t)1 << 53;

// The number of slopes taken from a period: every k in 0 <= k < limit.
static long long SlopesBelow(double limit)
{
    return limit > 0.0 ? (long long)std::ceil(limit) : 0;
}

// The sum of (samples[k + 2] - samples[k])^2 over k < count: four times the
// sum of the squared slopes over SLOPE_WINDOW samples, which are exactly half
// those differences.
static uint64_t SquaredRises(const int16_t *samples, long long count)
{
    uint64_t sum = 0;
    for (long long k = 0; k < count; ++k) {
        int64_t rise = (int64_t)samples[k + 2] - samples[k];
        sum += (uint64_t)(rise * rise);
    }
    return sum;
}

// Adds the squared slopes of samples[0..count-1 + window] to *sum one by one,
// as doubles: the general form, and the one the exact total falls back to.
static void AddSquaredSlopes(const int16_t *samples, long long count, int window, double *sum)
{
    for (long long k = 0; k < count; ++k) {
        double slope = LocalSlope(samples + k, window);
        *sum += slope * slope;
    }
}

double MeasureRmsSlope(int fileNumber, int firstSweep, int lastSweep, int channel, int pretriggerSamples,
                       int16_t *buffer, int window, const AbfHeader *header, ProgressInfo *progress,
                       FileEvents *events)
{
    double sumOfSquares = 0.0;
    // With the usual window the squares are summed as integers while that is
    // exact (quarters below EXACT_QUARTERS), and from then on as doubles.
    int exact = window == SLOPE_WINDOW;
    uint64_t quarters = 0;
    long long slopesInLastSweep = 0;
    for (int sweep = firstSweep; sweep <= lastSweep; ++sweep) {
        unsigned samples = 0;
        int error = 0;
        if (sweep < 1 || !AbfReadChannel(fileNumber, header, channel, (unsigned)sweep, buffer, &samples, &error)) {
            SetWarningDetail(events, error);
            TellWarning(events, "Error reading episode %d from channel %d\n", sweep, channel);
            SetWarningDetail(events, 0);
            return -1.0;
        }
        if (pretriggerSamples == 0)
            pretriggerSamples = (int)samples;
        if (pretriggerSamples > (int)samples) {
            TellWarning(events, "Not enough samples to compute RMS norm\n");
            return -1.0;
        }
        // The last 5 % of the period are left out, and every slope's window
        // lies inside what is left.
        long long taken = SlopesBelow(pretriggerSamples * 0.95 - window);
        if (exact) {
            uint64_t sweepQuarters = SquaredRises(buffer, taken);
            if (sweepQuarters < EXACT_QUARTERS - quarters) {
                quarters += sweepQuarters;
            } else {
                exact = 0;
                sumOfSquares = (double)quarters / 4.0;
            }
        }
        if (!exact)
            AddSquaredSlopes(buffer, taken, window, &sumOfSquares);
        slopesInLastSweep = taken;
        TellProgress(events, progress, sweep, AbfSweepCount(header),
                     "Computing RMS for sweep %3d, Electrode %3d", sweep, channel);
    }
    if (exact)
        sumOfSquares = (double)quarters / 4.0;
    long long sweeps = (long long)lastSweep - firstSweep + 1;
    if (sweeps < 1 || slopesInLastSweep < 1) {
        // An average over no slope at all is no estimate.
        TellWarning(events, "Not enough samples to compute RMS norm\n");
        return -1.0;
    }
    return sqrt(sumOfSquares / ((double)sweeps * (double)slopesInLastSweep));
}

double EstimateRmsSlope(int fileNumber, int firstSweep, int lastSweep, int channel,
                        int pretriggerSamples, int16_t *buffer, int window, float scale,
                        const AbfHeader *header, ProgressInfo *progress, FileEvents *events)
{
    double rms = MeasureRmsSlope(fileNumber, firstSweep, lastSweep, channel, pretriggerSamples, buffer, window,
                                 header, progress, events);
    if (rms >= 0)
        printf("RMS is %.1f\n", rms * scale);
    return rms;
}
