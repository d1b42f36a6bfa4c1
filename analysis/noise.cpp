#include "analysis/noise.h"

#include "analysis/detect.h"
#include "analysis/warning.h"

#include <cmath>
#include <cstdio>

double EstimateRmsSlope(int fileNumber, int firstSweep, int lastSweep, int channel,
                        int pretriggerSamples, int16_t *buffer, int window, float scale,
                        const AbfHeader *header, ProgressInfo *progress)
{
    double sumOfSquares = 0.0;
    long long slopesInLastSweep = 0;
    for (int sweep = firstSweep; sweep <= lastSweep; ++sweep) {
        unsigned samples = 0;
        int error = 0;
        if (sweep < 1 || !AbfReadChannel(fileNumber, header, channel, (unsigned)sweep, buffer, &samples, &error)) {
            SetAnalysisFailureDetail(error);
            ShowAnalysisWarning("Error reading episode %d from channel %d\n", sweep, channel);
            SetAnalysisFailureDetail(0);
            return -1.0;
        }
        if (pretriggerSamples == 0)
            pretriggerSamples = (int)samples;
        if (pretriggerSamples > (int)samples) {
            ShowAnalysisWarning("Not enough samples to compute RMS norm\n");
            return -1.0;
        }
        // The last 5 % of the period are left out, and every slope's window
        // lies inside what is left.
        double limit = pretriggerSamples * 0.95 - window;
        long long taken = 0;
        for (int k = 0; k < limit; ++k, ++taken) {
            double slope = LocalSlope(buffer + k, window);
            sumOfSquares += slope * slope;
        }
        slopesInLastSweep = taken;
        ReportProgress(progress, sweep, AbfSweepCount(header), "Computing RMS for sweep %3d, Electrode %3d",
                       sweep, channel);
    }
    long long sweeps = (long long)lastSweep - firstSweep + 1;
    if (sweeps < 1 || slopesInLastSweep < 1) {
        // An average over no slope at all is no estimate.
        ShowAnalysisWarning("Not enough samples to compute RMS norm\n");
        return -1.0;
    }
    double rms = sqrt(sumOfSquares / ((double)sweeps * (double)slopesInLastSweep));
    printf("RMS is %.1f\n", rms * scale);
    return rms;
}
