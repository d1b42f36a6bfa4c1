/*
 * Holds the one set of default analysis parameters and the program-wide record that starts out as
 * a copy of it.
 */
#include "analysis/params.h"

// The initializers must stay in the order of the fields in SpikeParams, or the code does not
// compile.
static constexpr SpikeParams DEFAULT_SPIKE_PARAMS = {
    .firstChannel = 0,
    .lastChannel = 15,
    .countOnsetMs = 100.0f,
    .stimulusEpoch = 'N',
    .thresholdMv = -25.0f,
    .hysteresisMv = -28.0f,
    .maxSpikeDurationMs = 1.0f,
    .detectionMethod = 'T',
    .polarity = 'P',
    .exportAmplitudes = 'N',
    .doRasters = 'N',
    .doFrequencies = 'N',
    .rawDataOutput = 'N',
    .stimuliOutput = 'N',
    .tagfileOutput = 'N',
    .ratemeterOutput = 'N',
    .summaryOutput = 'Y',
    .spikesPerBurst = 5,
    .burstWindowMs = 50.0f,
    .channelOutputs = 'Y',
    .firstNoiseSweep = 1,
    .lastNoiseSweep = 10,
    .noiseUsePretrigger = 'Y',
    .lastBurstInSummary = 'N',
    .lastSpikeInSummary = 'N',
    .episodeTimes = 'N',
    .rasterOffset = 1.0f,
    .minutesAfterTag = 1.0f,
    .minutesPerGroup = 3.0f,
    .newOutputNameFormat = 'N',
    .intervalToMeasure = 5,
    .gapFreeFrameLength = 16384,
    .descendingSlopeFactor = 3.0f,
    .ascendingSlopeFactor = 3.0f,
};

// The source is constexpr, so this is filled at compile time and even other globals' constructors
// can read it.
SpikeParams gSpikeParams = DEFAULT_SPIKE_PARAMS;

void SpikeParamsSetDefaults(SpikeParams *p)
{
    *p = DEFAULT_SPIKE_PARAMS;
}
