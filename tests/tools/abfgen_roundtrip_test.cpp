// Generated recordings read back through the ABF layer: the intended samples
// in user units, sweep layout and start times, scaling, tags, dates and
// stimulus epochs, per version, mode and channel layout. The generator knows
// nothing of the reader, so each side checks the other.
#include "abf/abf.h"
#include "platform/text.h"
#include "tools/abfgen/abfgen.h"
#include "tools_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Samples for channels with the custom trace: a sine of amplitude 50 whose phase depends on the
// sweep and whose offset is the channel number, so data taken from the wrong sweep or channel
// gives different values.
double Custom(void *, int channel, unsigned sweep, uint64_t index)
{
    return std::sin((double)index * 0.01 + sweep) * 50.0 + channel;
}

// An open recording that closes itself.
struct Opened {
    // A value below 0 means that nothing is open; ok() and the destructor both rely on it.
    int fileNumber = -1;
    AbfHeader header;
    unsigned maxSamples = 0;
    unsigned sweepCount = 0;
    int error = 0;
    // maxSamples works in both directions: it goes in as the wanted frame length, with 0 for no
    // wish, and comes out as the longest sweep, which callers use to size their buffers. After a
    // failed open, error holds the reason and fileNumber is put back to -1, so the destructor
    // closes nothing.
    Opened(const std::string &path, unsigned flags = 0, unsigned wantedFrame = 0) {
        AbfInitialize(nullptr);
        AbfInitializeHeader(&header);
        maxSamples = wantedFrame;
        if (!AbfOpenForRead(path.c_str(), &fileNumber, flags, &header, &maxSamples, &sweepCount, &error)) {
            fileNumber = -1;
        }
    }
    ~Opened() {
        if (fileNumber >= 0) {
            AbfClose(fileNumber, nullptr);
        }
    }
    bool ok() const { return fileNumber >= 0; }
};

// Writes gen to a scratch file and returns its path.
std::string Write(const AbfGenSpec &gen, const char *name)
{
    std::string path = ToolsTempPath(name);
    int error = 0;
    EXPECT_EQ(AbfGenWrite(&gen, path.c_str(), nullptr, &error), 1) << AbfGenErrorText(error);
    return path;
}

// Reads channel c of sweep n in user units.
std::vector<double> ReadUser(const Opened &o, int channel, unsigned sweep, int *error)
{
    std::vector<int16_t> raw(o.maxSamples + 1);
    unsigned got = 0;
    std::vector<double> values;
    if (!AbfReadChannel(o.fileNumber, &o.header, channel, sweep, raw.data(), &got, error)) {
        return values;
    }
    float scale, shift;
    AbfGetChannelScaling(&o.header, channel, &scale, &shift);
    for (unsigned i = 0; i < got; ++i) {
        // The product and sum are formed in float and widened afterwards, which is one reason why
        // the comparisons allow slightly more than half a converter count.
        values.push_back((double)(raw[i] * scale + shift));
    }
    return values;
}

}  // namespace

// Every sweep of every channel comes back as the generator meant it, within
// half a converter count, for each header form, mode and channel layout.
TEST(AbfGenRoundTrip, SamplesStartsAndCountsPerVersionModeAndLayout)
{
    // The sequence lists channel numbers in the order they are sampled, so {2, 0, 5} samples
    // channel 2 first. A unitUs of 0 means that sweep starts are counted in sample intervals
    // instead of a unit of their own.
    struct Row {
        const char *name; float version; int mode; int channels; int sequence[16]; int synch; float unitUs;
    };
    const Row rows[] = {
        {"1.3 episodic, 1 channel, no synch", 1.3f, 5, 1, {0}, 0, 0.0f},
        {"1.5 episodic, 2 channels, synch", 1.5f, 5, 2, {1, 0}, 1, 0.0f},
        {"1.65 gap-free, 3 channels", 1.65f, 3, 3, {2, 0, 5}, 0, 0.0f},
        {"1.83 gap-free with synch", 1.83f, 3, 1, {0}, 1, 0.0f},
        {"1.83 variable events", 1.83f, 1, 2, {0, 3}, 1, 0.0f},
        {"1.83 fixed events, us units", 1.83f, 2, 1, {4}, 1, 10.0f},
        {"1.83 mode 4", 1.83f, 4, 2, {0, 1}, 1, 0.0f},
        {"1.83 episodic, 16 channels", 1.83f, 5, 16, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 1, 0.0f},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AbfGenSpec s;
        AbfGenInitSpec(&s);
        s.fileVersion = row.version;
        s.operationMode = row.mode;
        s.channelCount = row.channels;
        // Positions after the last channel are marked with -1.
        for (int p = 0; p < 16; ++p) {
            s.samplingSequence[p] = p < row.channels ? row.sequence[p] : -1;
        }
        // The channel at position 0 keeps its default trace. The others take turns by position: 1
        // is a ramp, 2 the custom sine, 3 flat at 36.9, 4 a ramp again. The settings belong to the
        // channel number, hence the detour through row.sequence[p].
        for (int p = 1; p < row.channels; ++p) {
            AbfGenChannel &c = s.channels[row.sequence[p]];
            c.trace = p % 3 == 1 ? ABFGEN_TRACE_RAMP : (p % 3 == 2 ? ABFGEN_TRACE_CUSTOM : ABFGEN_TRACE_FLAT);
            c.rampFrom = -150.0;
            c.rampTo = 190.0;
            c.flatLevel = 12.3 * p;
            c.noiseSd = 0.5;
        }
        s.customSample = Custom;
        s.samplesPerSweep = row.channels > 4 ? 600 : 3000;
        s.sweepCount = 4;
        s.sampleIntervalUs = 20.0f;
        s.synchArray = row.synch;
        s.synchTimeUnitUs = row.unitUs;
        s.tags = nullptr;
        std::string path = Write(s, "roundtrip.abf");
        // Frames (gap-free and variable events) as long as the written chunks,
        // so that sweeps line up.
        Opened o(path, 0, row.mode == 3 || row.mode == 1 ? s.samplesPerSweep : 0);
        ASSERT_TRUE(o.ok()) << "error " << o.error;
        EXPECT_EQ(o.sweepCount, 4u);
        AbfGenLayout layout;
        ASSERT_EQ(AbfGenGetLayout(&s, &layout, nullptr), 1);
        // The longest sweep the reader found must be the one the generator planned; ReadUser
        // allocates by it.
        EXPECT_EQ(o.maxSamples, layout.maxSweepSamples);
        EXPECT_EQ(AbfChannelCount(&o.header), row.channels);
        // The time between two neighbouring samples in microseconds: the interval for all channels
        // together is rounded to a tenth of a microsecond and divided again. With three channels,
        // floor(600.5) / 30 gives 20.
        double r = (double)std::floor(row.channels * 20.0 * 10 + 0.5) / (row.channels * 10.0);
        std::vector<double> want(s.samplesPerSweep);
        for (unsigned n = 1; n <= 4; ++n) {
            uint32_t start = 0, samples = 0;
            AbfGenGetSweep(&s, n, &start, &samples);
            for (int p = 0; p < row.channels; ++p) {
                int c = row.sequence[p];
                SCOPED_TRACE(testing::Message() << "sweep " << n << " channel " << c);
                int error = 0;
                std::vector<double> got = ReadUser(o, c, n, &error);
                uint64_t count = 0;
                // The expected values come from the same specification as the file, so traces and
                // noise settings are the same on both sides. count tells how many entries of want
                // are filled.
                ASSERT_EQ(AbfGenSweepValues(&s, n, c, want.data(), want.size(), &count, nullptr), 1);
                // This must stop the test on a mismatch, because the loop below indexes want by
                // the size of got. A failed read shows up here as size 0.
                ASSERT_EQ(got.size(), (size_t)count) << "error " << error;
                float scale, shift;
                AbfGenChannelScaling(&s, c, &scale, &shift);
                // Only the largest deviation is reported, with its position, instead of one
                // failure for each bad sample.
                size_t worst = 0;
                double worstDiff = 0.0;
                for (size_t k = 0; k < got.size(); ++k) {
                    double diff = std::fabs(got[k] - want[k]);
                    if (diff > worstDiff) {
                        worstDiff = diff;
                        worst = k;
                    }
                }
                // Rounding to whole converter counts can cost up to half a count, which is scale *
                // 0.5 in user units; the 1e-4 leaves room for float arithmetic.
                EXPECT_LE(worstDiff, scale * 0.5 + 1e-4) << "at sample " << worst;
                double startMs = -1.0;
                ASSERT_EQ(AbfGetSweepStartTime(o.fileNumber, &o.header, c, n, &startMs, &error), 1) << error;
                double unit = row.unitUs > 0 ? row.unitUs : r;
                // The channels are sampled one after another, so the channel at position p starts
                // p intervals after the sweep: with 20 us and position 2, that is 0.04 ms later.
                // The sweep's own start is multiplied by the synch unit when the row gives one,
                // else by the sample interval.
                EXPECT_NEAR(startMs, start * unit / 1000.0 + r * p / 1000.0, 1e-9);
            }
        }
        // The recording is still open at this point. POSIX allows that: the name goes at once, and
        // the data when o closes the file at the end of the loop body.
        std::remove(path.c_str());
    }
}

// The same values, but reading float samples returns the generator's floats.
TEST(AbfGenRoundTrip, FloatSamplesComeBackAsWritten)
{
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.sampleFormat = 1;
    s.sweepCount = 2;
    s.samplesPerSweep = 500;
    std::string path = Write(s, "floats.abf");
    Opened o(path);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(AbfSampleFormat(&o.header), 1);
    // The reader fills the buffer in the file's own sample format, so it must be float here.
    std::vector<float> got(o.maxSamples);
    std::vector<double> want(500);
    unsigned count = 0;
    ASSERT_EQ(AbfReadChannel(o.fileNumber, &o.header, 0, 2, got.data(), &count, nullptr), 1);
    ASSERT_EQ(AbfGenSweepValues(&s, 2, 0, want.data(), want.size(), nullptr, nullptr), 1);
    ASSERT_EQ(count, 500u);
    for (unsigned k = 0; k < count; ++k) {
        // Exact equality is possible because no converter count or scaling comes between; the
        // generator's double only has to be narrowed to the float that was stored.
        ASSERT_EQ(got[k], (float)want[k]) << "sample " << k;
    }
    std::remove(path.c_str());
}

// Overlapping fixed-length events: the reader shortens a sweep to the next
// start unless asked to keep overlaps; unavailable starts read as time 0.
TEST(AbfGenRoundTrip, OverlapsGapsAndUnavailableStarts)
{
    // Each entry is a start and a length, with 0 standing for samplesPerSweep. The first sweep
    // covers 1000 to 1499 and so runs into the second, which starts at 1300.
    static const AbfGenSweep sweeps[] = {{1000, 0}, {1300, 0}, {ABFGEN_START_UNAVAILABLE, 0}, {9000, 0}};
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.operationMode = 2;
    s.samplesPerSweep = 500;
    s.sweepList = sweeps;
    s.sweepListCount = 4;
    s.channels[0].trace = ABFGEN_TRACE_RAMP;
    s.channels[0].rampFrom = -100.0;
    s.channels[0].rampTo = 100.0;
    std::string path = Write(s, "overlap.abf");
    struct Row { unsigned flags; unsigned firstLength; };
    // Without the flag the first sweep ends where the second starts, 1300 - 1000 = 300 samples;
    // with it all 500 are returned.
    const Row rows[] = {{0, 300}, {ABF_OPEN_KEEP_OVERLAPS, 500}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << row.flags);
        Opened o(path, row.flags);
        ASSERT_TRUE(o.ok()) << o.error;
        ASSERT_EQ(o.sweepCount, 4u);
        int error = 0;
        std::vector<double> first = ReadUser(o, 0, 1, &error);
        ASSERT_EQ(first.size(), row.firstLength);
        EXPECT_NEAR(first[0], -100.0, 0.01);
        // Shortening cuts the ramp off but does not squeeze it: sample 299 still lies on the ramp
        // over 500 samples, at about 19.84.
        EXPECT_NEAR(first[299], -100.0 + 200.0 * 299 / 499, 0.01);
        std::vector<double> second = ReadUser(o, 0, 2, &error);
        EXPECT_EQ(second.size(), 500u);
        EXPECT_NEAR(second[0], -100.0, 0.01);   // its own data, not the first sweep's tail
        // Starts at -1 so that the 0 expected below can only have come from the call.
        double ms = -1;
        ASSERT_EQ(AbfGetSweepStartTime(o.fileNumber, &o.header, 0, 3, &ms, &error), 1);
        EXPECT_EQ(ms, 0.0);
        unsigned start = 0;
        ASSERT_EQ(AbfGetSweepStartSample(o.fileNumber, &o.header, 3, &start, &error), 1);
        // The start sample still carries the marker, so a caller can tell an unavailable start
        // from a real one at time 0.
        EXPECT_EQ(start, ABF_START_UNAVAILABLE);
        ASSERT_EQ(AbfGetSweepStartTime(o.fileNumber, &o.header, 0, 4, &ms, &error), 1);
        // Starts count in sample intervals of 0.05 ms here, which puts the fourth sweep at 450 ms.
        EXPECT_NEAR(ms, 9000 * 0.05, 1e-9);
    }
    std::remove(path.c_str());
}

// Gap-free segments that follow one another merge into frames; a gap starts
// a new frame, whose start time is the segment's.
TEST(AbfGenRoundTrip, GapFreeSegmentsMergeUntilAGap)
{
    // The second segment starts exactly where the first ends, at 1000. The third starts at 5000
    // although the second ends at 2000, and this gap of 3000 samples splits the recording into two
    // frames.
    static const AbfGenSweep segments[] = {{0, 1000}, {1000, 1000}, {5000, 1000}};
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.operationMode = 3;
    s.synchArray = 1;
    s.sweepList = segments;
    s.sweepListCount = 3;
    s.samplesPerSweep = 1000;
    std::string path = Write(s, "segments.abf");
    // No frame length is asked for, so the reader's own choice has to be long enough to hold the
    // merged 2000 samples.
    Opened o(path);
    ASSERT_TRUE(o.ok()) << o.error;
    ASSERT_EQ(o.sweepCount, 2u);
    std::vector<int16_t> raw(o.maxSamples);
    unsigned got = 0;
    ASSERT_EQ(AbfReadChannel(o.fileNumber, &o.header, 0, 1, raw.data(), &got, nullptr), 1);
    EXPECT_EQ(got, 2000u);
    ASSERT_EQ(AbfReadChannel(o.fileNumber, &o.header, 0, 2, raw.data(), &got, nullptr), 1);
    EXPECT_EQ(got, 1000u);
    double ms = 0;
    ASSERT_EQ(AbfGetSweepStartTime(o.fileNumber, &o.header, 0, 2, &ms, nullptr), 1);
    // The second frame takes its time from the third segment: 5000 intervals of 0.05 ms are 250
    // ms, not the 100 ms that counting the stored samples would give.
    EXPECT_NEAR(ms, 5000 * 0.05, 1e-9);
    std::remove(path.c_str());
}

// The reader's scale and shift equal the generator's, bit for bit, whatever
// gains the header carries and in both header forms.
TEST(AbfGenRoundTrip, ScalingMatchesInBothHeaderForms)
{
    struct Row { const char *name; float version; float adcGain; float scale; float offset; int telegraph;
                 float telegraphGain; int conditioner; float condGain; float condOffset; };
    // In the last row both the ADC gain and the channel scale are zero. Reader and generator must
    // still agree on a scale, and the flat level of 7 must still come back through it.
    const Row rows[] = {
        {"plain 1.83", 1.83f, 1.0f, 0.01f, 0.0f, 0, 1.0f, 0, 1.0f, 0.0f},
        {"telegraph 1.83", 1.83f, 2.0f, 0.05f, -3.0f, 1, 10.0f, 0, 1.0f, 0.0f},
        {"telegraph 1.5", 1.5f, 1.0f, 0.05f, 1.0f, 1, 5.0f, 0, 1.0f, 0.0f},
        {"conditioner 1.3", 1.3f, 1.0f, 0.02f, 4.0f, 0, 1.0f, 1, 2.0f, 1.5f},
        {"all gains zero", 1.83f, 0.0f, 0.0f, 0.0f, 0, 1.0f, 0, 1.0f, 0.0f},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AbfGenSpec s;
        AbfGenInitSpec(&s);
        s.fileVersion = row.version;
        s.channelCount = 2;
        // The channel under test has number 2 but is sampled second, so a scaling looked up by
        // position instead of channel number would use the wrong entry.
        s.samplingSequence[0] = 6;
        s.samplingSequence[1] = 2;
        AbfGenChannel &c = s.channels[2];
        c.adcGain = row.adcGain;
        c.channelScale = row.scale;
        c.channelOffset = row.offset;
        c.telegraphEnabled = row.telegraph;
        c.telegraphGain = row.telegraphGain;
        c.conditionerGain = row.condGain;
        c.conditionerOffset = row.condOffset;
        c.trace = ABFGEN_TRACE_FLAT;
        c.flatLevel = 7.0;
        s.conditionerPresent = row.conditioner;
        s.sweepCount = 1;
        s.samplesPerSweep = 100;
        std::string path = Write(s, "scaling.abf");
        Opened o(path);
        ASSERT_TRUE(o.ok()) << o.error;
        float wantScale, wantShift, gotScale, gotShift;
        AbfGenChannelScaling(&s, 2, &wantScale, &wantShift);
        AbfGetChannelScaling(&o.header, 2, &gotScale, &gotShift);
        // Compared exactly, not within a tolerance: any difference in how the two sides combine
        // the gains should show, even in the last bit.
        EXPECT_EQ(gotScale, wantScale);
        EXPECT_EQ(gotShift, wantShift);
        int error = 0;
        std::vector<double> values = ReadUser(o, 2, 1, &error);
        ASSERT_EQ(values.size(), 100u);
        // Equal scalings could still both be wrong, so a stored sample is converted too. It may be
        // off by half a count for rounding, plus a little for float arithmetic.
        EXPECT_NEAR(values[50], 7.0, wantScale / 2 + 1e-6);
        std::remove(path.c_str());
    }
}

// Tags come back with their times and comments; version 1.2 files lose the
// comments; dates are widened.
TEST(AbfGenRoundTrip, TagsAndDates)
{
    static const AbfGenTag tags[] = {{0, "start", 1}, {4000, "drug on \xb5M", 1}, {123456, "", 0}};
    // Dates are written as plain integers, so a leading zero is lost: 51231 means year 05, month
    // 12, day 31 and is widened to 20051231. Years 80 and 99 go to the 1900s, and a date with a
    // full year stays as it is.
    struct Row { float version; int32_t date; int32_t wantDate; bool comments; };
    const Row rows[] = {
        {1.83f, 20050101, 20050101, true},
        {1.5f, 991231, 19991231, true},
        {1.3f, 51231, 20051231, true},
        {1.2f, 800102, 19800102, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "version " << row.version);
        AbfGenSpec s;
        AbfGenInitSpec(&s);
        s.fileVersion = row.version;
        s.operationMode = 3;
        s.synchArray = 0;
        s.startDate = row.date;
        s.tags = tags;
        s.tagCount = 3;
        s.sweepCount = 20;
        s.samplesPerSweep = 10000;
        std::string path = Write(s, "tags.abf");
        Opened o(path);
        ASSERT_TRUE(o.ok()) << o.error;
        EXPECT_EQ(AbfStartDate(&o.header), row.wantDate);
        AbfTag got[3];
        int error = 0;
        ASSERT_EQ(AbfReadTags(o.fileNumber, &o.header, 0, got, 3, &error), 1) << error;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].tagTime, tags[i].time) << "tag " << i;
            // The comment field has a fixed length and is filled up with blanks, so the length is
            // passed explicitly and want is padded the same way. Where comments are lost, the
            // whole field must be blank.
            std::string comment(got[i].tagComment, ABF_TAG_COMMENT_LEN);
            std::string want = row.comments ? tags[i].comment : "";
            want.resize(ABF_TAG_COMMENT_LEN, ' ');
            EXPECT_EQ(comment, want) << "tag " << i;
        }
        // Starting at tag 1 only two of the three tags are left, so a request for three fails as a
        // whole instead of returning a shorter list.
        EXPECT_EQ(AbfReadTags(o.fileNumber, &o.header, 1, got, 3, &error), 0);
        EXPECT_EQ(error, ABF_ERROR_READ_TAG);
        std::remove(path.c_str());
    }
}

// The reader's epoch limits enclose exactly the samples at which the
// generator's injected current (recorded on a current channel) takes the
// epoch's level, for increments, user lists, DAC 1 and the old header form.
TEST(AbfGenRoundTrip, EpochLimitsFrameTheInjectedCurrent)
{
    // A listParameter of 0 leaves the user list off, and the epochs then follow their increments
    // alone.
    struct Row { const char *name; float version; int dac; int listParameter; const char *list; };
    const Row rows[] = {
        {"1.83, DAC 0, increments", 1.83f, 0, 0, ""},
        {"1.83, DAC 1, level list", 1.83f, 1, 22, "-50,75,300"},
        {"1.65, duration list", 1.65f, 0, 32, "100,2000,50"},
        {"1.6, upgraded from the old fields", 1.6f, 0, 22, "7,8,9"},
        {"1.5, old fields", 1.5f, 0, 21, "5,6"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AbfGenSpec s;
        AbfGenInitSpec(&s);
        s.fileVersion = row.version;
        s.channelCount = 2;
        // Channel 0 stays first in the sequence; channel 1 records the injected current, which
        // makes the stimulus visible in the samples themselves.
        s.samplingSequence[1] = 1;
        AbfGenSetChannel(&s, 1, "Im", "pA");
        // Noise would hide the edges: the recorded current has to stay within 0.04 of the epoch's
        // level.
        s.channels[1].noiseSd = 0.0;
        s.samplesPerSweep = 10000;
        s.sweepCount = 3;
        s.stimulusDac = row.dac;
        s.waveformEnabled = 1;
        // Must differ from the level of epoch 0, which starts at 0: the checks one sample outside
        // the limits need a different current on either side of the epoch.
        s.holdingCurrentPa = -20.0;
        // The fields are the type, the level and its increment per sweep, the duration in samples
        // and its increment. Without a list, epoch 3 goes from 400 pA for 1000 samples in sweep 1
        // to 350 pA for 400 samples in sweep 3. Epoch 2 is left unset, so the enabled epochs are
        // not contiguous.
        s.epochs[0] = {1, 0.0f, 0.0f, 200, 0};
        s.epochs[1] = {1, 100.0f, 50.0f, 500, 100};
        s.epochs[3] = {1, 400.0f, -25.0f, 1000, -300};
        // The list replaces one epoch parameter with an entry per sweep. The last row has two
        // entries for three sweeps, so both sides must also agree on what the third sweep takes.
        if (row.listParameter) {
            s.userListEnabled = 1;
            s.userListParameter = row.listParameter;
            TextCopy(s.userList, row.list);
        }
        std::string path = Write(s, "epochs.abf");
        Opened o(path);
        ASSERT_TRUE(o.ok()) << o.error;
        for (unsigned n = 1; n <= 3; ++n) {
            int error = 0;
            std::vector<double> current = ReadUser(o, 1, n, &error);
            ASSERT_EQ(current.size(), 10000u);
            for (int e : {0, 1, 3}) {
                SCOPED_TRACE(testing::Message() << "sweep " << n << " epoch " << e);
                unsigned first = 0, last = 0;
                // Both limits are inclusive: last is the final sample at the epoch's level, and
                // last + 1 already lies outside.
                ASSERT_EQ(AbfGetEpochLimits(&o.header, 1, n, e, &first, &last, &error), 1) << error;
                double level = AbfGenEpochLevel(&s, n, e);
                EXPECT_DOUBLE_EQ(AbfGetEpochLevel(&o.header, row.dac, n, e), level);
                EXPECT_EQ(AbfGetEpochDuration(&o.header, row.dac, n, e), AbfGenEpochDuration(&s, n, e));
                // Fatal because last is used as an index into current just below.
                ASSERT_LT(last, 10000u);
                // The recorded samples went through the converter and are allowed a rounding
                // error; the generator's computed current below is not, and must match the level
                // exactly.
                EXPECT_NEAR(current[first], level, 0.04);
                EXPECT_NEAR(current[last], level, 0.04);
                EXPECT_DOUBLE_EQ(AbfGenInjectedCurrent(&s, n, first), level);
                EXPECT_DOUBLE_EQ(AbfGenInjectedCurrent(&s, n, last), level);
                // Together with the two checks above, these fix each edge to the sample. They need
                // first to be above 0, since it is unsigned and first - 1 would wrap around.
                EXPECT_NE(AbfGenInjectedCurrent(&s, n, first - 1), level);
                EXPECT_NE(AbfGenInjectedCurrent(&s, n, last + 1), level);
            }
        }
        std::remove(path.c_str());
    }
}

// Damaged copies made with header patches fail with an error, never a crash.
TEST(AbfGenRoundTrip, PatchedHeadersAreRefused)
{
    // Each patch gives a byte offset in the header, a letter for the type of the value, and the
    // value to store there.
    struct Row { const char *name; AbfGenPatch patch; int error; };
    const Row rows[] = {
        {"version 2", {4, 'f', 2.0}, ABF_ERROR_INVALID_PARAMETERS},
        {"reversed signature", {0, 'i', 0x41424620}, ABF_ERROR_UNKNOWN_FILE_TYPE},
        {"no channels", {120, 's', 0}, ABF_ERROR_INVALID_PARAMETERS},
        {"no samples", {10, 'i', 0}, ABF_ERROR_INVALID_PARAMETERS},
        {"mode 2 without synch", {96, 'i', 0}, ABF_ERROR_NO_SYNCH},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AbfGenSpec s;
        AbfGenInitSpec(&s);
        // The mode needs a synch array. The last row depends on this: once that header field is
        // zeroed, opening must fail with the error for a missing synch array.
        s.operationMode = 2;
        s.sweepCount = 2;
        s.samplesPerSweep = 100;
        // The patch is part of the specification, and Write still expects success: the generator
        // writes the damaged header without complaint, and refusing it is left to the reader.
        s.patches[0] = row.patch;
        s.patchCount = 1;
        std::string path = Write(s, "patched.abf");
        Opened o(path);
        EXPECT_FALSE(o.ok());
        // The exact code is compared, so a file refused for some other reason than the patched
        // field does not pass unnoticed.
        EXPECT_EQ(o.error, row.error);
        std::remove(path.c_str());
    }
}
