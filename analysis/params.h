// The analysis parameters: one program-wide record read by every step of an
// analysis. It is changed only through the analysis parameter table (the
// tabbed dialog and the parameter files); the analysis itself never writes it.
#pragma once

#include <cstdint>

// Flag fields hold 'Y' or 'N'; letter fields one upper-case letter.
struct SpikeParams {
    int32_t firstChannel;          // first physical input channel analysed, 0..15
    int32_t lastChannel;           // last physical input channel analysed, 0..15
    float countOnsetMs;            // onset of counting, ms from the sweep start
    char stimulusEpoch;            // 'A'..'F' = epochs 0..5, 'N' = none
    float thresholdMv;             // threshold method: detection level, user units
    float hysteresisMv;            // level to cross back over to complete a spike
    float maxSpikeDurationMs;      // longest candidate kept, start to completion
    char detectionMethod;          // 'T' threshold, 'R' slope against RMS noise
    char polarity;                 // 'P' positive-going, 'N' negative-going spikes
    char exportAmplitudes;         // flag: amplitudes after the times in U
    char doRasters;                // flag: raster file L per channel
    char doFrequencies;            // flag: frequency file K, f/I fits and graph
    char rawDataOutput;            // flag: raw data output U
    char stimuliOutput;            // flag: stimulus level column
    char tagfileOutput;            // flag: tag file M
    char ratemeterOutput;          // flag: ratemeter parameter file N
    char summaryOutput;            // flag: summary output V
    int32_t spikesPerBurst;        // spikes that make a burst
    float burstWindowMs;           // longest first-to-last time of a burst
    char channelOutputs;           // flag: individual channel output X per channel
    int32_t firstNoiseSweep;       // first sweep (1-based) of the noise estimate
    int32_t lastNoiseSweep;        // last sweep of the noise estimate
    char noiseUsePretrigger;       // flag: 'N' = whole sweep, else before the onset
    char lastBurstInSummary;       // flag: last-burst column per channel in V
    char lastSpikeInSummary;       // flag: last-spike column per channel in V
    char episodeTimes;             // flag: sweep start time column
    float rasterOffset;            // raster row offset step
    float minutesAfterTag;         // ratemeter: a group ends this long after its tag
    float minutesPerGroup;         // ratemeter: length of a group
    char newOutputNameFormat;      // flag: insert output letters before the extension
    int32_t intervalToMeasure;     // 1-based interspike interval reported and fitted
    int32_t gapFreeFrameLength;    // samples per channel in one gap-free frame
    float descendingSlopeFactor;   // RMS method: noise units that start a spike
    float ascendingSlopeFactor;    // RMS method: with the above, completes a spike
};

// Fills p with the values the record holds at program start.
void SpikeParamsSetDefaults(SpikeParams *p);

// The program-wide parameter record; it holds the defaults before main runs.
extern SpikeParams gSpikeParams;
