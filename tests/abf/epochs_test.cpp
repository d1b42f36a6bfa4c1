// Sweep time base and stimulus epochs.
#include "abf_support.h"

#include <gtest/gtest.h>

namespace {

// Episodic, 2 channels {0, 1}, 10000 samples a sweep (all channels), epochs
// A (200 samples) and B (500 samples, +100 a sweep) on DAC 0.
AbfHeader EpisodicHeader()
{
    AbfHeader h;
    AbfInitializeHeader(&h);
    AbfSetI16(&h, ABF_OFF_OPERATION_MODE, ABF_MODE_EPISODIC);
    AbfSetI16(&h, ABF_OFF_CHANNEL_COUNT, 2);
    // Position 0 keeps its default, channel 0, so this line completes the sequence {0, 1}.
    AbfSetI16(&h, AbfOffSamplingSequence(1), 1);
    // Counts both channels together: each has 5000 samples a sweep, spaced 2 x 50 = 100 us apart.
    AbfSetI32(&h, ABF_OFF_SAMPLES_PER_SWEEP, 10000);
    AbfSetF32(&h, ABF_OFF_SAMPLE_INTERVAL_US, 50.0f);
    AbfSetI16(&h, AbfOffWaveformEnable(0), 1);
    AbfSetI16(&h, AbfOffWaveformSource(0), 1);
    AbfSetI16(&h, AbfOffEpochType(0, 0), 1);
    AbfSetI32(&h, AbfOffEpochInitDuration(0, 0), 200);
    AbfSetF32(&h, AbfOffEpochInitLevel(0, 0), -50.0f);
    AbfSetF32(&h, AbfOffEpochLevelInc(0, 0), 25.0f);
    AbfSetI16(&h, AbfOffEpochType(0, 1), 1);
    AbfSetI32(&h, AbfOffEpochInitDuration(0, 1), 500);
    AbfSetI32(&h, AbfOffEpochDurationInc(0, 1), 100);
    return h;
}

// Limits are sample numbers within one channel, from 0 and with the last one included. The holding
// period comes first, 5000 / 64 = 78 samples, then A in 78..277, then B from 278.
TEST(AbfEpochTest, Limits)
{
    AbfHeader h = EpisodicHeader();
    // This count covers both channels, 2 x 78 = 156, unlike the limits below.
    EXPECT_EQ(156, AbfGetHoldingSamples(&h));
    // Epoch -1 asks for the holding period and 10 for what follows the last epoch. In sweep 3, B
    // lasts 500 + 2 x 100 = 700 samples, 278..977; in sweep 1 it ends at 777, which leaves
    // 778..4999.
    struct Row {
        const char *name;
        int channel, dac;
        unsigned sweep;
        int epoch;
        int ok;
        unsigned first, last;
        int error;
    } rows[] = {
        {"epoch B, sweep 3", 0, 0, 3, 1, 1, 278, 977, 0},
        {"epoch A, sweep 1", 1, 0, 1, 0, 1, 78, 277, 0},
        {"holding period", 0, 0, 1, -1, 1, 0, 77, 0},
        {"after the last epoch", 0, 0, 1, 10, 1, 778, 4999, 0},
        {"epoch C is off", 0, 0, 1, 2, 0, 0, 0, ABF_ERROR_EPOCH_NOT_PRESENT},
        {"epoch beyond J", 0, 0, 1, 11, 0, 0, 0, ABF_ERROR_EPOCH_NOT_PRESENT},
        {"channel not sampled", 5, 0, 1, 0, 0, 0, 0, ABF_ERROR_CHANNEL_NOT_SAMPLED},
        {"math channel off", -1, 0, 1, 0, 0, 0, 0, ABF_ERROR_CHANNEL_NOT_SAMPLED},
        {"DAC 1 has no waveform", 0, 1, 1, 0, 0, 0, 0, ABF_ERROR_EPOCH_NOT_PRESENT},
        {"no such DAC", 0, 7, 1, 0, 0, 0, 0, ABF_ERROR_EPOCH_NOT_PRESENT},
    };
    for (const Row &row : rows) {
        unsigned first = 0, last = 0;
        int error = 0;
        int ok = AbfGetEpochLimitsForDac(&h, row.channel, row.dac, row.sweep, row.epoch, &first, &last, &error);
        EXPECT_EQ(row.ok, ok) << row.name;
        EXPECT_EQ(row.error, error) << row.name;
        if (ok) {
            EXPECT_EQ(row.first, first) << row.name;
            EXPECT_EQ(row.last, last) << row.name;
        }
    }
    // The call below names no DAC. With the source of DAC 1 at 0 it must arrive at DAC 0 and give
    // the same 278 as the table.
    AbfSetI16(&h, AbfOffWaveformSource(1), 0);
    unsigned first = 0, last = 0;
    int error = 0;
    EXPECT_TRUE(AbfGetEpochLimits(&h, 0, 3, 1, &first, &last, &error));
    EXPECT_EQ(278u, first);
    AbfSetI16(&h, ABF_OFF_OPERATION_MODE, ABF_MODE_GAPFREE);
    EXPECT_FALSE(AbfGetEpochLimits(&h, 0, 3, 1, &first, &last, &error));
    EXPECT_EQ(ABF_ERROR_NO_WAVEFORM_DEFINED, error);
}

TEST(AbfEpochTest, NegativeDurationsAndEpochsPastTheSweepEnd)
{
    AbfHeader h = EpisodicHeader();
    AbfSetI32(&h, AbfOffEpochInitDuration(0, 1), 100);
    AbfSetI32(&h, AbfOffEpochDurationInc(0, 1), -80);
    // 100 + 2 x -80 = -60: the duration comes back with its sign, not raised to 0.
    EXPECT_EQ(-60, AbfGetEpochDuration(&h, 0, 3, 1));
    unsigned first = 0, last = 0;
    // The limits do not run backwards, though: last is held at first, so both are 278.
    ASSERT_TRUE(AbfGetEpochLimitsForDac(&h, 0, 0, 3, 1, &first, &last, nullptr));
    EXPECT_EQ(278u, first);
    EXPECT_EQ(278u, last);

    // 78 + 200 + 6000 = 6278 samples exceed the 5000 of the sweep, so nothing follows the last
    // epoch and number 10 is refused.
    AbfSetI32(&h, AbfOffEpochInitDuration(0, 1), 6000);
    AbfSetI32(&h, AbfOffEpochDurationInc(0, 1), 0);
    int error = 0;
    EXPECT_FALSE(AbfGetEpochLimitsForDac(&h, 0, 0, 1, 10, &first, &last, &error));
    EXPECT_EQ(ABF_ERROR_EPOCH_NOT_PRESENT, error);

    // Huge durations and increments saturate instead of wrapping.
    AbfSetI32(&h, AbfOffEpochInitDuration(0, 0), 2000000000);
    AbfSetI32(&h, AbfOffEpochDurationInc(0, 0), 2000000000);
    // The full sum would be 4000000000 x 2000000000 = 8e18, far beyond an int, so the largest int
    // is returned.
    EXPECT_EQ(2147483647, AbfGetEpochDuration(&h, 0, 4000000000u, 0));
    EXPECT_TRUE(AbfGetEpochLimitsForDac(&h, 0, 0, 4000000000u, 1, &first, &last, nullptr));
}

// The holding period is a 64th of the sweep, rounded down, with at least one sample for each
// channel: 10000 / 64 gives 156, while 100 / 64 = 1 is raised to 3 for three channels.
TEST(AbfEpochTest, HoldingPeriod)
{
    AbfHeader h = EpisodicHeader();
    struct Row {
        int channels, perSweep, holding;
    } rows[] = {{2, 10000, 156}, {3, 10000, 156}, {4, 10000, 156}, {3, 100, 3}, {1, 64, 1}, {1, 6400, 100}};
    for (const Row &row : rows) {
        AbfSetI16(&h, ABF_OFF_CHANNEL_COUNT, row.channels);
        AbfSetI32(&h, ABF_OFF_SAMPLES_PER_SWEEP, row.perSweep);
        EXPECT_EQ(row.holding, AbfGetHoldingSamples(&h)) << row.channels << "/" << row.perSweep;
    }
    AbfSetI16(&h, AbfOffWaveformEnable(0), 0);
    AbfSetI16(&h, AbfOffWaveformSource(0), 0);
    EXPECT_EQ(0, AbfGetHoldingSamples(&h));
    // The old stimulus switch alone brings a holding period back, with the per-DAC fields of DAC 0
    // still cleared.
    AbfSetI16(&h, ABF_OFF_OLD_STIMULUS_SWITCH, 1);
    EXPECT_NE(0, AbfGetHoldingSamples(&h));
}

TEST(AbfEpochTest, LevelsDurationsAndUserLists)
{
    AbfHeader h = EpisodicHeader();
    // The arguments after the header are DAC, sweep and epoch. Sweeps count from 1, so sweep 5 has
    // -50 + 4 x 25 = 50.
    EXPECT_DOUBLE_EQ(-50.0, AbfGetEpochLevel(&h, 0, 1, 0));
    EXPECT_DOUBLE_EQ(50.0, AbfGetEpochLevel(&h, 0, 5, 0));
    EXPECT_EQ(700, AbfGetEpochDuration(&h, 0, 3, 1));
    // An epoch or DAC out of range gives level 0 and no error, which a caller cannot tell from a
    // real 0.
    EXPECT_DOUBLE_EQ(0.0, AbfGetEpochLevel(&h, 0, 1, 13));
    EXPECT_DOUBLE_EQ(0.0, AbfGetEpochLevel(&h, 2, 1, 0));

    AbfSetI16(&h, AbfOffUserListEnable(0), 1);
    // Parameter 21 lets the list replace the level of epoch A. Item n serves sweep n and the last
    // item is repeated, so sweep 5 gets 30.
    AbfSetI16(&h, AbfOffUserListParam(0), 21);
    AbfSetText(&h, AbfOffUserList(0), ABF_USER_LIST_LEN, "10,20,30");
    struct Row {
        unsigned sweep;
        double level;
    } rows[] = {{1, 10.0}, {2, 20.0}, {3, 30.0}, {5, 30.0}};
    for (const Row &row : rows)
        EXPECT_DOUBLE_EQ(row.level, AbfGetEpochLevel(&h, 0, row.sweep, 0)) << row.sweep;
    EXPECT_DOUBLE_EQ(0.0, AbfGetEpochLevel(&h, 0, 2, 1));   // epoch B keeps its own (zero) levels

    // Blanks around an item are ignored and exponents are read. The closing comma opens an empty
    // third item, so sweep 3 reads 0 instead of repeating 2.25.
    AbfSetText(&h, AbfOffUserList(0), ABF_USER_LIST_LEN, " -1.5e1 , 2.25,");
    EXPECT_DOUBLE_EQ(-15.0, AbfGetEpochLevel(&h, 0, 1, 0));
    EXPECT_DOUBLE_EQ(2.25, AbfGetEpochLevel(&h, 0, 2, 0));
    EXPECT_DOUBLE_EQ(0.0, AbfGetEpochLevel(&h, 0, 3, 0));

    AbfSetText(&h, AbfOffUserList(0), ABF_USER_LIST_LEN, "");
    EXPECT_DOUBLE_EQ(0.0, AbfGetEpochLevel(&h, 0, 2, 0));

    // A list that fills its whole field (no terminator) is read within the field.
    std::string full(ABF_USER_LIST_LEN, '7');
    AbfSetText(&h, AbfOffUserList(0), ABF_USER_LIST_LEN, full.c_str());
    char item[300];
    EXPECT_EQ((size_t)ABF_USER_LIST_LEN, AbfGetUserListItem(&h, 0, 4, item, sizeof item));

    // Parameter 32 turns the list to the duration of epoch B; sweep 9 repeats the last item, 200.
    AbfSetI16(&h, AbfOffUserListParam(0), 32);
    AbfSetText(&h, AbfOffUserList(0), ABF_USER_LIST_LEN, "100,200");
    EXPECT_EQ(200, AbfGetEpochDuration(&h, 0, 2, 1));
    EXPECT_EQ(200, AbfGetEpochDuration(&h, 0, 9, 1));
    // Durations come from the list only for the active DAC.
    AbfSetI16(&h, ABF_OFF_ACTIVE_DAC, 1);
    // DAC 0 is no longer the active one, so B goes by its own values: 500 + 1 x 100 = 600.
    EXPECT_EQ(600, AbfGetEpochDuration(&h, 0, 2, 1));
}

TEST(AbfEpochTest, Timebase)
{
    AbfHeader h = EpisodicHeader();
    // The -1 marks the entries that AbfGetTimebase leaves alone.
    std::vector<double> times(6000, -1.0);
    AbfGetTimebase(&h, 0.0, times.data(), 5000);
    EXPECT_DOUBLE_EQ(0.0, times[0]);
    EXPECT_DOUBLE_EQ(0.1, times[1]);
    EXPECT_NEAR(0.2, times[2], 1e-12);
    EXPECT_NEAR(499.9, times[4999], 1e-9);
    AbfGetTimebase(&h, 0.0, times.data(), 6000);
    EXPECT_EQ(-1.0, times[5000]);   // no more than one sweep of one channel

    // A second interval from sample 4000 (all channels) on.
    AbfSetF32(&h, ABF_OFF_SECOND_SAMPLE_INTERVAL_US, 100.0f);
    // The start counts from 1 over both channels, so 4001 means after 2000 samples of each. Sample
    // 2000 still follows a 0.1 ms step; the next step is 2 x 100 us = 0.2 ms.
    AbfSetI32(&h, ABF_OFF_SECOND_INTERVAL_START, 4001);
    AbfGetTimebase(&h, 10.0, times.data(), 5000);
    EXPECT_DOUBLE_EQ(10.0, times[0]);
    EXPECT_NEAR(10.0 + 2000 * 0.1, times[2000], 1e-9);
    EXPECT_NEAR(10.0 + 2000 * 0.1 + 0.2, times[2001], 1e-9);
}

TEST(AbfEpochTest, SweepStartTimesOfEpisodicFilesWithoutSynchArray)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.channelCount = 2;
    gen.samplingSequence[1] = 1;
    gen.samplesPerSweep = 1000;
    gen.sweepCount = 3;
    gen.sampleIntervalUs = 50.0f;
    // Without a synch array, sweep starts are derived from the time between sweeps: sweep 3 starts
    // at 2 x 1000 ms, and channel 1 is sampled one 50 us interval later.
    gen.synchArray = 0;
    gen.interSweepMs = 1000.0;
    gen.channels[0].trace = gen.channels[1].trace = ABFGEN_TRACE_FLAT;
    OpenedFile f(Generate(gen, "starts.abf"));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_DOUBLE_EQ(1e6, AbfGetInterSweepTimeUs(&f.header));
    double ms = 0;
    ASSERT_TRUE(AbfGetSweepStartTime(f.fileNumber, &f.header, 0, 3, &ms, nullptr));
    EXPECT_NEAR(2000.0, ms, 0.05);
    ASSERT_TRUE(AbfGetSweepStartTime(f.fileNumber, &f.header, 1, 3, &ms, nullptr));
    EXPECT_NEAR(2000.05, ms, 0.05);
    unsigned start = 0;
    ASSERT_TRUE(AbfGetSweepStartSample(f.fileNumber, &f.header, 2, &start, nullptr));
    EXPECT_EQ(20000u, start);   // 1000 ms of 50 us multiplexed samples
    int error = 0;
    EXPECT_FALSE(AbfGetSweepStartTime(f.fileNumber, &f.header, 4, 2, &ms, &error));
    EXPECT_EQ(ABF_ERROR_INVALID_CHANNEL, error);
    EXPECT_FALSE(AbfGetSweepStartTime(f.fileNumber, &f.header, 0, 4, &ms, &error));
    EXPECT_EQ(ABF_ERROR_EPISODE_RANGE, error);
    EXPECT_FALSE(AbfGetSweepStartSample(-3, &f.header, 1, &start, &error));
    EXPECT_EQ(ABF_ERROR_BAD_FILE_INDEX, error);
}

TEST(AbfEpochTest, InterSweepTimeIsAtLeastTheShortestPeriod)
{
    AbfHeader h = EpisodicHeader();
    // 10000 samples x 50 us = 500 ms of sweep.
    EXPECT_DOUBLE_EQ(500000.0, AbfGetInterSweepTimeUs(&h));
    // A start-to-start time longer than the 500 ms sweep is used as it is; 0 falls back to the
    // shortest period.
    AbfSetF32(&h, ABF_OFF_SWEEP_START_TO_START_S, 2.0f);
    EXPECT_DOUBLE_EQ(2e6, AbfGetInterSweepTimeUs(&h));
    AbfSetF32(&h, ABF_OFF_SWEEP_START_TO_START_S, 0.0f);
    AbfSetI16(&h, AbfOffTrainEnable(1), 1);
    // Ten pulses of 5 + 5 ms and 100 ms after them add 200 ms to the sweep.
    AbfSetI32(&h, AbfOffTrainPulses(1), 10);
    AbfSetF32(&h, AbfOffTrainBaselineMs(1), 5.0f);
    AbfSetF32(&h, AbfOffTrainStepMs(1), 5.0f);
    AbfSetF32(&h, AbfOffTrainPostMs(1), 100.0f);
    EXPECT_DOUBLE_EQ(500000.0 + 200000.0, AbfGetInterSweepTimeUs(&h));
    AbfSetI16(&h, AbfOffLeakEnable(0), 1);
    AbfSetI16(&h, ABF_OFF_LEAK_SUBSWEEPS, 4);
    AbfSetF32(&h, ABF_OFF_LEAK_PERIOD_MS, 100.0f);
    AbfSetF32(&h, ABF_OFF_LEAK_TIME_MS, 10.0f);
    // (4 - 1) x max(100, 500) + 500 + 2 x 10 = 2020 ms of leak subtraction.
    EXPECT_DOUBLE_EQ(700000.0 + 2020000.0, AbfGetInterSweepTimeUs(&h));
    AbfSetI16(&h, ABF_OFF_OPERATION_MODE, ABF_MODE_GAPFREE);
    EXPECT_DOUBLE_EQ(0.0, AbfGetInterSweepTimeUs(&h));
}

} // namespace
