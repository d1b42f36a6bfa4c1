// The real recordings kept in tests/data/abf.
#include "abf_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Recording {
    const char *file;
    float version;
    int mode;
    std::vector<int> sequence;
    const char *unit;
    float intervalUs;
    int32_t totalSamples;
    unsigned sweeps;
    unsigned samplesPerChannel;   // of a full sweep (frame for gap-free)
    int32_t date;
    int32_t tags;
    double low, high;             // plausible range of the first samples of channel 0, user units
};

const Recording RECORDINGS[] = {
    {"episodic_2ch_steps.abf", 1.83f, 5, {0, 2}, "mV", 50.0f, 612800, 10, 30640, 20190619, 0, -90.0, -40.0},
    {"gapfree_1ch_tags.abf", 1.83f, 3, {0}, "mV", 1000.0f, 1200000, 147, 8192, 20050611, 4, -80.0, -30.0},
    {"episodic_v13_1ch.abf", 1.3f, 5, {0}, "pA", 20.0f, 150000, 3, 50000, 20180618, 0, -1000.0, 1000.0},
    // A date field of -1 is a recording without a date, and stays so.
    {"episodic_v13_odd_date.abf", 1.3f, 5, {0}, "pA", 50.0f, 120000, 50, 2400, -1, 0, -1000.0, 1000.0},
};

TEST(AbfRealRecordingTest, HeadersAndSweeps)
{
    for (const Recording &r : RECORDINGS) {
        OpenedFile f(RealRecording(r.file));
        ASSERT_TRUE(f.ok) << r.file << " error " << f.error;
        const AbfHeader *h = &f.header;
        EXPECT_FLOAT_EQ(r.version, AbfFileVersion(h)) << r.file;
        EXPECT_FLOAT_EQ(1.65f, AbfHeaderVersion(h)) << r.file;
        EXPECT_EQ(r.mode, AbfOperationMode(h)) << r.file;
        ASSERT_EQ((int)r.sequence.size(), AbfChannelCount(h)) << r.file;
        EXPECT_FLOAT_EQ(r.intervalUs, AbfSampleIntervalUs(h)) << r.file;
        EXPECT_EQ(r.totalSamples, AbfTotalSampleCount(h)) << r.file;
        EXPECT_EQ(r.sweeps, f.sweepCount) << r.file;
        EXPECT_EQ((int32_t)r.sweeps, AbfSweepCount(h)) << r.file;
        EXPECT_EQ(r.samplesPerChannel, f.maxSamples) << r.file;
        EXPECT_EQ(r.date, AbfStartDate(h)) << r.file;
        EXPECT_EQ(r.tags, AbfTagCount(h)) << r.file;
        EXPECT_EQ(0, AbfSampleFormat(h)) << r.file;
        for (size_t p = 0; p < r.sequence.size(); p++) {
            int channel = r.sequence[p];
            EXPECT_EQ(channel, AbfSamplingSequence(h, (int)p)) << r.file;
            char unit[16];
            AbfChannelUnit(h, channel, unit, sizeof unit);
            EXPECT_STREQ(r.unit, unit) << r.file << " channel " << channel;
        }
        // Every sweep of every channel reads, and the samples of all sweeps
        // add up to the recording.
        uint64_t total = 0;
        for (unsigned s = 1; s <= f.sweepCount; s++)
            for (int channel : r.sequence) {
                int error = 0;
                std::vector<int16_t> samples = f.Channel(channel, s, &error);
                ASSERT_FALSE(samples.empty()) << r.file << " sweep " << s << " error " << error;
                total += samples.size();
            }
        EXPECT_EQ((uint64_t)r.totalSamples, total) << r.file;
        float scale = 0, shift = 0;
        AbfGetChannelScaling(h, r.sequence[0], &scale, &shift);
        std::vector<int16_t> first = f.Channel(r.sequence[0], 1);
        for (int i = 0; i < 10; i++) {
            float value = first[i] * scale + shift;
            EXPECT_GT(value, r.low) << r.file << " sample " << i;
            EXPECT_LT(value, r.high) << r.file << " sample " << i;
        }
    }
}

TEST(AbfRealRecordingTest, EpisodicStepsTimesAndEpochs)
{
    OpenedFile f(RealRecording("episodic_2ch_steps.abf"));
    ASSERT_TRUE(f.ok) << f.error;
    char name[16];
    AbfChannelName(&f.header, 2, name, sizeof name);
    EXPECT_STREQ("IN 2", name);
    double ms = 0;
    ASSERT_TRUE(AbfGetSweepStartTime(f.fileNumber, &f.header, 0, 3, &ms, nullptr));
    EXPECT_NEAR(2 * 3064.0, ms, 1e-6);
    ASSERT_TRUE(AbfGetSweepStartTime(f.fileNumber, &f.header, 2, 3, &ms, nullptr));
    EXPECT_NEAR(2 * 3064.0 + 0.05, ms, 1e-6);
    // Epoch B steps the current from -120 by 60 a sweep.
    EXPECT_DOUBLE_EQ(-120.0, AbfGetEpochLevel(&f.header, 0, 1, 1));
    EXPECT_DOUBLE_EQ(420.0, AbfGetEpochLevel(&f.header, 0, 10, 1));
    unsigned first = 0, last = 0;
    ASSERT_TRUE(AbfGetEpochLimits(&f.header, 0, 1, 1, &first, &last, nullptr));
    EXPECT_EQ((956u + 20000u) / 2, first);
    EXPECT_EQ((956u + 40000u - 1) / 2, last);
    // Channel 0 of a sweep is every other sample of the multiplexed sweep.
    std::vector<int16_t> raw(61280);
    ASSERT_TRUE(AbfReadSweepRaw(f.fileNumber, &f.header, 5, raw.data(), nullptr, nullptr));
    std::vector<int16_t> channel2 = f.Channel(2, 5);
    ASSERT_EQ(30640u, channel2.size());
    for (size_t i = 0; i < channel2.size(); i += 997)
        ASSERT_EQ(raw[2 * i + 1], channel2[i]) << i;
}

TEST(AbfRealRecordingTest, GapFreeTags)
{
    OpenedFile f(RealRecording("gapfree_1ch_tags.abf"));
    ASSERT_TRUE(f.ok) << f.error;
    AbfTag tags[4];
    ASSERT_TRUE(AbfReadTags(f.fileNumber, &f.header, 0, tags, 4, nullptr));
    EXPECT_EQ(26765, tags[0].tagTime);
    EXPECT_EQ(0, memcmp(tags[0].tagComment, "Acquire start acquisition", 25));
    EXPECT_EQ(426701, tags[1].tagTime);
    EXPECT_NE(nullptr, memchr(tags[1].tagComment, 0xE9, 56));   // Windows-1252 e-acute, as stored
    EXPECT_EQ(625373, tags[3].tagTime);
    // Tag times count samples here (no synch time unit): 1 ms each.
    EXPECT_FLOAT_EQ(0.0f, AbfSynchTimeUnitUs(&f.header));
    double ms = 0;
    AbfSampleToMs(&f.header, (unsigned)tags[0].tagTime, &ms);
    EXPECT_DOUBLE_EQ(26765.0, ms);
    // The last frame holds what is left of 1,200,000 samples.
    EXPECT_EQ(1200000u - 146u * 8192u, f.Channel(0, 147).size());
    ASSERT_TRUE(AbfGetSweepStartTime(f.fileNumber, &f.header, 0, 2, &ms, nullptr));
    EXPECT_DOUBLE_EQ(8192.0, ms);
}

// The ABF 2 recordings are read by conversion (abf2_test.cpp); the one that
// was refused before opens.
TEST(AbfRealRecordingTest, LaterFormatOpens)
{
    OpenedFile f(RealRecording("version2_format.abf"));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(ABF_KIND_ABF2, AbfFileKind(&f.header));
    EXPECT_EQ(10u, f.sweepCount);
}

} // namespace
