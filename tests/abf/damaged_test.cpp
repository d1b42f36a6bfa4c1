// Damaged and hostile files: every count, length, block number and offset
// taken from a file is checked before it sizes a buffer, drives a loop or
// positions a read. Each case patches a few named bytes of a valid recording.
#include "abf_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Patch values travel as double, and a NaN or an infinity survives the narrowing to float, so an
// 'f' patch can plant either. NaN needs rows of its own because every ordered comparison with it
// is false: a check of the form value <= 0 lets it through.
const double NA_N = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Common shape of the base recordings: two interleaved channels and four sweeps of 1000 samples on
// each, so 2000 samples a sweep and 8000 in all (the variable-length events come to 6500). The
// header's sweep size counts both channels, which is why the tables below work with 2000. Changing
// a number here means working out the expected counts and cut positions again.
AbfGenSpec SmallSpec(int mode, bool synch)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.operationMode = mode;
    gen.channelCount = 2;
    gen.samplingSequence[1] = 1;
    // The traces can be flat because these tests compare counts, sizes and error numbers, not the
    // recorded values.
    gen.channels[0].trace = gen.channels[1].trace = ABFGEN_TRACE_FLAT;
    gen.samplesPerSweep = 1000;
    gen.sweepCount = 4;
    gen.synchArray = synch;
    return gen;
}

// Little-endian read. The bytes are widened to uint32_t before shifting, since a byte of 0x80 or
// more shifted by 24 would not fit a signed int. The caller must make sure that offset + 3 lies
// inside bytes; nothing is checked here.
int32_t GetI32(const std::vector<unsigned char> &bytes, size_t offset)
{
    return (int32_t)((uint32_t)bytes[offset] | ((uint32_t)bytes[offset + 1] << 8) |
                     ((uint32_t)bytes[offset + 2] << 16) | ((uint32_t)bytes[offset + 3] << 24));
}

// Paths of the valid recordings that the tests patch or cut. The tests work on copies under other
// names, because one damaged base would spoil every later test of the run.
struct Bases {
    std::string episodic, episodicNoSynch, events, varlen, gapfree, gapfreeSynch;
    size_t synchAt(const std::string &path) const
    {
        // The header stores a block number, not a byte offset. The cast comes before the
        // multiplication so that the product is formed in size_t and not in 32 bits. The file is
        // read again on each call.
        return (size_t)GetI32(ReadBytes(path), ABF_OFF_SYNCH_BLOCK) * ABF_BLOCK_SIZE;
    }
};

// Generates the bases on the first call and hands out the same static object afterwards, so
// references into it stay valid for the rest of the run. The episodic path doubles as the flag for
// "already made".
const Bases &GetBases()
{
    static Bases bases;
    if (bases.episodic.empty()) {
        // Only the episodic base gets tags, so every case about tags has to start from it.
        static const AbfGenTag tags[] = {{10, "a", 0}, {20, "b", 0}};
        AbfGenSpec gen = SmallSpec(ABF_MODE_EPISODIC, true);
        gen.tags = tags;
        gen.tagCount = 2;
        bases.episodic = Generate(gen, "base_episodic.abf");
        bases.episodicNoSynch = Generate(SmallSpec(ABF_MODE_EPISODIC, false), "base_episodic_nosynch.abf");
        bases.events = Generate(SmallSpec(ABF_MODE_FIXLEN_EVENTS, true), "base_events.abf");
        bases.varlen = Generate(SmallSpec(ABF_MODE_VARLEN_EVENTS, true), "base_varlen.abf");
        bases.gapfree = Generate(SmallSpec(ABF_MODE_GAPFREE, false), "base_gapfree.abf");
        bases.gapfreeSynch = Generate(SmallSpec(ABF_MODE_GAPFREE, true), "base_gapfree_synch.abf");
    }
    return bases;
}

// One damaged recording and the error its opening must give. The base is a pointer to a member of
// Bases, so the table can name a recording without holding its path.
struct Case {
    const char *name;
    std::string Bases::*base;
    std::vector<BytePatch> patches;   // offsets >= 100000 are relative to the synch array
    int error;
};

// Marks an offset as relative to the synch array, whose place differs from base to base. The value
// lies far above the header offsets, so the two kinds cannot be confused. An entry is 8 bytes,
// start then length: SYNCH + 8 is the second entry's start, SYNCH + 12 its length and SYNCH + 28
// the fourth entry's length.
constexpr size_t SYNCH = 100000;

// A refused open must report the row's error, give no file number and leave no descriptor open.
TEST(AbfDamagedFileTest, PatchedFieldsFailWithTheirErrorNumber)
{
    const Bases &b = GetBases();
    // The values sit just past a limit or far beyond it. A synch length of 2001 is one more than
    // the header's sweep of 2000. "Not one whole sweep" declares two sweeps of 10000 while the
    // file holds 8000 samples. The -1 of the last synch length reads as 0xFFFFFFFF, since lengths
    // are unsigned. 0x80000000 goes through int32_t first so that the double is -2147483648, which
    // fits an int32 patch; converted directly it would be +2147483648.
    const Case cases[] = {
        {"no channels", &Bases::episodic, {{ABF_OFF_CHANNEL_COUNT, 's', 0}}, ABF_ERROR_INVALID_PARAMETERS},
        {"17 channels", &Bases::episodic, {{ABF_OFF_CHANNEL_COUNT, 's', 17}}, ABF_ERROR_INVALID_PARAMETERS},
        {"negative channels", &Bases::episodic, {{ABF_OFF_CHANNEL_COUNT, 's', -3}}, ABF_ERROR_INVALID_PARAMETERS},
        {"sequence entry 16", &Bases::episodic, {{ABF_OFF_SAMPLING_SEQUENCE + 2, 's', 16}}, ABF_ERROR_INVALID_PARAMETERS},
        {"sequence entry -1", &Bases::episodic, {{ABF_OFF_SAMPLING_SEQUENCE, 's', -1}}, ABF_ERROR_INVALID_PARAMETERS},
        {"sequence entry 32767", &Bases::gapfree, {{ABF_OFF_SAMPLING_SEQUENCE + 2, 's', 32767}}, ABF_ERROR_INVALID_PARAMETERS},
        {"sample count beyond 32-bit offsets", &Bases::episodic, {{ABF_OFF_TOTAL_SAMPLE_COUNT, 'i', 0x7FFFFFFF}, {ABF_OFF_SAMPLE_FORMAT, 's', 1}}, ABF_ERROR_INVALID_PARAMETERS},
        {"negative sample count", &Bases::episodic, {{ABF_OFF_TOTAL_SAMPLE_COUNT, 'i', -5}}, ABF_ERROR_INVALID_PARAMETERS},
        {"data block past the end", &Bases::episodic, {{ABF_OFF_DATA_BLOCK, 'i', 0x7FFFFFFF}}, ABF_ERROR_INVALID_PARAMETERS},
        {"negative data block", &Bases::episodic, {{ABF_OFF_DATA_BLOCK, 'i', -1}}, ABF_ERROR_INVALID_PARAMETERS},
        {"not one whole sweep in the file", &Bases::episodicNoSynch, {{ABF_OFF_TOTAL_SAMPLE_COUNT, 'i', 20000}, {ABF_OFF_SAMPLES_PER_SWEEP, 'i', 10000}, {ABF_OFF_SWEEP_COUNT, 'i', 2}}, ABF_ERROR_INVALID_PARAMETERS},
        {"zero sample interval", &Bases::episodic, {{ABF_OFF_SAMPLE_INTERVAL_US, 'f', 0}}, ABF_ERROR_INVALID_PARAMETERS},
        {"negative sample interval", &Bases::episodic, {{ABF_OFF_SAMPLE_INTERVAL_US, 'f', -50}}, ABF_ERROR_INVALID_PARAMETERS},
        {"NaN sample interval", &Bases::gapfree, {{ABF_OFF_SAMPLE_INTERVAL_US, 'f', NA_N}}, ABF_ERROR_INVALID_PARAMETERS},
        {"infinite sample interval", &Bases::gapfree, {{ABF_OFF_SAMPLE_INTERVAL_US, 'f', INF}}, ABF_ERROR_INVALID_PARAMETERS},
        {"unknown mode", &Bases::episodic, {{ABF_OFF_OPERATION_MODE, 's', 9}}, ABF_ERROR_INVALID_PARAMETERS},
        {"mode 0", &Bases::episodic, {{ABF_OFF_OPERATION_MODE, 's', 0}}, ABF_ERROR_INVALID_PARAMETERS},
        {"huge sweep size", &Bases::episodic, {{ABF_OFF_SAMPLES_PER_SWEEP, 'i', 0x7FFFFFFF}}, ABF_ERROR_EPISODE_SIZE},
        {"zero sweep size", &Bases::episodic, {{ABF_OFF_SAMPLES_PER_SWEEP, 'i', 0}}, ABF_ERROR_EPISODE_SIZE},
        {"sweep smaller than a cycle", &Bases::events, {{ABF_OFF_SAMPLES_PER_SWEEP, 'i', 1}}, ABF_ERROR_EPISODE_SIZE},
        {"huge sweep count", &Bases::episodicNoSynch, {{ABF_OFF_SWEEP_COUNT, 'i', 0x7FFFFFFF}}, ABF_ERROR_EPISODE_SIZE},
        {"negative sweep count", &Bases::episodicNoSynch, {{ABF_OFF_SWEEP_COUNT, 'i', -1}}, ABF_ERROR_EPISODE_SIZE},
        {"sweep one sample too long", &Bases::episodic, {{SYNCH + 4, 'i', 2001}}, ABF_ERROR_BAD_SYNCH},
        {"huge synch length", &Bases::episodic, {{SYNCH + 12, 'i', 0x7FFFFFFF}}, ABF_ERROR_BAD_SYNCH},
        {"huge last synch length", &Bases::events, {{SYNCH + 28, 'i', -1}}, ABF_ERROR_BAD_SYNCH},
        {"huge synch count", &Bases::episodic, {{ABF_OFF_SYNCH_COUNT, 'i', 0x7FFFFFFF}}, ABF_ERROR_BAD_SYNCH},
        {"synch array past the end", &Bases::events, {{ABF_OFF_SYNCH_BLOCK, 'i', 0x7FFFFFFF}}, ABF_ERROR_BAD_SYNCH},
        {"events out of order", &Bases::events, {{SYNCH + 8, 'i', 0}}, ABF_ERROR_BAD_SYNCH},
        {"negative event start", &Bases::events, {{SYNCH + 0, 'i', (double)(int32_t)0x80000000}}, ABF_ERROR_BAD_SYNCH},
        {"events without synch array", &Bases::events, {{ABF_OFF_SYNCH_BLOCK, 'i', 0}}, ABF_ERROR_NO_SYNCH},
        {"variable events out of order", &Bases::varlen, {{SYNCH + 8, 'i', 0x7FFFFF00}}, ABF_ERROR_BAD_SYNCH},
        {"variable events longer than the data", &Bases::varlen, {{SYNCH + 20, 'i', 0x7FFFFFFF}}, ABF_ERROR_BAD_SYNCH},
        {"negative leading skip", &Bases::gapfree, {{ABF_OFF_LEADING_SAMPLES_TO_SKIP, 's', -1}}, ABF_ERROR_INVALID_PARAMETERS},
        {"leading skip past the end", &Bases::gapfree, {{ABF_OFF_LEADING_SAMPLES_TO_SKIP, 's', 30000}}, ABF_ERROR_INVALID_PARAMETERS},
        {"fewer samples than channels", &Bases::gapfree, {{ABF_OFF_TOTAL_SAMPLE_COUNT, 'i', 1}}, ABF_ERROR_EPISODE_SIZE},
        {"synch time unit inf", &Bases::events, {{ABF_OFF_SYNCH_TIME_UNIT_US, 'f', INF}}, ABF_ERROR_DAMAGED_SCALING},
        {"synch time unit NaN", &Bases::episodic, {{ABF_OFF_SYNCH_TIME_UNIT_US, 'f', NA_N}}, ABF_ERROR_DAMAGED_SCALING},
        {"ADC resolution 0", &Bases::episodic, {{ABF_OFF_ADC_RESOLUTION, 'i', 0}}, ABF_ERROR_DAMAGED_SCALING},
        {"ADC range inf", &Bases::gapfree, {{ABF_OFF_ADC_RANGE_VOLTS, 'f', INF}}, ABF_ERROR_DAMAGED_SCALING},
        {"gain of 1e-38", &Bases::episodic, {{AbfOffAdcGain(1), 'f', 1e-38}}, ABF_ERROR_DAMAGED_SCALING},
        {"samples scaled beyond the float range", &Bases::gapfree, {{ABF_OFF_ADC_RESOLUTION, 'i', 1}, {AbfOffAdcGain(0), 'f', 1e-36}}, ABF_ERROR_DAMAGED_SCALING},
        {"gain inf", &Bases::episodic, {{AbfOffAdcGain(0), 'f', INF}}, ABF_ERROR_DAMAGED_SCALING},
        {"channel offset NaN", &Bases::gapfree, {{AbfOffChannelOffset(1), 'f', NA_N}}, ABF_ERROR_DAMAGED_SCALING},
        {"second sample interval inf", &Bases::episodic, {{ABF_OFF_SECOND_SAMPLE_INTERVAL_US, 'f', INF}}, ABF_ERROR_DAMAGED_SCALING},
        {"sample interval 1e-30", &Bases::gapfree, {{ABF_OFF_SAMPLE_INTERVAL_US, 'f', 1e-30}}, ABF_ERROR_DAMAGED_SCALING},
        {"time between sweeps inf", &Bases::episodicNoSynch, {{ABF_OFF_SWEEP_START_TO_START_S, 'f', INF}}, ABF_ERROR_DAMAGED_SCALING},
        {"sample format -1", &Bases::episodic, {{ABF_OFF_SAMPLE_FORMAT, 's', -1}}, ABF_ERROR_SAMPLE_FORMAT},
        {"sample format 2", &Bases::gapfree, {{ABF_OFF_SAMPLE_FORMAT, 's', 2}}, ABF_ERROR_SAMPLE_FORMAT},
    };
    // Counted after GetBases has written its files, so that only the opens in the loop can change
    // the number.
    int before = OpenDescriptorCount();
    for (const Case &c : cases) {
        const std::string &base = b.*(c.base);
        // The offsets are rewritten for this row's base, so work on a copy of the constant row.
        std::vector<BytePatch> patches = c.patches;
        // Turns marked offsets into file offsets: 100012 becomes the byte position of this base's
        // synch array plus 12. Header offsets stay as they are.
        for (BytePatch &p : patches)
            if (p.offset >= SYNCH)
                p.offset = p.offset - SYNCH + b.synchAt(base);
        // Each round overwrites the same file, which works because f is destroyed at the end of
        // the round, before the next copy is written.
        OpenedFile f(PatchedCopy(base, "damaged.abf", patches));
        EXPECT_FALSE(f.ok) << c.name;
        EXPECT_EQ(c.error, f.error) << c.name;
        EXPECT_EQ(-1, f.fileNumber) << c.name;
        // Checked while f still exists, so a descriptor that the failed open left behind shows
        // here and is not hidden by the destructor.
        EXPECT_EQ(before, OpenDescriptorCount()) << c.name;
    }
}

// The control for the table above: if one of its five bases were refused unpatched, a row could
// pass for a reason that has nothing to do with its patch.
TEST(AbfDamagedFileTest, ValidBasesOpen)
{
    const Bases &b = GetBases();
    for (const std::string *path : {&b.episodic, &b.episodicNoSynch, &b.events, &b.varlen, &b.gapfree}) {
        OpenedFile f(*path);
        EXPECT_TRUE(f.ok) << *path << " error " << f.error;
    }
}

// Cuts that leave too little to open at all. The error depends on how far the file reaches: 30
// bytes are not recognised as any file type, while 3000 bytes, or the 6144 of the header without
// data, are recognised but refused for their parameters.
TEST(AbfDamagedFileTest, TruncatedFiles)
{
    const Bases &b = GetBases();
    struct Row {
        const char *name;
        const std::string &base;
        size_t length;
        int error;
    } rows[] = {
        {"inside the first bytes", b.episodic, 30, ABF_ERROR_UNKNOWN_FILE_TYPE},
        {"inside the header", b.episodic, 3000, ABF_ERROR_INVALID_PARAMETERS},
        {"header only", b.episodic, 6144, ABF_ERROR_INVALID_PARAMETERS},
        // Events cannot be told apart without their synch array.
        {"events before the synch array", b.events, b.synchAt(b.events), ABF_ERROR_BAD_SYNCH},
        {"variable events before the synch array", b.varlen, b.synchAt(b.varlen) - 100, ABF_ERROR_BAD_SYNCH},
    };
    for (const Row &row : rows) {
        std::vector<unsigned char> whole = ReadBytes(row.base);
        // The length must not exceed the size of the base, or the end iterator would lie past the
        // vector.
        std::vector<unsigned char> part(whole.begin(), whole.begin() + (long)row.length);
        std::string path = TestPath("truncated.abf");
        WriteBytes(path, part);
        OpenedFile f(path);
        EXPECT_FALSE(f.ok) << row.name;
        EXPECT_EQ(row.error, f.error) << row.name;
    }
}

// A recording cut short, or whose header claims more than its file holds,
// opens with what lies wholly in the file: the synch entries (none when it is
// cut before its synch array, where the mode can do without), the sweeps
// whose samples are all there, and the tags; the shortfall says how much of
// each the header declares. Four sweeps of 1000 samples on two channels, two
// tags, 8 bytes a synch entry, 64 a tag.
TEST(AbfDamagedFileTest, CutShortRecordingsOpenWithWhatTheyHold)
{
    const Bases &b = GetBases();
    // All rows are built before the first one is opened, so each cut needs a file name of its own;
    // a shared name would leave every row with the last cut. A length above the file's size would
    // pad with zeros instead of cutting.
    auto cut = [](const std::string &base, size_t length, const char *name) {
        std::vector<unsigned char> whole = ReadBytes(base);
        whole.resize(length);
        std::string path = TestPath(name);
        WriteBytes(path, whole);
        return path;
    };
    // Positions come from the base's own header, so the cuts still land where they should if the
    // generator moves a section.
    const size_t episodicSynch = b.synchAt(b.episodic), eventsSynch = b.synchAt(b.events);
    const size_t tags = (size_t)GetI32(ReadBytes(b.episodic), ABF_OFF_TAG_BLOCK) * ABF_BLOCK_SIZE;
    // A firstCut of 0 means that no sweep is cut. A cut 20 bytes into the synch array keeps two
    // entries of 8 bytes and drops the half third, so two sweeps remain. A cut 10000 bytes into
    // the data leaves 5000 samples, two sweeps of 2000 and half of the third, so firstCut is 3;
    // the synch array lies behind the data and is lost. In the gap-free row, samples count up to
    // the end of the file: 16000 bytes of data padded to 16384, plus 32 of synch entries, make
    // 16416 bytes or 8208 samples.
    struct Row {
        const char *name;
        std::string path;
        unsigned sweeps, firstCut;
        int64_t samplesDeclared, samplesInFile;
        uint32_t synchDeclared, synchInFile, tagsDeclared, tagsInFile;
    } rows[] = {
        {"whole", b.episodic, 4, 0, 8000, 8000, 4, 4, 2, 2},
        {"one byte short", cut(b.episodic, ReadBytes(b.episodic).size() - 1, "c1.abf"), 4, 0, 8000, 8000, 4, 4, 2, 1},
        {"cut before the tags", cut(b.episodic, tags, "c2.abf"), 4, 0, 8000, 8000, 4, 4, 2, 0},
        {"cut inside the synch array", cut(b.episodic, episodicSynch + 20, "c3.abf"), 2, 0, 8000, 8000, 4, 2, 2, 0},
        {"cut inside the data", cut(b.episodic, 6144 + 10000, "c4.abf"), 4, 3, 8000, 5000, 4, 0, 2, 0},
        {"events cut inside the synch array", cut(b.events, eventsSynch + 12, "c5.abf"), 1, 0, 8000, 8000, 4, 1, 0, 0},
        {"synch count beyond the file", PatchedCopy(b.varlen, "c6.abf", {{ABF_OFF_SYNCH_COUNT, 'i', 0x7FFFFFFF}}),
         4, 0, 6500, 6500, 0x7FFFFFFF, 4, 0, 0},
        {"tag count beyond the file", PatchedCopy(b.episodic, "c7.abf", {{ABF_OFF_TAG_COUNT, 'i', 0x7FFFFFFF}}),
         4, 0, 8000, 8000, 4, 4, 0x7FFFFFFF, 2},
        // Frames of the whole file; none is made after the first past its data.
        {"gap-free synch entry claiming 2e9 samples",
         PatchedCopy(b.gapfreeSynch, "c8.abf",
                     {{ABF_OFF_TOTAL_SAMPLE_COUNT, 'i', 2e9}, {b.synchAt(b.gapfreeSynch) + 3 * 8 + 4, 'i', 2e9 - 6000}}),
         2, 2, 2000000000, 8208, 4, 4, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OpenedFile f(row.path);
        // ASSERT ends the whole test at the first row that does not open, because the calls below
        // need an open file.
        ASSERT_TRUE(f.ok) << "error " << f.error;
        EXPECT_EQ(row.sweeps, (unsigned)AbfSweepCount(&f.header));
        AbfShortfall s;
        ASSERT_TRUE(AbfGetShortfall(f.fileNumber, &f.header, &s, nullptr));
        EXPECT_EQ(row.samplesDeclared, s.samplesDeclared);
        EXPECT_EQ(row.samplesInFile, s.samplesInFile);
        EXPECT_EQ(row.synchDeclared, s.synchDeclared);
        EXPECT_EQ(row.synchInFile, s.synchInFile);
        EXPECT_EQ(row.tagsDeclared, s.tagsDeclared);
        EXPECT_EQ(row.tagsInFile, s.tagsInFile);
        EXPECT_EQ(row.firstCut, s.firstCutSweep);
        // The tags counted as present must also be readable. Asking for more would fail, as
        // DamagedTagsFailTheirReadNotTheOpen shows.
        if (s.tagsInFile > 0) {
            std::vector<AbfTag> read(s.tagsInFile);
            EXPECT_TRUE(AbfReadTags(f.fileNumber, &f.header, 0, read.data(), s.tagsInFile, nullptr));
        }
    }
}

// The last entry of a synch array is not checked against the samples left
// while opening; reading it still stops at the end of the data, so what lies
// beyond (here the tags) is never handed out as samples.
TEST(AbfDamagedFileTest, LastSweepStopsAtTheEndOfTheData)
{
    const Bases &b = GetBases();
    // Three sweeps of 2000 samples (two channels) and 1000 left for the fourth,
    // which claims 2000.
    OpenedFile f(PatchedCopy(b.events, "short_data.abf", {{ABF_OFF_TOTAL_SAMPLE_COUNT, 'i', 7000}}));
    ASSERT_TRUE(f.ok) << f.error;
    // The filler tells samples that were written from places left alone. The buffer has room for a
    // full sweep of both channels, 2000 samples, because the reader is given no buffer size.
    std::vector<int16_t> buffer(2000, 0x5555);
    unsigned got = 0;
    // Sweeps 1 to 3 use 6000 of the 7000 samples, which leaves 1000 for the fourth. The place
    // right behind them must read 0 and not 0x5555: the reader clears it and does not leave the
    // caller's old content there.
    ASSERT_TRUE(AbfReadSweepRaw(f.fileNumber, &f.header, 4, buffer.data(), &got, nullptr));
    EXPECT_EQ(1000u, got);
    EXPECT_EQ(0, buffer[1000]);
    ASSERT_TRUE(AbfReadChannel(f.fileNumber, &f.header, 1, 4, buffer.data(), &got, nullptr));
    // The 1000 samples left are shared by two channels, 500 each.
    EXPECT_EQ(500u, got);
}

// A damaged tag section costs the tags, not the recording: the file opens and
// reading the tags fails (or finds none when there is no tag section at all).
TEST(AbfDamagedFileTest, DamagedTagsFailTheirReadNotTheOpen)
{
    const Bases &b = GetBases();
    std::vector<unsigned char> whole = ReadBytes(b.episodic);
    // The tags end the file, so losing 10 bytes cuts the second of the two 64-byte tags. A read of
    // both must then fail as a whole.
    std::vector<unsigned char> cut(whole.begin(), whole.end() - 10);
    std::string truncated = TestPath("truncated_tags.abf");
    WriteBytes(truncated, cut);
    // The first row asks for the last tag that the header declares, so only the file's real size
    // can refuse it; its position, 0x7FFFFFFE times 64, does not fit 32 bits either. "One tag too
    // many" asks for index 2 where the file holds indexes 0 and 1.
    struct Row {
        const char *name;
        std::string path;
        unsigned first, count;
        int error;
    } rows[] = {
        {"huge tag count", PatchedCopy(b.episodic, "tags1.abf", {{ABF_OFF_TAG_COUNT, 'i', 0x7FFFFFFF}}),
         0x7FFFFFFE, 1, ABF_ERROR_READ_TAG},
        {"negative tag count", PatchedCopy(b.episodic, "tags2.abf", {{ABF_OFF_TAG_COUNT, 'i', -1}}), 0, 1,
         ABF_ERROR_READ_TAG},
        {"tag section past the end", PatchedCopy(b.episodic, "tags3.abf", {{ABF_OFF_TAG_BLOCK, 'i', 0x7FFFFF}}),
         0, 1, ABF_ERROR_READ_TAG},
        {"one tag too many", PatchedCopy(b.episodic, "tags4.abf", {{ABF_OFF_TAG_COUNT, 'i', 3}}), 2, 1,
         ABF_ERROR_READ_TAG},
        {"file cut inside the tags", truncated, 0, 2, ABF_ERROR_READ_TAG},
        {"no tag section, huge count",
         PatchedCopy(b.episodic, "tags5.abf", {{ABF_OFF_TAG_BLOCK, 'i', 0}, {ABF_OFF_TAG_COUNT, 'i', 0x7FFFFFFF}}),
         0, 1, ABF_ERROR_NO_TAGS},
    };
    for (const Row &row : rows) {
        OpenedFile f(row.path);
        ASSERT_TRUE(f.ok) << row.name << ": error " << f.error;
        // Room for two tags, the largest count in the rows. A row that asks for more needs a
        // larger array.
        AbfTag tags[2];
        int error = 0;
        EXPECT_FALSE(AbfReadTags(f.fileNumber, &f.header, row.first, tags, row.count, &error)) << row.name;
        EXPECT_EQ(row.error, error) << row.name;
    }
}

// What was checked at opening no longer holds once the file shrinks, so the read itself has to
// notice that it came up short.
TEST(AbfDamagedFileTest, FileShrunkAfterOpeningFailsReads)
{
    AbfGenSpec gen = SmallSpec(ABF_MODE_EPISODIC, false);
    gen.samplesPerSweep = 100000;   // sweeps beyond the raw file's read-ahead
    std::string path = Generate(gen, "shrinking.abf");
    OpenedFile f(path);
    ASSERT_TRUE(f.ok) << f.error;
    std::vector<unsigned char> header(ReadBytes(path));
    // Keeps the header and 50 samples. Sweep 4 starts 600000 samples into the data, far behind the
    // new end.
    header.resize(6144 + 100);
    WriteBytes(path, header);
    int error = 0;
    EXPECT_TRUE(f.Channel(1, 4, &error).empty());
    EXPECT_EQ(ABF_ERROR_READ_DATA, error);
    // The same sweep again through the other channel: a failed read must not leave a buffer behind
    // that later passes for sweep 4.
    EXPECT_TRUE(f.Channel(0, 4, &error).empty());
}

// A caller that changes the header it was given cannot make the layer read
// past its own buffers: sizes come from what was checked at opening.
TEST(AbfDamagedFileTest, AlteredCallerHeaderCannotOverrunBuffers)
{
    OpenedFile f(GetBases().episodic);
    ASSERT_TRUE(f.ok) << f.error;
    // Taken at its word, the altered header would give 0x7FFFFFFF / 16, about 134 million samples
    // a channel. The read must still return the 1000 that follow from the header as it was opened.
    AbfSetI32(&f.header, ABF_OFF_SAMPLES_PER_SWEEP, 0x7FFFFFFF);
    AbfSetI16(&f.header, ABF_OFF_CHANNEL_COUNT, 16);
    for (int i = 0; i < 16; i++)
        AbfSetI16(&f.header, AbfOffSamplingSequence(i), i);
    int error = 0;
    std::vector<int16_t> s = f.Channel(1, 2, &error);
    EXPECT_EQ(1000u, s.size());
    // Channel 9 stands in the altered sampling sequence but was not recorded, so it has to be
    // refused.
    EXPECT_TRUE(f.Channel(9, 2, &error).empty());
    EXPECT_EQ(ABF_ERROR_INVALID_CHANNEL, error);
}

// Recordings whose data end before the header says (a copy that broke off):
// they open, every sweep that lies wholly in the file reads as usual, the
// first one that reaches past the end and all after it fail with 1006, and a
// gap-free recording's last frame ends where the data end.
TEST(AbfCutShortTest, SweepsInTheFileAreReadTheRestFail)
{
    struct Case {
        const char *name;
        int mode;
        double kept;              // sweeps (gap-free: frames) of 5 left in the file
        unsigned readable;        // sweeps that read
        unsigned sweeps;          // sweeps (frames) the open reports
        unsigned firstCut;        // AbfFirstCutSweep
    };
    // Episodic recordings keep their declared five sweeps and report the first incomplete one: 3.5
    // sweeps kept gives 4, exactly 2 kept gives 3. Gap-free frames are laid over the samples that
    // exist, so 3.5 frames give four readable ones and no cut sweep.
    const Case cases[] = {
        {"episodic, cut inside sweep 4", ABF_MODE_EPISODIC, 3.5, 3, 5, 4},
        {"episodic, cut after sweep 2", ABF_MODE_EPISODIC, 2.0, 2, 5, 3},
        {"gap-free, cut inside frame 4", ABF_MODE_GAPFREE, 3.5, 4, 4, 0},
        {"gap-free, cut after frame 3", ABF_MODE_GAPFREE, 3.0, 3, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AbfGenSpec gen = SmallSpec(c.mode, false);
        gen.sweepCount = 5;
        std::string whole = Generate(gen, "whole.abf");
        size_t perChannel, dataAt;   // samples of one channel in a sweep or frame
        {
            // The layout is taken from the intact file's header. The inner scope closes that file
            // before the cut copy is made.
            OpenedFile f(whole);
            ASSERT_TRUE(f.ok);
            // Both branches give 1000: 10000 samples over 2 channels and 5 frames, or 2000 samples
            // a sweep over 2 channels.
            perChannel = c.mode == ABF_MODE_GAPFREE ? (size_t)AbfTotalSampleCount(&f.header) / 2 / 5
                                                    : (size_t)AbfSamplesPerSweep(&f.header) / 2;
            dataAt = (size_t)AbfDataOffset(&f.header);
        }
        size_t keptPerChannel = (size_t)(c.kept * (double)perChannel);
        std::vector<unsigned char> bytes = ReadBytes(whole);
        // Two channels of two bytes each: 3.5 sweeps keep 3500 samples a channel, which is 14000
        // bytes behind the data offset.
        bytes.resize(dataAt + keptPerChannel * 2 * 2);
        WriteBytes(TestPath("cut.abf"), bytes);

        OpenedFile f(TestPath("cut.abf"), 0, (unsigned)perChannel);
        ASSERT_TRUE(f.ok) << f.error;
        EXPECT_EQ(f.sweepCount, c.sweeps);
        // No row expects 99, so a call that reports success without setting its result fails the
        // comparison.
        unsigned firstCut = 99;
        EXPECT_TRUE(AbfFirstCutSweep(f.fileNumber, &firstCut, nullptr));
        EXPECT_EQ(firstCut, c.firstCut);
        for (unsigned sweep = 1; sweep <= c.sweeps; ++sweep) {
            SCOPED_TRACE(sweep);
            int error = 0;
            std::vector<int16_t> samples = f.Channel(1, sweep, &error);
            if (sweep > c.readable) {
                EXPECT_EQ(error, ABF_ERROR_READ_DATA);
                continue;
            }
            EXPECT_EQ(error, 0);
            // Only the last gap-free frame may be short: with 3500 samples kept, 3500 - 3 * 1000
            // leaves 500. With 3000 kept the same sum gives a full frame of 1000.
            size_t expected = sweep < c.sweeps || c.mode != ABF_MODE_GAPFREE
                                  ? perChannel
                                  : keptPerChannel - (c.sweeps - 1) * perChannel;
            EXPECT_EQ(samples.size(), expected);
        }
    }
}

} // namespace
