// ABF 2 recordings: their header converted into 1.x fields, then read like
// any recording. Generated files come from the generator's own ABF 2 writer;
// the real ones are described in tests/data/README.md.
#include "abf_support.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One channel's sweep in user units, read through the layer.
std::vector<double> UserValues(const OpenedFile &f, int channel, unsigned sweep, int *error = nullptr)
{
    // Sized for the longest sweep of the file, with room for one sample when there are none, so
    // the buffer is never empty.
    std::vector<unsigned char> buffer((size_t)AbfSampleSize(&f.header) * (f.maxSamples ? f.maxSamples : 1));
    unsigned count = 0;
    int err = 0;
    std::vector<double> values;
    // A failed read returns an empty vector and writes the error number. On success *error is left
    // untouched, so callers set it to 0 first.
    if (!AbfReadChannel(f.fileNumber, &f.header, channel, sweep, buffer.data(), &count, &err)) {
        if (error != nullptr)
            *error = err;
        return values;
    }
    float scale = 0, shift = 0;
    AbfGetChannelScaling(&f.header, channel, &scale, &shift);
    for (unsigned i = 0; i < count; i++) {
        // Float samples are taken as user units already, so the scaling is applied to the 16-bit
        // counts alone. The memcpy calls read the values out of a byte buffer without assuming its
        // alignment or type.
        if (AbfSampleFormat(&f.header)) {
            float v;
            memcpy(&v, buffer.data() + 4 * i, 4);
            values.push_back(v);
        } else {
            int16_t raw;
            memcpy(&raw, buffer.data() + 2 * i, 2);
            values.push_back(raw * scale + shift);
        }
    }
    return values;
}

// ---- generated files -----------------------------------------------------------

struct RoundTrip {
    const char *name;
    int mode;
    // Physical channel numbers in the order they are sampled; position and channel number differ
    // in most rows, which is what shows up a mix-up of the two.
    std::vector<int> sequence;
    // 0 for 16-bit counts, 1 for floats.
    int sampleFormat;
    bool tags;
    bool conditioner;
};

// Other tests pick rows by index: DamageBase builds its file from row 1 and relies on its channels
// 3 and 1 and its tags, and the header test takes row 4 as its gap-free recording. New rows belong
// at the end.
const RoundTrip ROUND_TRIPS[] = {
    {"episodic, one channel", ABF_MODE_EPISODIC, {0}, 0, false, false},
    {"episodic, channels 3 and 1 with tags", ABF_MODE_EPISODIC, {3, 1}, 0, true, false},
    {"episodic, float samples", ABF_MODE_EPISODIC, {2, 0}, 1, false, false},
    {"episodic, signal gain and offset", ABF_MODE_EPISODIC, {5}, 0, false, true},
    {"gap-free, sixteen channels", ABF_MODE_GAPFREE, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 0, true,
     false},
    {"variable-length events", ABF_MODE_VARLEN_EVENTS, {1, 0}, 0, true, false},
    {"fixed-length events", ABF_MODE_FIXLEN_EVENTS, {0, 4}, 0, false, false},
    {"fixed-length without overlap check", ABF_MODE_HIGH_SPEED_OSC, {6}, 1, false, false},
};

// Turns a row into a full generator spec. What the row doesn't set is the same for every file, so
// the tests can expect fixed numbers for epochs, times and comment.
AbfGenSpec RoundTripSpec(const RoundTrip &row)
{
    // Static because the returned spec holds a pointer to this array, which must outlive the
    // function.
    static const AbfGenTag tags[] = {{400, "first", 0}, {9000, "second \xB5", 0}};
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.format = 2;
    gen.fileVersion = 2.6f;
    gen.operationMode = row.mode;
    gen.channelCount = (int)row.sequence.size();
    for (size_t p = 0; p < row.sequence.size(); p++) {
        int c = row.sequence[p];
        gen.samplingSequence[p] = c;
        // The unit goes by position in the sequence, not by channel number. The literal is split
        // because A is a hex digit and would otherwise be taken into the \xB5 escape.
        AbfGenSetChannel(&gen, c, "IN", p % 2 ? "\xB5" "A" : "mV");
        // Offset and telegraph setting depend on the channel number, so values stored under the
        // wrong channel come out different: channel 3 gets offset 0.75 and an enabled telegraph,
        // channel 1 gets 0.25 and none.
        gen.channels[c].channelOffset = 0.25f * (float)c;
        gen.channels[c].adcGain = 0.5f;
        gen.channels[c].telegraphEnabled = c % 3 == 0;
        gen.channels[c].telegraphGain = 2.0f;
        gen.channels[c].conditionerGain = 0.5f;
        gen.channels[c].conditionerOffset = 1.5f;
    }
    // The conditioner gain and offset above are set for every channel, but this flag is on in just
    // one row.
    gen.conditionerPresent = row.conditioner;
    gen.sampleFormat = row.sampleFormat;
    gen.sampleIntervalUs = 40.0f;
    gen.samplesPerSweep = 640;
    gen.sweepCount = 3;
    // A gap-free recording has no synch array. The time unit of 10 us is set for episodic rows;
    // the event rows keep 0.
    gen.synchArray = row.mode != ABF_MODE_GAPFREE;
    gen.synchTimeUnitUs = row.mode == ABF_MODE_EPISODIC ? 10.0f : 0.0f;
    gen.interSweepMs = row.mode == ABF_MODE_EPISODIC ? 100.0 : 0.0;
    gen.waveformEnabled = 1;
    // An epoch is type, first level, level step per sweep, first duration and duration step per
    // sweep. These two belong to the stimulus DAC, 1, and otherDacEpochs to DAC 0. Epoch 1 of DAC
    // 1 is left out on purpose of the sequence, so the epoch number must come from the item and
    // not from its place in the list.
    gen.epochs[0] = {1, -20.0f, 5.0f, 100, 10};
    gen.epochs[2] = {1, 40.0f, -2.5f, 200, 0};
    gen.otherDacEpochs[1] = {2, 7.0f, 0.0f, 50, 5};
    gen.stimulusDac = 1;
    gen.activeDac = 1;
    if (row.tags) {
        gen.tags = tags;
        gen.tagCount = 2;
    }
    // 65 characters: too long for the 56-character field of a 1.x header, but within the 128
    // characters of the extended one. Both lengths are read back by tests below.
    TextCopy(gen.comment, "a comment longer than the fifty-six characters a 1.x header keeps");
    // 12:34:56.789 as milliseconds since midnight; the header splits it into 45296 s and 789 ms.
    gen.startTimeMs = 45296789;
    gen.preTriggerSamples = 64;
    gen.holdingCurrentPa = -12.5;
    return gen;
}

// Writes each row with the generator, opens it through the reader and compares the two. Expected
// layout, scaling and samples come from the generator's own functions, not from the reader, so the
// two sides check each other.
TEST(Abf2Test, GeneratedFilesReadBackAsWritten)
{
    for (const RoundTrip &row : ROUND_TRIPS) {
        SCOPED_TRACE(row.name);
        AbfGenSpec gen = RoundTripSpec(row);
        AbfGenLayout layout;
        ASSERT_TRUE(AbfGenGetLayout(&gen, &layout, nullptr));
        // Opened with whole frames, so that a gap-free recording is a single sweep and an event is
        // not cut at the default frame length.
        OpenedFile f(Generate(gen, "roundtrip.abf"), 0, ABF_FRAME_WHOLE);
        ASSERT_TRUE(f.ok) << f.error;
        const AbfHeader *h = &f.header;
        EXPECT_EQ(ABF_KIND_ABF2, AbfFileKind(h));
        EXPECT_FLOAT_EQ(2.6f, AbfFileVersion(h));
        // The file keeps its version 2.6, while the converted header states the 1.x layout its
        // fields follow.
        EXPECT_FLOAT_EQ(1.65f, AbfHeaderVersion(h));
        EXPECT_EQ(row.mode, AbfOperationMode(h));
        EXPECT_EQ(row.sampleFormat, AbfSampleFormat(h));
        ASSERT_EQ((int)row.sequence.size(), AbfChannelCount(h));
        EXPECT_FLOAT_EQ(40.0f, AbfSampleIntervalUs(h));
        EXPECT_FLOAT_EQ(0.0f, AbfSecondSampleIntervalUs(h));
        EXPECT_EQ(layout.totalSamples, AbfTotalSampleCount(h));
        EXPECT_EQ(20260115, AbfStartDate(h));
        char comment[80];
        // Reads just the 56 characters of the older comment field, so the text ends inside the
        // word "header".
        AbfGetText(h, ABF_OFF_COMMENT, 56, comment, sizeof comment);
        EXPECT_STREQ("a comment longer than the fifty-six characters a 1.x hea", comment);
        for (size_t p = 0; p < row.sequence.size(); p++) {
            int c = row.sequence[p];
            EXPECT_EQ(c, AbfSamplingSequence(h, (int)p));
            char unit[16];
            AbfChannelUnit(h, c, unit, sizeof unit);
            EXPECT_STREQ(p % 2 ? "\xB5" "A" : "mV", unit) << c;
            float scale, shift, genScale, genShift;
            AbfGetChannelScaling(h, c, &scale, &shift);
            AbfGenChannelScaling(&gen, c, &genScale, &genShift);
            // Integer files must give the generator's scaling for the channel, gains and offsets
            // included. Float files must give 1 and 0, since their samples are not counts.
            if (row.sampleFormat == 0) {
                EXPECT_NEAR(genScale, scale, genScale * 1e-6) << c;
                EXPECT_FLOAT_EQ(genShift, shift) << c;
            } else {
                EXPECT_FLOAT_EQ(1.0f, scale) << c;
                EXPECT_FLOAT_EQ(0.0f, shift) << c;
            }
        }
        // Every sweep as the writer laid it out (a gap-free recording is one
        // frame here); the first and last sweep's samples as it meant them,
        // within half a count.
        bool gapFree = row.mode == ABF_MODE_GAPFREE;
        ASSERT_EQ(gapFree ? 1u : layout.sweepCount, f.sweepCount);
        for (unsigned n = 1; n <= f.sweepCount && !gapFree; n++) {
            uint32_t start = 0, samples = 0;
            AbfGenGetSweep(&gen, n, &start, &samples);
            AbfSynchEntry entry = f.Entry(n);
            // The generator counts samples per channel, a synch entry counts them over all
            // channels: with two channels the entry is twice as long.
            EXPECT_EQ(samples * row.sequence.size(), entry.length) << n;
            EXPECT_EQ(start, entry.start) << n;
        }
        // For a gap-free file both numbers are 1, so the same frame is checked twice.
        for (unsigned n : {1u, gapFree ? 1u : layout.sweepCount}) {
            for (int c : row.sequence) {
                std::vector<double> want(layout.maxSweepSamples);
                uint64_t count = 0;
                // The generator fills in count, the number of samples it produced for this sweep.
                // The buffer is sized for its longest sweep.
                ASSERT_TRUE(AbfGenSweepValues(&gen, n, c, want.data(), want.size(), &count, nullptr));
                std::vector<double> got = UserValues(f, c, n);
                // A gap-free frame holds the whole recording, total samples over the number of
                // channels, while the generator's sweep 1 may be just its beginning. The full
                // length is checked here, then the values are cut to the part that can be
                // compared.
                ASSERT_EQ(gapFree ? layout.totalSamples / (int64_t)row.sequence.size() : (int64_t)count,
                          (int64_t)got.size()) << "sweep " << n << " channel " << c;
                got.resize(count);
                float scale, shift;
                AbfGenChannelScaling(&gen, c, &scale, &shift);
                // A 16-bit sample was rounded to a whole count, so it may be off by half a count,
                // plus a little for float arithmetic. Float samples were not rounded to counts and
                // get a small fixed tolerance.
                double tolerance = row.sampleFormat ? 1e-4 : scale * 0.5 + 1e-6;
                for (size_t i = 0; i < got.size(); i += 37)
                    ASSERT_NEAR(want[i], got[i], tolerance) << "sweep " << n << " channel " << c << " sample " << i;
            }
        }
        // Epochs of both DACs, as the table gave them.
        EXPECT_EQ(1, AbfActiveDac(h));
        // DAC 1 has epochs 0 and 2 with a gap at 1, which must read as type 0.
        EXPECT_EQ(1, AbfEpochType(h, 1, 0));
        EXPECT_EQ(0, AbfEpochType(h, 1, 1));
        // Sweep 3 is two steps after the first: level -20 + 2 * 5 = -10 and duration 100 + 2 * 10
        // = 120. Epoch 2 likewise gives 40 - 2 * 2.5 = 35, and epoch 1 of DAC 0 lasts 50 + 2 * 5 =
        // 60.
        EXPECT_DOUBLE_EQ(-10.0, AbfGetEpochLevel(h, 1, 3, 0));
        EXPECT_EQ(120, AbfGetEpochDuration(h, 1, 3, 0));
        EXPECT_DOUBLE_EQ(35.0, AbfGetEpochLevel(h, 1, 3, 2));
        EXPECT_EQ(2, AbfEpochType(h, 0, 1));
        EXPECT_EQ(60, AbfGetEpochDuration(h, 0, 3, 1));
        EXPECT_EQ(0, AbfUserListEnable(h, 0) + AbfUserListEnable(h, 1));
        // Tags, comment texts as stored.
        ASSERT_EQ(row.tags ? 2 : 0, AbfTagCount(h));
        if (row.tags) {
            AbfTag tags[2];
            ASSERT_TRUE(AbfReadTags(f.fileNumber, h, 0, tags, 2, nullptr));
            EXPECT_EQ(9000, tags[1].tagTime);
            // The comment is stored padded with blanks and compared as bytes: eight characters of
            // text and the first two blanks.
            EXPECT_EQ(0, memcmp(tags[1].tagComment, "second \xB5  ", 10));
        }
    }
}

// ---- recognition and damaged files ----------------------------------------------------

struct Base {
    std::string path;
    // The unpatched file as written, from which the tests work out where to place their patches.
    std::vector<unsigned char> bytes;
    uint32_t U32(size_t at) const
    {
        // Little-endian, whatever the machine. Each byte is widened to unsigned before the shift,
        // so a high byte of 0x80 or more does not run into the sign bit. The caller must leave
        // four bytes from at to the end.
        return (uint32_t)bytes[at] | ((uint32_t)bytes[at + 1] << 8) | ((uint32_t)bytes[at + 2] << 16) |
               ((uint32_t)bytes[at + 3] << 24);
    }
    // A section's start in blocks of 512 bytes, so callers multiply by 512 to get a file offset.
    // Entry 1 is read at 76 + 16 = 92.
    uint32_t Block(int entry) const { return U32(76 + 16 * (size_t)entry); }
    // The lower 32 bits of the 64-bit count, enough for the small generated file.
    uint32_t Count(int entry) const { return U32(76 + 16 * (size_t)entry + 8); }
};

// Generates the file on the first call and returns the same object afterwards; an empty path marks
// that it has not been built. Tests change copies of the file or of its bytes, never this one, so
// their order does not matter.
const Base &DamageBase()
{
    static Base base;
    if (base.path.empty()) {
        AbfGenSpec gen = RoundTripSpec(ROUND_TRIPS[1]);
        base.path = Generate(gen, "abf2_base.abf");
        base.bytes = ReadBytes(base.path);
    }
    return base;
}

// Map entry k: block at 76 + 16k, item size at +4, count at +8 (64 bits).
size_t MapAt(int entry, int field) { return 76 + 16 * (size_t)entry + (size_t)field; }

// A value in an ABF 2 item and the 1.x field it becomes. Item places:
// entry -1 is the fixed block, else the section map entry and the item number
// (input item 0 is physical channel 3, item 1 channel 1; the generated file
// stimulates through DAC 1). Rows without a poke check what abfgen wrote.
struct FieldRow {
    const char *what;
    int entry, item, at;
    // Also the width of the poke, so it must match the item's field: a wider type would overwrite
    // the field after it.
    char type;          // of the poke: 's', 'i', 'f'; 0 = nothing poked
    double poke;
    // Byte offset in the converted header, read back by HeaderValue with toType.
    int to;
    char toType;        // 'h', 'i', 'f'
    double want;
};

double HeaderValue(const AbfHeader *h, int to, char type)
{
    // Any type letter other than 'h' and 'i' is read as a float.
    return type == 'h' ? AbfGetI16(h, to) : type == 'i' ? AbfGetI32(h, to) : AbfGetF32(h, to);
}

// Gathers the pokes of all rows into one patched copy and opens it once, so a row must not disturb
// the place or the result of another.
TEST(Abf2Test, ItemValuesLandInTheirHeaderFields)
{
    const Base &base = DamageBase();
    // Two pairs of rows poke two parts of one result and so expect the same value: the gain is 2 *
    // 3 = 6 and the offset 2 - 0.5 = 1.5. The sample interval is 300 us for a cycle of two
    // channels, so 150 us between samples. Item 0 is channel 3, which is why its telegraph gain is
    // looked up under 3. The telegraph enable is poked on channel 1, because the generator leaves
    // it off there.
    const FieldRow rows[] = {
        {"start time, whole seconds", -1, 0, 20, 0, 0, 24, 'i', 45296},
        {"start time, milliseconds", -1, 0, 20, 0, 0, 366, 'h', 789},
        {"sweeps (one per synch entry)", -1, 0, 12, 0, 0, ABF_OFF_SWEEP_COUNT, 'i', 3},
        {"pre-trigger samples", 0, 0, 26, 0, 0, 142, 'i', 64},
        {"sweeps per run", 0, 0, 30, 0, 0, 146, 'i', 3},
        {"holding level of the stimulus DAC", 2, 1, 12, 0, 0, 1398, 'f', -12.5},
        {"holding level of DAC 3", 2, 3, 12, 'f', -55.5, 1406, 'f', -55.5},
        {"sample interval is the cycle over the channels", 0, 0, 2, 'f', 300, ABF_OFF_SAMPLE_INTERVAL_US, 'f', 150},
        {"synch time unit", 0, 0, 14, 'f', 2.5, ABF_OFF_SYNCH_TIME_UNIT_US, 'f', 2.5},
        {"start-to-start time", 0, 0, 62, 'f', 7.5, ABF_OFF_SWEEP_START_TO_START_S, 'f', 7.5},
        {"ADC range", 0, 0, 110, 'f', 5, ABF_OFF_ADC_RANGE_VOLTS, 'f', 5},
        {"DAC range", 0, 0, 114, 'f', 2.5, ABF_OFF_DAC_RANGE_VOLTS, 'f', 2.5},
        {"ADC resolution", 0, 0, 118, 'i', 65536, ABF_OFF_ADC_RESOLUTION, 'i', 65536},
        {"DAC resolution", 0, 0, 122, 'i', 4096, ABF_OFF_DAC_RESOLUTION, 'i', 4096},
        {"active DAC", 0, 0, 142, 's', 0, ABF_OFF_ACTIVE_DAC, 'h', 0},
        {"programmable gain ...", 1, 1, 28, 'f', 2, AbfOffAdcGain(1), 'f', 6},
        {"... times the signal gain", 1, 1, 48, 'f', 3, AbfOffAdcGain(1), 'f', 6},
        {"instrument scale", 1, 1, 40, 'f', 0.25, AbfOffChannelScale(1), 'f', 0.25},
        {"instrument offset ...", 1, 1, 44, 'f', 2, AbfOffChannelOffset(1), 'f', 1.5},
        {"... minus the signal offset", 1, 1, 52, 'f', 0.5, AbfOffChannelOffset(1), 'f', 1.5},
        {"telegraph enable", 1, 1, 2, 's', 1, AbfOffTelegraphEnabled(1), 'h', 1},
        {"telegraph gain", 1, 0, 6, 'f', 4, AbfOffTelegraphGain(3), 'f', 4},
        {"DAC-file block", 2, 0, 32, 'i', 9, AbfOffDacFileBlock(0), 'i', 9},
        {"DAC-file sweeps", 2, 1, 36, 'i', 4, AbfOffDacFileSweeps(1), 'i', 4},
        {"waveform source", 2, 0, 42, 's', 2, AbfOffWaveformSource(0), 'h', 2},
        {"inter-sweep level", 2, 1, 44, 's', 1, 2306, 'h', 1},
        {"DAC-file scale", 2, 1, 46, 'f', 2.5, AbfOffDacFileScale(1), 'f', 2.5},
        {"DAC-file offset", 2, 0, 50, 'f', -1.25, AbfOffDacFileOffset(0), 'f', -1.25},
        {"no conditioning train from a guessed place", 2, 1, 60, 's', 1, AbfOffTrainEnable(1), 'h', 0},
        {"conditioner gain", 1, 1, 0, 0, 0, AbfOffConditionerGain(1), 'f', 1},
        {"conditioner offset", 1, 1, 0, 0, 0, AbfOffConditionerOffset(1), 'f', 0},
        {"no conditioner", 1, 1, 0, 0, 0, ABF_OFF_CONDITIONER_PRESENT, 'h', 0},
        {"no second interval", 0, 0, 0, 0, 0, ABF_OFF_SECOND_SAMPLE_INTERVAL_US, 'f', 0},
        {"header version", -1, 0, 0, 0, 0, ABF_OFF_HEADER_VERSION, 'f', 1.65f},
        {"header length", -1, 0, 0, 0, 0, ABF_OFF_HEADER_LENGTH, 'i', 6144},
    };
    std::vector<BytePatch> patches;
    for (const FieldRow &row : rows) {
        // Section start plus the item size from the map times the item number; the fixed block
        // starts at 0. Taking the size from the map keeps the offsets right should the writer's
        // items grow.
        size_t item = row.entry < 0 ? 0 : base.Block(row.entry) * 512 + (size_t)base.U32(MapAt(row.entry, 4)) * row.item;
        if (row.type != 0)
            patches.push_back({item + (size_t)row.at, row.type, row.poke});
    }
    // The header alone is enough here, as no samples or sweeps are read.
    OpenedFile f(PatchedCopy(base.path, "fields.abf", patches), ABF_OPEN_HEADER_ONLY);
    ASSERT_TRUE(f.ok) << f.error;
    for (const FieldRow &row : rows)
        EXPECT_FLOAT_EQ((float)row.want, (float)HeaderValue(&f.header, row.to, row.toType)) << row.what;
    // The whole comment fits the 128 characters of the extended field.
    char comment[160];
    // The same text the round trip sees cut at 56 characters.
    AbfGetText(&f.header, ABF_OFF_COMMENT, 128, comment, sizeof comment);
    EXPECT_STREQ("a comment longer than the fifty-six characters a 1.x header keeps", comment);
    // A gap-free file's fixed block counts no sweeps; the header counts one record.
    AbfGenSpec gen = RoundTripSpec(ROUND_TRIPS[4]);
    OpenedFile gapFree(Generate(gen, "gapfree_header.abf"), ABF_OPEN_HEADER_ONLY);
    ASSERT_TRUE(gapFree.ok) << gapFree.error;
    EXPECT_EQ(1, AbfSweepCount(&gapFree.header));
}

// Applies each row's damage to a fresh copy of the good file, so exactly one thing is wrong at a
// time and the error can be put down to it. A second part then patches values the converter must
// tolerate and checks that the rest of the header survives.
TEST(Abf2Test, DamagedFilesFailWithAnError)
{
    const Base &base = DamageBase();
    // File offsets of the first input, output and epoch item, for patches that reach into the
    // items and not the map.
    const uint32_t adc = base.Block(1) * 512, dac = base.Block(2) * 512, epoch = base.Block(5) * 512;
    // A count is 64 bits wide: a 1 at +12 lands in its upper half and adds 4294967296 to it, while
    // -1 at +8 makes the lower half 4294967295. An input item of 80 bytes is too short because the
    // unit index at +78 takes four bytes and ends at 82. Just the last row, which damages the
    // samples per sweep, expects the episode size error.
    struct Row {
        const char *what;
        std::vector<BytePatch> patches;
        int error;
    } rows[] = {
        {"version 3", {{6, 's', 0x0300}}, ABF_ERROR_INVALID_PARAMETERS},
        {"protocol section beyond the end", {{MapAt(0, 0), 'i', 100000}}, ABF_ERROR_INVALID_PARAMETERS},
        {"strings section beyond the end", {{MapAt(9, 0), 'i', 0x7FFFFFFF}}, ABF_ERROR_INVALID_PARAMETERS},
        {"data section starting past the end", {{MapAt(10, 0), 'i', 0x7FFFFF}}, ABF_ERROR_INVALID_PARAMETERS},
        {"huge synch count", {{MapAt(15, 12), 'i', 1}}, ABF_ERROR_INVALID_PARAMETERS},
        {"huge tag count", {{MapAt(11, 8), 'i', -1}}, ABF_ERROR_INVALID_PARAMETERS},
        {"huge epoch count", {{MapAt(5, 8), 'i', 100000}}, ABF_ERROR_INVALID_PARAMETERS},
        {"seventeen channels", {{MapAt(1, 8), 'i', 17}}, ABF_ERROR_INVALID_PARAMETERS},
        {"no channels", {{MapAt(1, 8), 'i', 0}}, ABF_ERROR_INVALID_PARAMETERS},
        {"channel name past the last string", {{adc + 74, 'i', 200}}, ABF_ERROR_INVALID_PARAMETERS},
        {"unit index of string count + 1", {{adc + 78, 'i', (double)base.Count(9) + 1}}, ABF_ERROR_INVALID_PARAMETERS},
        {"more strings than bytes", {{MapAt(9, 8), 'i', 5000}}, ABF_ERROR_INVALID_PARAMETERS},
        {"physical channel 16", {{adc, 's', 16}}, ABF_ERROR_INVALID_PARAMETERS},
        {"input item smaller than its fields", {{MapAt(1, 4), 'i', 80}}, ABF_ERROR_INVALID_PARAMETERS},
        {"epoch item smaller than its fields", {{MapAt(5, 4), 'i', 20}}, ABF_ERROR_INVALID_PARAMETERS},
        {"item size zero", {{MapAt(2, 4), 'i', 0}}, ABF_ERROR_INVALID_PARAMETERS},
        {"synch entries of 4 bytes", {{MapAt(15, 4), 'i', 4}}, ABF_ERROR_INVALID_PARAMETERS},
        {"data items disagree with the format", {{MapAt(10, 4), 'i', 4}}, ABF_ERROR_INVALID_PARAMETERS},
        {"sample format 7", {{30, 's', 7}}, ABF_ERROR_INVALID_PARAMETERS},
        {"sweep count beyond 32 bits", {{12, 'i', -1}}, ABF_ERROR_INVALID_PARAMETERS},
        {"mode of 99", {{base.Block(0) * 512, 's', 99}}, ABF_ERROR_INVALID_PARAMETERS},
        {"sample interval 0", {{base.Block(0) * 512 + 2, 'f', 0}}, ABF_ERROR_INVALID_PARAMETERS},
        {"samples per sweep beyond the data", {{base.Block(0) * 512 + 22, 'i', 0x7FFFFFFF}}, ABF_ERROR_EPISODE_SIZE},
    };
    for (const Row &row : rows) {
        OpenedFile f(PatchedCopy(base.path, "damaged.abf", row.patches));
        EXPECT_FALSE(f.ok) << row.what;
        EXPECT_EQ(row.error, f.error) << row.what;
    }
    // What a 1.x header has no place for is dropped, not refused: an output
    // numbered 5, an epoch numbered 12, an epoch of DAC 6.
    // The last string is still a string; a section nothing reads is not looked at.
    const std::vector<BytePatch> dropped = {{dac, 's', 5}, {epoch, 's', 12}, {epoch + 48 + 2, 's', 6},
                                            {adc + 78, 'i', (double)base.Count(9)},
                                            {MapAt(12, 0), 'i', 0x7FFFFFFF}, {MapAt(12, 8), 'i', 1}};
    // The first output item becomes number 5, the first epoch item number 12, and the second epoch
    // item, 48 bytes on, moves to DAC 6 through its field at +2. Section 12 gets an impossible
    // start and one item.
    OpenedFile f(PatchedCopy(base.path, "dropped.abf", dropped));
    ASSERT_TRUE(f.ok) << f.error;
    char unit[16];
    AbfChannelUnit(&f.header, 3, unit, sizeof unit);
    // Channel 3 was written with mV. Its unit index now equals the string count, so indexes start
    // at 1 and the count itself is valid; one more is refused in the rows above.
    EXPECT_STREQ("pA", unit);
    // The two patched epoch items are gone, one from each DAC, while epoch 2 of DAC 1 and that
    // DAC's waveform flag remain.
    EXPECT_EQ(0, AbfEpochType(&f.header, 0, 1));
    EXPECT_EQ(0, AbfEpochType(&f.header, 1, 0));
    EXPECT_EQ(1, AbfEpochType(&f.header, 1, 2));
    EXPECT_EQ(1, AbfWaveformEnable(&f.header, 1));
}

TEST(Abf2Test, OnlyTheAbf2SignatureIsConverted)
{
    const Base &base = DamageBase();
    std::vector<unsigned char> bytes = base.bytes;
    // The 1.x signature with a version of 2 or more is still refused.
    memcpy(bytes.data(), "ABF ", 4);
    // The 1.x header keeps its version as a float at offset 4, right after the signature. The rest
    // of the bytes still describe a well-formed ABF 2 file, so the signature must be what decides.
    PutF32(bytes, 4, 2.0f);
    std::string path = TestPath("abf_space_version2.abf");
    WriteBytes(path, bytes);
    OpenedFile old(path);
    EXPECT_FALSE(old.ok);
    EXPECT_EQ(ABF_ERROR_INVALID_PARAMETERS, old.error);
    // A file cut inside its fixed block.
    bytes = base.bytes;
    // Map entry 14 would begin at 76 + 16 * 14 = 300, so the cut falls between entries: 0 to 13
    // are whole, and the rest, the synch entry 15 among them, are missing.
    bytes.resize(300);
    WriteBytes(path, bytes);
    OpenedFile cut(path);
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(ABF_ERROR_INVALID_PARAMETERS, cut.error);
}

// ---- the real recordings -------------------------------------------------------

struct RealAbf2 {
    const char *file;
    float version;
    int mode;
    std::vector<int> sequence;
    const char *name;          // of the first channel
    const char *unit;
    // With four channels 25 us here means 100 us between two samples of one channel.
    float intervalUs;          // between two multiplexed samples
    float synchUnitUs;
    int32_t date;
    // Can exceed the number of recorded segments, since long ones are cut into frames: the event
    // file has 2 segments but 5 sweeps, the first segment of 22040 samples making three frames of
    // at most 8192.
    unsigned sweeps;           // at the default frame length
    unsigned samplesPerChannel;
    int sampleFormat;
    // Written as a product where it is derived. In the event file the second frame starts 8192
    // samples of 0.1 ms after the first, which starts at 26979. In the gap-free file two channels
    // at 50 us also make 0.1 ms per sample, so 4096 samples take 409.6 ms.
    double sweep2StartMs;      // of the first channel
    double first[3];           // the first samples of channel sequence[0], user units
};

const RealAbf2 REAL[] = {
    {"version2_format.abf", 2.9f, 5, {0}, "IN 0", "A", 100.0f, 20.0f, 20181209, 10, 2000, 0, 200.0,
     {-3.6505127, -3.9697266, -3.9654541}},
    {"abf2_episodic_4ch_epochs.abf", 2.9f, 5, {0, 1, 2, 3}, "IN 0", "pA", 25.0f, 5.0f, 20181215, 10, 2000, 0,
     200.0, {-0.16540527, 0.13610840, 0.07019043}},
    {"abf2_episodic_float.abf", 2.6f, 5, {1}, "IN 1", "pA", 2480.0f, 62.0f, 20160802, 12, 1615, 1,
     17084682 * 62.0 / 1000.0, {-1.4806745, -0.8092878, -0.1311194}},
    {"abf2_episodic_tag.abf", 2.6f, 5, {0}, "IN 0", "pA", 50.0f, 12.5f, 20181116, 60, 2000, 0, 5000.0,
     {-119.14062, -118.89648, -119.01855}},
    {"abf2_events_1ch.abf", 2.3f, 1, {0}, "IN 0", "pA", 100.0f, 0.0f, 20200616, 5, 8192, 0,
     (26979 + 8192) * 0.1, {0.61035153, 0.30517577, 0.91552730}},
    {"abf2_gapfree_2ch_tag.abf", 2.9f, 3, {0, 2}, "Potential", "mV", 50.0f, 0.0f, 20200729, 45, 4096, 0,
     4096 * 0.1, {-42.114256, -41.809080, -42.114256}},
};

// Compares header facts, the start of sweep 2 and the first samples with the table, then reads the
// whole recording. The files are opened at the default frame length, on which the sweep counts and
// lengths in the table depend.
TEST(Abf2Test, RealRecordings)
{
    for (const RealAbf2 &r : REAL) {
        SCOPED_TRACE(r.file);
        OpenedFile f(RealRecording(r.file));
        ASSERT_TRUE(f.ok) << f.error;
        const AbfHeader *h = &f.header;
        EXPECT_EQ(ABF_KIND_ABF2, AbfFileKind(h));
        EXPECT_FLOAT_EQ(r.version, AbfFileVersion(h));
        EXPECT_EQ(r.mode, AbfOperationMode(h));
        ASSERT_EQ((int)r.sequence.size(), AbfChannelCount(h));
        for (size_t p = 0; p < r.sequence.size(); p++)
            EXPECT_EQ(r.sequence[p], AbfSamplingSequence(h, (int)p));
        char text[16];
        AbfChannelName(h, r.sequence[0], text, sizeof text);
        EXPECT_STREQ(r.name, text);
        AbfChannelUnit(h, r.sequence[0], text, sizeof text);
        EXPECT_STREQ(r.unit, text);
        EXPECT_FLOAT_EQ(r.intervalUs, AbfSampleIntervalUs(h));
        EXPECT_FLOAT_EQ(r.synchUnitUs, AbfSynchTimeUnitUs(h));
        EXPECT_FLOAT_EQ(10.0f, AbfAdcRangeVolts(h));
        EXPECT_EQ(32768, AbfAdcResolution(h));
        EXPECT_EQ(r.date, AbfStartDate(h));
        EXPECT_EQ(r.sampleFormat, AbfSampleFormat(h));
        EXPECT_EQ(r.sweeps, f.sweepCount);
        EXPECT_EQ(r.samplesPerChannel, f.maxSamples);
        double ms = 0;
        // Sweep 2 is used because its start depends on the synch time unit or the frame length,
        // depending on the file.
        ASSERT_TRUE(AbfGetSweepStartTime(f.fileNumber, h, r.sequence[0], 2, &ms, nullptr));
        EXPECT_NEAR(r.sweep2StartMs, ms, 1e-6);
        std::vector<double> first = UserValues(f, r.sequence[0], 1);
        // Stops the test before the loop below would index past the end of a short or failed read.
        ASSERT_GE(first.size(), 3u);
        // The tolerance grows with the value, as the table holds rounded decimals: about 0.012 at
        // -119.14 and close to 0.0001 near zero.
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(r.first[i], first[i], 1e-4 * (1 + std::fabs(r.first[i]))) << i;
        // Every sweep of every channel reads, and together they are the data.
        uint64_t total = 0;
        // Adds up the sizes actually read, since the last frame of a segment may be shorter than
        // maxSamples. The header's total counts all channels, so the four-channel file must reach
        // 10 * 2000 * 4 = 80000.
        for (unsigned n = 1; n <= f.sweepCount; n++)
            for (int c : r.sequence) {
                int error = 0;
                std::vector<double> values = UserValues(f, c, n, &error);
                // An empty result stands for a failed read as well as for a sweep without samples;
                // either would leave a hole in the recording.
                ASSERT_FALSE(values.empty()) << "sweep " << n << " error " << error;
                total += values.size();
            }
        EXPECT_EQ((uint64_t)AbfTotalSampleCount(h), total);
    }
}

// Fields of the real recordings' headers as read, the sweep table not yet built.
TEST(Abf2Test, RealRecordingsHeaderFields)
{
    // Bare offsets are 1.x header positions: 24 and 366 hold the start time's seconds and
    // milliseconds, and holding levels lie four bytes apart from 1394 on, so DAC 1 is at 1398. The
    // event file counts 2 sweeps here, its segments, against 5 in the table above, because no
    // frames have been cut yet.
    struct Row { const char *file; const char *what; int to; char type; double want; } rows[] = {
        {"version2_format.abf", "start time, s", 24, 'i', 5498},
        {"version2_format.abf", "start time, ms", 366, 'h', 437},
        {"version2_format.abf", "pre-trigger samples", 142, 'i', 20},
        {"version2_format.abf", "holding level of DAC 0", 1394, 'f', -70},
        {"version2_format.abf", "waveform source of DAC 0", AbfOffWaveformSource(0), 'h', 1},
        {"abf2_episodic_4ch_epochs.abf", "start time, s", 24, 'i', 56201},
        {"abf2_episodic_4ch_epochs.abf", "pre-trigger samples", 142, 'i', 80},
        {"abf2_episodic_4ch_epochs.abf", "waveform of DAC 1", AbfOffWaveformEnable(1), 'h', 1},
        {"abf2_episodic_float.abf", "sweeps", ABF_OFF_SWEEP_COUNT, 'i', 12},
        {"abf2_episodic_float.abf", "sweeps per run", 146, 'i', 12},
        {"abf2_episodic_float.abf", "holding level of DAC 1", 1398, 'f', -80},
        {"abf2_episodic_float.abf", "start-to-start time", ABF_OFF_SWEEP_START_TO_START_S, 'f', 10},
        {"abf2_episodic_tag.abf", "start time, ms", 366, 'h', 512},
        {"abf2_episodic_tag.abf", "telegraph enable", AbfOffTelegraphEnabled(0), 'h', 1},
        {"abf2_episodic_tag.abf", "telegraph gain", AbfOffTelegraphGain(0), 'f', 5},
        {"abf2_episodic_tag.abf", "instrument scale", AbfOffChannelScale(0), 'f', 0.0005},
        {"abf2_events_1ch.abf", "sweeps (segments)", ABF_OFF_SWEEP_COUNT, 'i', 2},
        {"abf2_gapfree_2ch_tag.abf", "sweeps (one record)", ABF_OFF_SWEEP_COUNT, 'i', 1},
        {"abf2_gapfree_2ch_tag.abf", "pre-trigger samples", 142, 'i', 200},
        {"abf2_gapfree_2ch_tag.abf", "holding level of DAC 1", 1398, 'f', -6},
        {"abf2_gapfree_2ch_tag.abf", "telegraph of channel 2", AbfOffTelegraphEnabled(2), 'h', 0},
    };
    for (const Row &row : rows) {
        OpenedFile f(RealRecording(row.file), ABF_OPEN_HEADER_ONLY);
        ASSERT_TRUE(f.ok) << row.file;
        // Both sides are narrowed to float, since a value such as 0.0005 has no exact binary form
        // and differs between float and double.
        EXPECT_FLOAT_EQ((float)row.want, (float)HeaderValue(&f.header, row.to, row.type)) << row.file << ": " << row.what;
    }
    // Texts: the protocol path (256 characters), an output's name and unit.
    struct Text { const char *file; int to, width; const char *want; } texts[] = {
        {"version2_format.abf", 4898, 256, "(untitled)"},
        {"abf2_episodic_tag.abf", 4898, 256, "C:\\protocols\\recording_________________________.pro"},
        {"abf2_gapfree_2ch_tag.abf", AbfOffDacChannelName(0), ABF_CHANNEL_NAME_LEN, "current"},
        {"abf2_gapfree_2ch_tag.abf", AbfOffDacChannelUnit(1), ABF_CHANNEL_UNIT_LEN, "V"},
    };
    for (const Text &row : texts) {
        OpenedFile f(RealRecording(row.file), ABF_OPEN_HEADER_ONLY);
        ASSERT_TRUE(f.ok) << row.file;
        // Larger than the widest field read here, 256 characters, with room for the terminator.
        char text[300];
        AbfGetText(&f.header, row.to, row.width, text, sizeof text);
        EXPECT_STREQ(row.want, text) << row.file;
    }
}

// Checks tags and epochs that a real recording carries, then follows a few of them through to
// sample positions, levels and recorded segments.
TEST(Abf2Test, RealRecordingsTagsAndEpochs)
{
    // Tag times count synch time units, or multiplexed samples where the unit is 0: 14430208 *
    // 12.5 us = 180.3776 s in the episodic file and 18432 * 50 us = 0.9216 s in the gap-free one.
    struct TagRow { const char *file; int32_t time; const char *comment; double seconds; } tagRows[] = {
        {"abf2_episodic_tag.abf", 14430208, "+drug at 3min", 180.3776},
        {"abf2_gapfree_2ch_tag.abf", 18432, "Digital Outputs => 00000001", 0.9216},
    };
    for (const TagRow &row : tagRows) {
        OpenedFile f(RealRecording(row.file));
        ASSERT_TRUE(f.ok) << row.file;
        ASSERT_EQ(1, AbfTagCount(&f.header)) << row.file;
        AbfTag tag;
        ASSERT_TRUE(AbfReadTags(f.fileNumber, &f.header, 0, &tag, 1, nullptr)) << row.file;
        EXPECT_EQ(row.time, tag.tagTime) << row.file;
        // Compares just the length of the expected text, as the stored comment goes on after it.
        EXPECT_EQ(0, memcmp(tag.tagComment, row.comment, strlen(row.comment))) << row.file;
        EXPECT_NEAR(row.seconds, AbfTagSeconds(&f.header, tag.tagTime), 1e-9) << row.file;
    }
    // Epochs {file, dac, epoch, type, level, increment, duration}; the
    // outputs 2 to 7 of the four-channel file are dropped.
    struct EpochRow { const char *file; int dac, epoch, type; float level, increment; int32_t duration; } epochRows[] = {
        {"version2_format.abf", 0, 0, 1, -70.0f, 0.0f, 500},
        {"version2_format.abf", 0, 1, 1, -100.0f, 0.0f, 500},
        {"version2_format.abf", 0, 2, 1, -70.0f, 0.0f, 500},
        {"version2_format.abf", 0, 3, 0, 0.0f, 0.0f, 0},
        {"abf2_episodic_tag.abf", 0, 0, 1, -80.0f, 0.0f, 1000},
        {"abf2_episodic_4ch_epochs.abf", 0, 0, 1, 100.0f, -20.0f, 1000},
        {"abf2_episodic_4ch_epochs.abf", 1, 0, 1, 100.0f, -20.0f, 500},
        {"abf2_episodic_4ch_epochs.abf", 1, 1, 1, 100.0f, -10.0f, 500},
        {"abf2_episodic_4ch_epochs.abf", 1, 2, 0, 0.0f, 0.0f, 0},
    };
    for (const EpochRow &row : epochRows) {
        OpenedFile f(RealRecording(row.file));
        ASSERT_TRUE(f.ok) << row.file;
        // Rows of type 0 with zero level and duration check that an epoch the file does not define
        // stays empty, and is not filled from a neighbour.
        EXPECT_EQ(row.type, AbfEpochType(&f.header, row.dac, row.epoch)) << row.file << " " << row.epoch;
        EXPECT_FLOAT_EQ(row.level, AbfEpochInitLevel(&f.header, row.dac, row.epoch)) << row.file;
        EXPECT_FLOAT_EQ(row.increment, AbfEpochLevelInc(&f.header, row.dac, row.epoch)) << row.file;
        EXPECT_EQ(row.duration, AbfEpochInitDuration(&f.header, row.dac, row.epoch)) << row.file;
    }
    // Epoch B of the one-channel protocol: after 31 holding samples and A.
    OpenedFile f(RealRecording("version2_format.abf"));
    unsigned first = 0, last = 0;
    // Positions start at 0: holding takes 0 to 30, epoch A the next 500 samples, 31 to 530, and
    // epoch B 531 to 1030. The last position is inclusive, 531 + 500 - 1.
    ASSERT_TRUE(AbfGetEpochLimits(&f.header, 0, 1, 1, &first, &last, nullptr));
    EXPECT_EQ(531u, first);
    EXPECT_EQ(1030u, last);
    // The four-channel file stimulates through DAC 1.
    OpenedFile four(RealRecording("abf2_episodic_4ch_epochs.abf"));
    EXPECT_EQ(1, AbfActiveDac(&four.header));
    // Epoch 1 of DAC 1 starts at 100 and falls by 10 per sweep, so sweep 3 is at 80.
    EXPECT_DOUBLE_EQ(80.0, AbfGetEpochLevel(&four.header, 1, 3, 1));
    // The variable-length events cut at the default frame length; opened
    // whole, the two recorded segments.
    OpenedFile whole(RealRecording("abf2_events_1ch.abf"), 0, ABF_FRAME_WHOLE);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(2u, whole.sweepCount);
    // The same start the expected time of sweep 2 builds on in the table of real recordings. The
    // first segment ends at 26979 + 22040 = 49019, well before the second starts at 59979, so the
    // time between the two was not recorded.
    EXPECT_EQ(26979u, whole.Entry(1).start);
    EXPECT_EQ(22040u, whole.Entry(1).length);
    EXPECT_EQ(59979u, whole.Entry(2).start);
}

} // namespace
