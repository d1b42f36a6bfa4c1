/*
 * Checks the default record of spike parameters in two ways: one test compares fields of
 * gSpikeParams with literal values, the other edits a copy and resets it. The second takes the
 * global as its reference, so it proves that the two agree and leaves the values themselves to the
 * first. Both need the global unchanged when they run.
 */
#include "analysis/params.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(SpikeParams, GlobalStartsWithDefaultsFieldByField)
{
    const SpikeParams &p = gSpikeParams;
    EXPECT_EQ(p.firstChannel, 0);
    EXPECT_EQ(p.lastChannel, 15);
    EXPECT_EQ(p.countOnsetMs, 100.0f);
    EXPECT_EQ(p.stimulusEpoch, 'N');
    EXPECT_EQ(p.thresholdMv, -25.0f);
    EXPECT_EQ(p.hysteresisMv, -28.0f);
    EXPECT_EQ(p.maxSpikeDurationMs, 1.0f);
    EXPECT_EQ(p.detectionMethod, 'T');
    EXPECT_EQ(p.polarity, 'P');
    EXPECT_EQ(p.exportAmplitudes, 'N');
    EXPECT_EQ(p.doRasters, 'N');
    EXPECT_EQ(p.doFrequencies, 'N');
    EXPECT_EQ(p.rawDataOutput, 'N');
    EXPECT_EQ(p.stimuliOutput, 'N');
    EXPECT_EQ(p.tagfileOutput, 'N');
    EXPECT_EQ(p.ratemeterOutput, 'N');
    EXPECT_EQ(p.summaryOutput, 'Y');
    EXPECT_EQ(p.spikesPerBurst, 5);
    EXPECT_EQ(p.burstWindowMs, 50.0f);
    EXPECT_EQ(p.channelOutputs, 'Y');
    EXPECT_EQ(p.firstNoiseSweep, 1);
    EXPECT_EQ(p.lastNoiseSweep, 10);
    EXPECT_EQ(p.noiseUsePretrigger, 'Y');
    EXPECT_EQ(p.lastBurstInSummary, 'N');
    EXPECT_EQ(p.lastSpikeInSummary, 'N');
    EXPECT_EQ(p.episodeTimes, 'N');
    EXPECT_EQ(p.rasterOffset, 1.0f);
    EXPECT_EQ(p.minutesAfterTag, 1.0f);
    EXPECT_EQ(p.minutesPerGroup, 3.0f);
    EXPECT_EQ(p.newOutputNameFormat, 'N');
    EXPECT_EQ(p.intervalToMeasure, 5);
    EXPECT_EQ(p.gapFreeFrameLength, 16384);
    EXPECT_EQ(p.descendingSlopeFactor, 3.0f);
    EXPECT_EQ(p.ascendingSlopeFactor, 3.0f);
}

TEST(SpikeParams, SetDefaultsRestoresAnEditedRecord)
{
    SpikeParams edited = gSpikeParams;
    edited.thresholdMv = 7.0f;
    edited.polarity = 'N';
    SpikeParamsSetDefaults(&edited);
    // Before the call the copy differs from the global in two fields, so it is their reset that is
    // proved; comparing whole records also shows a call that disturbs another field.
    EXPECT_EQ(memcmp(&edited, &gSpikeParams, sizeof edited), 0);
}
