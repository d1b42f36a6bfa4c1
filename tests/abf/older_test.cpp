// The two older data file kinds: recognition from the float block, IEEE and
// MBF floats, the conversion into a header, the available-samples cut, the
// fixes of old versions, their synch array and their tags. Fixtures come from
// abfgen; a few floats are poked to make each case.
#include "abf/abf_internal.h"
#include "abf_support.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Byte offset of a float in the block that opens an older file, for use in patches: Float(16), the
// first position of the sampling sequence, is byte 64. The row names below tell which value a slot
// holds.
unsigned Float(int index) { return 4u * (unsigned)index; }

// Kind 2, two channels sampled as {3, 1} with their own scaling, 1000 cycles at 50 us.
AbfGenSpec TwoChannelContinuous()
{
    AbfGenSpec gen;
    // The order matters: the defaults must come first because they fill the uninitialised spec,
    // then the older kind, then the values of this recording, which would be lost if set any
    // earlier.
    AbfGenInitSpec(&gen);
    AbfGenSetOlderKind(&gen, ABFGEN_KIND_OLDER_CONTINUOUS);
    gen.channelCount = 2;
    // Channel numbers that differ from their positions, in falling order, expose code that mixes
    // up position and physical channel. The scalings and names differ between the two channels for
    // the same reason.
    gen.samplingSequence[0] = 3;
    gen.samplingSequence[1] = 1;
    gen.channels[3].channelScale = 0.02f;
    gen.channels[3].adcGain = 2.0f;
    gen.channels[3].channelOffset = 1.5f;
    gen.channels[1].channelScale = 0.05f;
    gen.channels[1].adcGain = 4.0f;
    gen.channels[1].channelOffset = -3.0f;
    // One ramp rises and the other falls, so samples taken from the wrong channel do not match.
    gen.channels[3].trace = gen.channels[1].trace = ABFGEN_TRACE_RAMP;
    gen.channels[3].rampFrom = -50;
    gen.channels[3].rampTo = 50;
    gen.channels[1].rampFrom = 20;
    gen.channels[1].rampTo = -20;
    gen.adcRangeVolts = 10.0f;
    gen.adcResolution = 2048;
    gen.sampleIntervalUs = 50.0f;
    gen.samplesPerSweep = 1000;
    gen.sweepCount = 1;
    TextCopy(gen.comment, "cell 4, control");
    TextCopy(gen.channels[3].name, "Vm");
    TextCopy(gen.channels[1].name, "Im");
    return gen;
}

// Kind 3, one channel, sweeps of 1024 samples; epoch A steps from -50 by +10 for 200 samples.
AbfGenSpec OneChannelEpisodic(unsigned sweeps)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    AbfGenSetOlderKind(&gen, ABFGEN_KIND_OLDER_EPISODIC);
    gen.samplesPerSweep = 1024;
    gen.sweepCount = sweeps;
    gen.waveformEnabled = 1;
    gen.epochs[0] = {1, -50.0f, 10.0f, 200, 0};
    return gen;
}

// Kind 2 as events of variable length in slots of 512 samples, one channel.
AbfGenSpec OneChannelEvents(unsigned sweeps)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    AbfGenSetOlderKind(&gen, ABFGEN_KIND_OLDER_CONTINUOUS);
    // Set after the older kind, because a continuous file without this line opens as gap-free.
    gen.operationMode = ABF_MODE_VARLEN_EVENTS;
    gen.samplesPerSweep = 512;
    gen.sweepCount = sweeps;
    return gen;
}

// Raw sample straight from the file, to compare with what the layer returns. The data start at
// byte 1024, block 2, and index counts the samples of all channels as they are interleaved: index
// 768 is byte 2560. The cast through uint16_t turns 0x8000 and above into negative values.
int16_t FileSample(const std::vector<unsigned char> &bytes, size_t index)
{
    size_t at = 1024 + 2 * index;
    return (int16_t)(uint16_t)(bytes[at] | (bytes[at + 1] << 8));
}

// The file stores settings by position in the sampling sequence, while the header is asked by
// physical channel. This follows both channels through that change: sequence, scaling, names and
// samples.
TEST(AbfOlderKindTest, ContinuousFileIsConvertedAndReadByPhysicalChannel)
{
    std::string path = Generate(TwoChannelContinuous(), "older_continuous.dat");
    OpenedFile f(path);
    ASSERT_TRUE(f.ok) << f.error;
    const AbfHeader *h = &f.header;
    EXPECT_EQ(ABF_KIND_OLD_CONTINUOUS, AbfFileKind(h));
    EXPECT_EQ(0, AbfGetI16(h, ABF_OFF_MBF_FLOATS));
    EXPECT_EQ(ABF_MODE_GAPFREE, AbfOperationMode(h));
    EXPECT_EQ(2, AbfChannelCount(h));
    EXPECT_EQ(3, AbfSamplingSequence(h, 0));
    EXPECT_EQ(1, AbfSamplingSequence(h, 1));
    // Positions behind the last recorded channel hold -1, not 0, because 0 is a real channel
    // number.
    EXPECT_EQ(-1, AbfSamplingSequence(h, 2));
    EXPECT_EQ(2000, AbfTotalSampleCount(h));
    EXPECT_FLOAT_EQ(50.0f, AbfSampleIntervalUs(h));
    EXPECT_FLOAT_EQ(5.3f, AbfFileVersion(h));
    EXPECT_EQ(2, AbfDataBlock(h));
    EXPECT_FLOAT_EQ(0.0f, AbfSynchTimeUnitUs(h));
    // The whole recording is one frame of 1000 cycles.
    EXPECT_EQ(1u, f.sweepCount);
    EXPECT_EQ(1000u, f.maxSamples);
    // Position 0's scaling went to channel 3, position 1's to channel 1.
    struct {
        int channel;
        // Units per raw step are range / (gain * scale) / resolution. Channel 3 gives 10 / 0.04 /
        // 2048, about 0.122, and channel 1 gives 10 / 0.2 / 2048, about 0.0244, so swapped
        // scalings cannot pass.
        float scale, shift;
    } scalings[] = {{3, 10.0f / (2.0f * 0.02f) / 2048.0f, 1.5f}, {1, 10.0f / (4.0f * 0.05f) / 2048.0f, -3.0f}};
    for (const auto &row : scalings) {
        float scale = 0, shift = 0;
        AbfGetChannelScaling(h, row.channel, &scale, &shift);
        EXPECT_FLOAT_EQ(row.scale, scale) << row.channel;
        EXPECT_FLOAT_EQ(row.shift, shift) << row.channel;
    }
    char text[64];
    AbfChannelName(h, 3, text, sizeof text);
    EXPECT_STREQ("Vm", text);
    AbfChannelName(h, 1, text, sizeof text);
    EXPECT_STREQ("Im", text);
    AbfGetText(h, ABF_OFF_COMMENT, 56, text, sizeof text);
    EXPECT_STREQ("cell 4, control", text);
    // Channel 1 is every second sample, from the second on.
    std::vector<unsigned char> bytes = ReadBytes(path);
    std::vector<int16_t> channel1 = f.Channel(1, 1);
    ASSERT_EQ(1000u, channel1.size());
    for (size_t i = 0; i < channel1.size(); i++)
        ASSERT_EQ(FileSample(bytes, 2 * i + 1), channel1[i]) << i;
}

// The same recording written in three ways: with the generator's own selector of 10.0, with a
// selector of 0, and with MBF floats. The converted headers must agree byte for byte, so nothing
// of the source form may leak into them except the MBF flag.
TEST(AbfOlderKindTest, SelectorZeroAndMbfFloatsGiveTheSameHeader)
{
    AbfGenSpec gen = TwoChannelContinuous();
    OpenedFile ieee(Generate(gen, "older_ieee.dat"));
    ASSERT_TRUE(ieee.ok) << ieee.error;
    gen.patches[gen.patchCount++] = {0, 'f', 0.0};
    OpenedFile zero(Generate(gen, "older_zero.dat"));
    // Drops the selector patch again, so that the third file differs from the first in its float
    // format alone.
    gen.patchCount = 0;
    gen.mbfFloats = 1;
    std::string mbfPath = Generate(gen, "older_mbf.dat");
    OpenedFile mbf(mbfPath);
    ASSERT_TRUE(zero.ok && mbf.ok) << zero.error << " " << mbf.error;
    EXPECT_EQ(0, memcmp(ieee.header.bytes, zero.header.bytes, sizeof ieee.header.bytes));
    EXPECT_EQ(1, AbfGetI16(&mbf.header, ABF_OFF_MBF_FLOATS));
    // The flag is the one field allowed to differ. It is checked first and then cleared, so that
    // memcmp can compare all the rest.
    AbfSetI16(&mbf.header, ABF_OFF_MBF_FLOATS, 0);
    EXPECT_EQ(0, memcmp(ieee.header.bytes, mbf.header.bytes, sizeof ieee.header.bytes));
    // The writer's MBF form of 10.0, the selector: bytes 00 00 20 84.
    std::vector<unsigned char> bytes = ReadBytes(mbfPath);
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x00, 0x20, 0x84}), std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4));
}

// An MBF float has its exponent in the top byte, the sign in bit 23 and 23 mantissa bits below.
// 0x84200000 is 1.25 * 2^(0x84 - 0x81) = 10, and setting bit 23 makes it -10. An exponent byte of
// 0 means zero. Exponent 3 gives 2^-126, the smallest normal float; exponent 1 lies below that
// range and becomes 0.
TEST(AbfOlderKindTest, MbfValues)
{
    struct {
        uint32_t bits;
        float value;
    } rows[] = {
        {0x84200000u, 10.0f}, {0x84A00000u, -10.0f}, {0x81000000u, 1.0f}, {0x80000000u, 0.5f},
        {0x00000000u, 0.0f},  {0x01FFFFFFu, 0.0f},   {0x03000000u, std::ldexp(1.0f, -126)},
    };
    // Compared exactly, since each expected value has an exact float form and a tolerance could
    // hide a wrong low bit.
    for (const auto &row : rows)
        EXPECT_EQ(row.value, AbfMbfToIeee(row.bits)) << std::hex << row.bits;
}

TEST(AbfOlderKindTest, EpisodicFileCarriesEpochAOfItsDac)
{
    // Run for both DACs, because the epoch must land on the one that the file names and leave the
    // other empty.
    for (int dac : {0, 1}) {
        AbfGenSpec gen = OneChannelEpisodic(3);
        gen.stimulusDac = dac;
        OpenedFile f(Generate(gen, "older_episodic.dat"));
        ASSERT_TRUE(f.ok) << f.error;
        const AbfHeader *h = &f.header;
        EXPECT_EQ(ABF_KIND_OLD_EPISODIC, AbfFileKind(h));
        EXPECT_EQ(ABF_MODE_EPISODIC, AbfOperationMode(h));
        EXPECT_EQ(3u, f.sweepCount);
        EXPECT_EQ(1024u, f.maxSamples);
        ASSERT_EQ(dac, AbfActiveDac(h));
        EXPECT_EQ(1, AbfWaveformEnable(h, dac));
        EXPECT_EQ(1, AbfWaveformSource(h, dac));
        EXPECT_EQ(1, AbfEpochType(h, dac, 0));
        EXPECT_EQ(200, AbfEpochInitDuration(h, dac, 0));
        EXPECT_EQ(0, AbfEpochType(h, dac, 1));
        EXPECT_EQ(0, AbfEpochType(h, 1 - dac, 0));
        // Sweep 3 has been stepped twice: -50 + 2 * 10 = -30.
        EXPECT_DOUBLE_EQ(-30.0, AbfGetEpochLevel(h, dac, 3, 0));
        EXPECT_EQ(12, AbfGetHoldingSamples(h));
        unsigned first = 0, last = 0;
        ASSERT_TRUE(AbfGetEpochLimits(h, 0, 1, 0, &first, &last, nullptr));
        // The epoch starts behind the 12 holding samples and lasts 200, so it covers samples 12 to
        // 211, both ends included.
        EXPECT_EQ(12u, first);
        EXPECT_EQ(211u, last);
        EXPECT_EQ(1024u, f.Channel(0, 3).size());
    }
}

// The file keeps 2560 samples behind its 1024-byte header. Two sweeps of 1024 fit whole, so the
// converted header itself says 2048 samples and the half sweep is dropped.
TEST(AbfOlderKindTest, RecordingCutShortKeepsItsWholeSweeps)
{
    std::string whole = Generate(OneChannelEpisodic(3), "older_whole.dat");
    std::vector<unsigned char> bytes = ReadBytes(whole);
    bytes.resize(1024 + 2 * 2560);   // two and a half sweeps
    std::string path = TestPath("older_cut.dat");
    WriteBytes(path, bytes);
    OpenedFile f(path);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(2048, AbfTotalSampleCount(&f.header));
    EXPECT_EQ(2u, f.sweepCount);
}

TEST(AbfOlderKindTest, SynchArraySweepsFollowTheCountAndLengthOfEachSlot)
{
    const int S = 512;
    // A slot count and a length in bytes for each slot of 512 samples. 2 * S bytes fill a slot, S
    // bytes are 256 samples, and the slot with a length of -2 yields no sweep, so four entries
    // give three sweeps.
    static const AbfGenOlderSynchEntry entries[] = {{1, 2 * S}, {0, S}, {3, S}, {1, -2}};
    AbfGenSpec gen = OneChannelEvents(3);
    gen.olderSynch = entries;
    gen.olderSynchCount = 4;
    std::string path = Generate(gen, "older_synch.dat");
    OpenedFile f(path);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(ABF_MODE_VARLEN_EVENTS, AbfOperationMode(&f.header));
    EXPECT_EQ(3, AbfSynchCount(&f.header));
    ASSERT_EQ(3u, f.sweepCount);
    struct {
        // Starts and lengths are in samples, offsets in bytes from the start of the data. The
        // first event starts at 1 * 512; the second, with a count of 0, at 1024, right where the
        // first ends; the third at 1024 + 3 * 512 = 2560. The short second event sits at the end
        // of its slot: 1024 + 512 bytes gives offset 1536.
        uint32_t start, length, offset;
    } want[] = {{512, 512, 0}, {1024, 256, 1536}, {2560, 512, 2048}};
    for (unsigned n = 1; n <= 3; n++) {
        AbfSynchEntry e = f.Entry(n);
        EXPECT_EQ(want[n - 1].start, e.start) << n;
        EXPECT_EQ(want[n - 1].length, e.length) << n;
        EXPECT_EQ(want[n - 1].offset, e.offset) << n;
        unsigned start = 0;
        ASSERT_TRUE(AbfGetSweepStartSample(f.fileNumber, &f.header, n, &start, nullptr));
        EXPECT_EQ(want[n - 1].start, start) << n;
    }
    std::vector<unsigned char> bytes = ReadBytes(path);
    std::vector<int16_t> second = f.Channel(0, 2);
    ASSERT_EQ(256u, second.size());
    // Offset 1536 is sample 768, so the event covers the second half of slot 2, samples 768 to
    // 1023.
    EXPECT_EQ(FileSample(bytes, 768), second[0]);
    EXPECT_EQ(FileSample(bytes, 1023), second[255]);
}

// The slot length of the header only bounds the events; a damaged one (here
// with every event left out, which opens) must not size the sweep buffers
// beyond the samples of the file.
TEST(AbfOlderKindTest, EventBuffersAreBoundedByTheSamplesInTheFile)
{
    static const AbfGenOlderSynchEntry entries[] = {{1, -2}, {1, -2}};
    AbfGenSpec gen = OneChannelEvents(1);
    gen.olderSynch = entries;
    gen.olderSynchCount = 2;
    // A plausible slot length and 2^30, which a float holds exactly and which would call for 2 GB
    // of 16-bit samples.
    for (float slot : {512.0f, 1073741824.0f}) {
        // Each value is patched into a fresh copy, so the patches do not pile up from one round to
        // the next.
        AbfGenSpec poked = gen;
        poked.patches[poked.patchCount++] = AbfGenPatch{Float(4), 'f', slot};
        OpenedFile f(Generate(poked, "older_slot.dat"));
        ASSERT_TRUE(f.ok) << slot << ": " << f.error;
        EXPECT_LE((int64_t)f.maxSamples, AbfTotalSampleCount(&f.header)) << slot;
    }
}

// Older tags are bare times, so the reader makes up the rest: a comment of blanks, with kind and
// extra 0. A tag with a negative time is passed over, yet it keeps its index and the read still
// succeeds.
TEST(AbfOlderKindTest, TagsAreTimesWithBlankComments)
{
    static const AbfGenTag tags[] = {{100, "", 0}, {-1, "", 0}, {250, "", 0}};
    AbfGenSpec gen = OneChannelEpisodic(3);
    gen.tags = tags;
    gen.tagCount = 3;
    OpenedFile f(Generate(gen, "older_tags.dat"));
    ASSERT_TRUE(f.ok) << f.error;
    ASSERT_EQ(3, AbfTagCount(&f.header));
    AbfTag read[3];
    // Filled with a known byte so that the test can tell an entry the reader skipped from one it
    // wrote.
    memset(read, 'x', sizeof read);
    ASSERT_TRUE(AbfReadTags(f.fileNumber, &f.header, 0, read, 3, nullptr));
    EXPECT_EQ(100, read[0].tagTime);
    EXPECT_EQ(250, read[2].tagTime);
    for (int i : {0, 2}) {
        EXPECT_EQ(std::string(ABF_TAG_COMMENT_LEN, ' '), std::string(read[i].tagComment, ABF_TAG_COMMENT_LEN));
        EXPECT_EQ(0, read[i].tagKind);
        EXPECT_EQ(0, read[i].tagExtra);
    }
    AbfTag untouched;
    memset(&untouched, 'x', sizeof untouched);
    // The entry of the tag at -1 must keep all its bytes. A caller therefore cannot count on every
    // entry being filled after a successful read.
    EXPECT_EQ(0, memcmp(&untouched, &read[1], sizeof untouched));
    // Index 2 is still the tag at 250: the skipped tag is not closed up.
    ASSERT_TRUE(AbfReadTags(f.fileNumber, &f.header, 2, read, 1, nullptr));
    EXPECT_EQ(250, read[0].tagTime);
}

// Each row pokes a float of a valid file (IEEE, or MBF when `mbf`) or its
// first bytes.
struct Poke {
    const char *name;
    bool mbf;
    // Type 'f' pokes a float, 'i' a 32-bit pattern and 'b' a single byte. The NaN rows use 'i'
    // with 0x7FC00000 to set the exact bits.
    std::vector<AbfGenPatch> patches;
    int error;
};

// Builds one file per row from a fresh copy of base and expects its open to fail with the row's
// error and without a file number. The base itself must be a recording that opens, or the rows
// prove nothing.
void ExpectOpenFails(const AbfGenSpec &base, const std::vector<Poke> &rows)
{
    for (const Poke &row : rows) {
        AbfGenSpec gen = base;
        gen.mbfFloats = row.mbf;
        for (const AbfGenPatch &p : row.patches)
            gen.patches[gen.patchCount++] = p;
        OpenedFile f(Generate(gen, "older_refused.dat"));
        EXPECT_FALSE(f.ok) << row.name;
        EXPECT_EQ(row.error, f.error) << row.name;
        EXPECT_EQ(-1, f.fileNumber) << row.name;
    }
}

// Values that rule out an older file altogether must read as an unknown type, not as a damaged
// recording. The selectors 2 and 16 lie on either side of the valid 10. The last row starts with
// the letters ATF, the mark of a text data file.
TEST(AbfOlderKindTest, UnrecognisedBlocksAreOfUnknownType)
{
    const int unknown = ABF_ERROR_UNKNOWN_FILE_TYPE;
    ExpectOpenFails(TwoChannelContinuous(), {
        {"selector 2", false, {{0, 'f', 2}}, unknown},
        {"selector 2 in MBF", true, {{0, 'f', 2}}, unknown},
        {"selector 16", false, {{0, 'f', 16}}, unknown},
        {"no channels", false, {{Float(1), 'f', 0}}, unknown},
        {"nine channels", false, {{Float(1), 'f', 9}}, unknown},
        {"negative sample count", false, {{Float(2), 'f', -1}}, unknown},
        {"sample count 2^50", false, {{Float(2), 'f', 1125899906842624.0}}, unknown},
        {"version 11", false, {{Float(8), 'f', 11}}, unknown},
        {"version 11 in MBF", true, {{Float(8), 'f', 11}}, unknown},
        {"version NaN", false, {{Float(8), 'i', 0x7FC00000}}, unknown},
        {"text data file", false, {{0, 'b', 'A'}, {1, 'b', 'T'}, {2, 'b', 'F'}}, unknown},
    });
}

// Here the block is recognised, so the fault lies in the recording and the error is a different
// one from the test above.
TEST(AbfOlderKindTest, ImpossibleRecordingsHaveInvalidParameters)
{
    const int invalid = ABF_ERROR_INVALID_PARAMETERS;
    AbfGenSpec twoChannels = OneChannelEpisodic(3);
    // Two channels make an odd sweep size impossible: 1023 samples would end in the middle of a
    // cycle. With one channel that row would describe a valid sweep size.
    twoChannels.channelCount = 2;
    twoChannels.samplingSequence[1] = 1;
    ExpectOpenFails(twoChannels, {
        {"sample interval 0", false, {{Float(5), 'f', 0}}, invalid},
        {"sample interval NaN", false, {{Float(5), 'i', 0x7FC00000}}, invalid},
        {"sweep of half a cycle", false, {{Float(4), 'f', 1023}}, invalid},
        {"sweep of no samples", true, {{Float(4), 'f', 0}}, invalid},
        {"data beyond the file", false, {{Float(6), 'f', 1000}}, invalid},
        {"no samples", false, {{Float(2), 'f', 0}}, invalid},
    });
}

// A sequence that is not a set of distinct whole channel numbers from 0 to 15 is replaced as a
// whole by 0, 1 and so on, and the file still opens. In the last row the valid 2 is given up along
// with the -1.
TEST(AbfOlderKindTest, SamplingSequenceFallsBackWhenItIsNoSetOfChannels)
{
    struct {
        const char *name;
        float position0, position1;
        int want0, want1;
    } rows[] = {
        {"as written", 5, 2, 5, 2},
        {"all zero", 0, 0, 0, 1},
        {"repeated", 3, 3, 0, 1},
        {"not whole", 1.5f, 0, 0, 1},
        {"beyond 15", 16, 0, 0, 1},
        {"negative", -1, 2, 0, 1},
    };
    for (const auto &row : rows) {
        AbfGenSpec gen = TwoChannelContinuous();
        gen.patches[gen.patchCount++] = {Float(16), 'f', row.position0};
        gen.patches[gen.patchCount++] = {Float(17), 'f', row.position1};
        // Clears the remaining six of the eight positions, so that a row's two values are all that
        // the sequence holds.
        for (int p = 2; p < 8; p++)
            gen.patches[gen.patchCount++] = {Float(16 + p), 'f', 0};
        OpenedFile f(Generate(gen, "older_sequence.dat"));
        ASSERT_TRUE(f.ok) << row.name << " " << f.error;
        EXPECT_EQ(row.want0, AbfSamplingSequence(&f.header, 0)) << row.name;
        EXPECT_EQ(row.want1, AbfSamplingSequence(&f.header, 1)) << row.name;
    }
}

// The three versions fall on different sides of the limits: 1.2 gets all the fixes checked here,
// 1.45 keeps its text and field 238, and 5.3 leaves field 2032 alone too. The version number
// itself must come through unchanged.
TEST(AbfOlderKindTest, OldVersionsGetTheirFixes)
{
    struct {
        float version;
        int field2032, field238;
        unsigned char commentByte;   // the OEM e acute, converted below 1.4
    } rows[] = {
        {1.2f, 2, 5, 0xE9},
        {1.45f, 2, 0, 0x82},
        {5.3f, 0, 0, 0x82},
    };
    for (const auto &row : rows) {
        AbfGenSpec gen = OneChannelEpisodic(2);
        gen.fileVersion = row.version;
        // The escape has to end the string, because a hex digit right behind it would be read as
        // part of it. The e acute is the fourth character, hence the + 3 below.
        TextCopy(gen.comment, "caf\x82");
        OpenedFile f(Generate(gen, "older_version.dat"));
        ASSERT_TRUE(f.ok) << row.version << " " << f.error;
        EXPECT_FLOAT_EQ(row.version, AbfFileVersion(&f.header));
        EXPECT_EQ(row.field2032, AbfGetI16(&f.header, 2032)) << row.version;
        EXPECT_EQ(row.field238, AbfGetI32(&f.header, 238)) << row.version;
        EXPECT_EQ(row.commentByte, f.header.bytes[ABF_OFF_COMMENT + 3]) << row.version;
        EXPECT_EQ(1, AbfGetI16(&f.header, 1972)) << row.version;
    }
}

// The fixes that files of this project's mapping cannot reach: a header is
// made by hand.
TEST(AbfOlderKindTest, FixesBelowVersion14)
{
    AbfHeader h;
    AbfInitializeHeader(&h);
    AbfSetF32(&h, ABF_OFF_FILE_VERSION, 1.3f);
    AbfSetI16(&h, ABF_OFF_OPERATION_MODE, ABF_MODE_EPISODIC);
    AbfSetI16(&h, 170, 2);
    AbfSetI16(&h, 168, -1);
    AbfSetI16(&h, ABF_OFF_OLD_WAVEFORM_SOURCE, 2);
    // The name takes 12 bytes at 1634 and the folder starts right behind it at 1646. The joined
    // path is written from 1634 on and is 21 characters long, so it runs over the old folder text;
    // both parts have to be read before the result is stored.
    AbfSetText(&h, 1634, 12, "STEPS");
    AbfSetText(&h, 1646, 60, "C:\\PROTOCOL");
    // This creator switches off the text conversion, which version 1.3 would otherwise get, as the
    // 1.2 row above does.
    AbfSetText(&h, 294, 6, "axengn");
    h.bytes[ABF_OFF_COMMENT_OLD] = 0x82;
    AbfOlderVersionFixes(&h);
    char path[100];
    AbfGetText(&h, 1634, 84, path, sizeof path);
    EXPECT_STREQ("C:\\PROTOCOL\\STEPS.DAT", path);
    EXPECT_EQ(-3, AbfGetI16(&h, 2028));
    EXPECT_EQ(0, AbfGetI16(&h, 168));
    EXPECT_EQ(0, AbfGetI16(&h, 170));
    EXPECT_EQ(3, AbfGetI32(&h, 1876));
    EXPECT_EQ(0x82, h.bytes[ABF_OFF_COMMENT_OLD]);   // this creator wrote ANSI texts
}

TEST(AbfOlderKindTest, DamagedSynchArraysGiveErrors)
{
    // A segment of 2 * S + 2 bytes is 513 samples, one more than its slot, and three slots do not
    // fit data made for two. The other rows move the array to block 100 or stretch it, and fail
    // with errors of their own.
    const int S = 512;
    AbfGenSpec gen = OneChannelEvents(2);
    struct {
        const char *name;
        std::vector<AbfGenOlderSynchEntry> entries;
        std::vector<AbfGenPatch> patches;
        int error;
    } rows[] = {
        {"segment longer than its slot", {{1, 0}, {0, 2 * S + 2}}, {}, ABF_ERROR_BAD_SYNCH},
        {"more slots than data", {{1, 0}, {1, 0}, {1, 0}}, {}, ABF_ERROR_BAD_SYNCH},
        {"array beyond the file", {{1, 0}, {1, 0}}, {{Float(12), 'f', 100}}, ABF_ERROR_READ_SYNCH},
        {"array too long for the file", {{1, 0}, {1, 0}}, {{Float(13), 'f', 3000000}}, ABF_ERROR_INVALID_PARAMETERS},
    };
    for (const auto &row : rows) {
        AbfGenSpec g = gen;
        // The spec gets a pointer into the row's vector, so the rows must outlive the call to
        // Generate.
        g.olderSynch = row.entries.data();
        g.olderSynchCount = (unsigned)row.entries.size();
        for (const AbfGenPatch &p : row.patches)
            g.patches[g.patchCount++] = p;
        OpenedFile f(Generate(g, "older_damaged.dat"));
        EXPECT_FALSE(f.ok) << row.name;
        EXPECT_EQ(row.error, f.error) << row.name;
    }
}

// A file cut short inside its synch array keeps the entries that lie wholly
// in it, and says how many the header declares.
TEST(AbfOlderKindTest, CutInsideTheSynchArrayKeepsItsWholeEntries)
{
    AbfGenSpec gen = OneChannelEvents(3);
    gen.synchArray = 1;
    std::string path = Generate(gen, "older_cut_synch.dat");
    std::vector<unsigned char> bytes = ReadBytes(path);
    // Opened only to learn from the converted header where the synch array begins.
    OpenedFile whole(path);
    ASSERT_TRUE(whole.ok) << whole.error;
    // An entry takes 4 bytes here, against 8 in the newer kind, so 6 bytes hold one whole entry,
    // and one sweep remains.
    bytes.resize((size_t)AbfSynchBlock(&whole.header) * ABF_BLOCK_SIZE + 6);   // one entry and a half
    std::string cut = TestPath("older_cut_synch_short.dat");
    WriteBytes(cut, bytes);
    OpenedFile f(cut);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(1, AbfSweepCount(&f.header));
    AbfShortfall s;
    ASSERT_TRUE(AbfGetShortfall(f.fileNumber, &f.header, &s, nullptr));
    EXPECT_EQ(3u, s.synchDeclared);
    EXPECT_EQ(1u, s.synchInFile);
}

// With this flag the caller gets a header that presents itself as an ABF file of version 1.65. A
// full open of the same kind of file keeps reporting the older kind, as the episodic test above
// expects.
TEST(AbfOlderKindTest, HeaderOnlyOpenHandsOutAnAbfHeader)
{
    OpenedFile f(Generate(OneChannelEpisodic(2), "older_header_only.dat"), ABF_OPEN_HEADER_ONLY);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(ABF_KIND_ABF, AbfFileKind(&f.header));
    EXPECT_FLOAT_EQ(1.65f, AbfFileVersion(&f.header));
}

} // namespace
