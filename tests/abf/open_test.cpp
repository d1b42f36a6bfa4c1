// Opening data files: identification, the header forms, the file table, and
// the sweep layouts of every acquisition mode.
#include "abf_support.h"

#include "abf/abf_internal.h"
#include "platform/file.h"

#include <gtest/gtest.h>

namespace {

// A small recording whose samples name their channel: raw = 100 x channel + index mod 100.
double ChannelMark(void *, int channel, unsigned, uint64_t index)
{
    // The remainder keeps the index part below 100, so neighbouring channels cannot share a value:
    // channel 1 runs from 100 to 199 and then starts again at 100.
    return 100.0 * channel + (double)(index % 100);
}

// Every test here builds on this layout: 4 sweeps of 1000 samples per channel, with channel i at
// position i of the sampling sequence. Callers change single fields on the returned copy before
// they pass it to Generate.
AbfGenSpec MarkedSpec(int mode, int channels)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.operationMode = mode;
    gen.channelCount = channels;
    for (int i = 0; i < channels; i++) {
        gen.samplingSequence[i] = i;
        gen.channels[i].trace = ABFGEN_TRACE_CUSTOM;
    }
    gen.customSample = ChannelMark;
    // The trace values are taken as raw sample counts, so tests can compare them directly with the
    // int16_t samples they read back.
    gen.customIsRaw = 1;
    gen.samplesPerSweep = 1000;
    gen.sweepCount = 4;
    // Mode 3, gap-free, is written without a synch array; the other modes get one unless a test
    // clears the field.
    gen.synchArray = mode != 3;
    return gen;
}

// Two channels of 500000 samples make the million. The path is kept in a function static, so the
// file is generated once and then shared by every row of the frame test.
std::string GapFreeMillion()
{
    static std::string path;
    if (path.empty()) {
        AbfGenSpec gen = MarkedSpec(ABF_MODE_GAPFREE, 2);
        gen.samplesPerSweep = 500000;
        gen.sweepCount = 1;
        path = Generate(gen, "gapfree_million.abf");
    }
    return path;
}

TEST(AbfOpenTest, GapFreeFrames)
{
    // Frames are counted per channel and rounded up. With the default, 500000 / 4096 gives 122
    // full frames and 500000 - 122 * 4096 = 288 samples in frame 123. When 1000 is asked, the
    // division is exact and the last frame is a full one. A request of 200000 comes back as
    // 103224, the same as asking for that value directly.
    struct Row {
        unsigned asked, frame, sweeps, lastFrame;
    } rows[] = {
        {0, 4096, 123, 288},
        {200000, 103224, 5, 500000 - 4 * 103224},
        {ABF_FRAME_WHOLE, 500000, 1, 500000},
        {1000, 1000, 500, 1000},
        {103224, 103224, 5, 500000 - 4 * 103224},
    };
    for (const Row &row : rows) {
        OpenedFile f(GapFreeMillion(), 0, row.asked);
        ASSERT_TRUE(f.ok) << row.asked << " error " << f.error;
        EXPECT_EQ(row.frame, f.maxSamples) << row.asked;
        EXPECT_EQ(row.sweeps, f.sweepCount) << row.asked;
        EXPECT_EQ((int32_t)row.sweeps, AbfSweepCount(&f.header)) << row.asked;
        // The header counts a sweep over both channels, while maxSamples counts one channel, hence
        // the factor of 2.
        EXPECT_EQ((int32_t)(2 * row.frame), AbfSamplesPerSweep(&f.header)) << row.asked;
        int error = 0;
        std::vector<int16_t> last = f.Channel(1, row.sweeps, &error);
        EXPECT_EQ(row.lastFrame, last.size()) << row.asked << " error " << error;
        AbfSynchEntry entry = f.Entry(row.sweeps);
        EXPECT_EQ(2 * row.lastFrame, entry.length) << row.asked;
        // Entry lengths are multiplexed samples but offsets are bytes: 2 channels of 2 bytes make
        // 4 per frame position. For 4096-sample frames, sweep 123 starts at 122 * 4096 * 4 =
        // 1998848.
        EXPECT_EQ((row.sweeps - 1) * row.frame * 4, entry.offset) << row.asked;
    }
}

TEST(AbfOpenTest, VariableLengthEventsAreMergedIntoRunsAndCut)
{
    AbfGenSpec gen = MarkedSpec(ABF_MODE_VARLEN_EVENTS, 1);
    // The first sweep ends at 1000, exactly where the second starts, so the two join into one run
    // of 2000. The third starts at 5000, after a gap, and stays on its own.
    AbfGenSweep sweeps[] = {{0, 1000}, {1000, 1000}, {5000, 1000}};
    gen.sweepList = sweeps;
    gen.sweepListCount = 3;
    // With no time unit the starts count samples, the same measure as the lengths, so start plus
    // length can be compared with the next start.
    gen.synchTimeUnitUs = 0.0f;
    std::string path = Generate(gen, "mode1_runs.abf");
    {
        OpenedFile f(path);
        ASSERT_TRUE(f.ok) << f.error;
        // With no frame asked for, the limit is all 3000 samples of the recording, more than the
        // longest run of 2000.
        EXPECT_EQ(3000u, f.maxSamples);
        ASSERT_EQ(2u, f.sweepCount);
        AbfSynchEntry a = f.Entry(1), b = f.Entry(2);
        EXPECT_EQ(0u, a.start);
        EXPECT_EQ(2000u, a.length);
        EXPECT_EQ(0u, a.offset);
        EXPECT_EQ(5000u, b.start);
        EXPECT_EQ(1000u, b.length);
        // The gap in time takes no room in the data: the second run follows 2000 samples of 2
        // bytes, at byte 4000, although it starts at sample 5000.
        EXPECT_EQ(4000u, b.offset);
        std::vector<int16_t> second = f.Channel(0, 2);
        ASSERT_EQ(1000u, second.size());
        EXPECT_EQ(0, second[0]);   // the third written sweep starts its own count
    }
    // A frame shorter than a run cuts it; each piece starts where the last ended.
    OpenedFile cut(path, 0, 600);
    ASSERT_TRUE(cut.ok) << cut.error;
    ASSERT_EQ(6u, cut.sweepCount);
    // The run of 2000 gives 600 + 600 + 600 + 200 and the run of 1000 gives 600 + 400. Cutting
    // begins afresh at each run, so the short fourth piece is not filled up from the second run:
    // its data ends at byte 3600 + 200 * 2 = 4000, where piece five begins.
    uint32_t starts[] = {0, 600, 1200, 1800, 5000, 5600};
    uint32_t lengths[] = {600, 600, 600, 200, 600, 400};
    uint32_t offsets[] = {0, 1200, 2400, 3600, 4000, 5200};
    for (unsigned n = 1; n <= 6; n++) {
        AbfSynchEntry e = cut.Entry(n);
        EXPECT_EQ(starts[n - 1], e.start) << "sweep " << n;
        EXPECT_EQ(lengths[n - 1], e.length) << "sweep " << n;
        EXPECT_EQ(offsets[n - 1], e.offset) << "sweep " << n;
    }
}

TEST(AbfOpenTest, OverlappingFixedLengthSweepsAreShortenedUnlessKept)
{
    AbfGenSpec gen = MarkedSpec(ABF_MODE_FIXLEN_EVENTS, 1);
    // The second sweep begins at 400, inside the first, which would last until 1000. The third is
    // clear of both.
    AbfGenSweep sweeps[] = {{0, 1000}, {400, 1000}, {5000, 1000}};
    gen.sweepList = sweeps;
    gen.sweepListCount = 3;
    std::string path = Generate(gen, "mode2_overlap.abf");
    OpenedFile shortened(path);
    ASSERT_TRUE(shortened.ok) << shortened.error;
    EXPECT_EQ(400u, shortened.Entry(1).length);
    EXPECT_EQ(1000u, shortened.Entry(2).length);
    // Shortening changes the length only. The second sweep's data still lies behind all 1000
    // stored samples of the first, at byte 2000, not at byte 800.
    EXPECT_EQ(2000u, shortened.Entry(2).offset);
    EXPECT_EQ(400u, shortened.Channel(0, 1).size());
    OpenedFile kept(path, ABF_OPEN_KEEP_OVERLAPS);
    ASSERT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(1000u, kept.Entry(1).length);
    EXPECT_EQ(400u, kept.Entry(2).start);
}

TEST(AbfOpenTest, UnavailableStartsAreAcceptedAnywhereInFixedLengthEvents)
{
    const uint32_t none = ABF_START_UNAVAILABLE;
    // The unavailable start appears in the first, a middle and the last place, and finally in
    // every sweep, so that no layout depends on a usable neighbour.
    AbfGenSweep layouts[][4] = {
        {{none, 0}, {2000, 0}, {4000, 0}, {6000, 0}},
        {{0, 0}, {none, 0}, {4000, 0}, {6000, 0}},
        {{0, 0}, {2000, 0}, {4000, 0}, {none, 0}},
        {{none, 0}, {none, 0}, {none, 0}, {none, 0}},
    };
    int row = 0;
    for (auto &layout : layouts) {
        AbfGenSpec gen = MarkedSpec(ABF_MODE_FIXLEN_EVENTS, 1);
        gen.sweepList = layout;
        gen.sweepListCount = 4;
        OpenedFile f(Generate(gen, "unavailable" + std::to_string(row) + ".abf"));
        ASSERT_TRUE(f.ok) << "layout " << row << " error " << f.error;
        EXPECT_EQ(4u, f.sweepCount) << "layout " << row;
        for (unsigned n = 1; n <= 4; n++) {
            unsigned start = 0;
            ASSERT_TRUE(AbfGetSweepStartSample(f.fileNumber, &f.header, n, &start, nullptr));
            // The start sample is handed back as stored, so callers receive the
            // ABF_START_UNAVAILABLE marker itself and must test for it before doing arithmetic.
            EXPECT_EQ(layout[n - 1].start, start) << "layout " << row << " sweep " << n;
            // Beginning at -1 shows that the 0.0 expected for an unavailable start was really
            // written by the call.
            double ms = -1;
            ASSERT_TRUE(AbfGetSweepStartTime(f.fileNumber, &f.header, 0, n, &ms, nullptr));
            if (start == none) {
                EXPECT_EQ(0.0, ms) << "layout " << row << " sweep " << n;
            }
        }
        row++;
    }
}

TEST(AbfOpenTest, EpisodicWithoutSynchArrayUsesArithmetic)
{
    AbfGenSpec gen = MarkedSpec(ABF_MODE_EPISODIC, 2);
    gen.synchArray = 0;
    OpenedFile f(Generate(gen, "episodic_nosynch.abf"));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(4u, f.sweepCount);
    EXPECT_EQ(1000u, f.maxSamples);
    // Each sweep follows directly on the last. Starts count multiplexed samples and offsets count
    // bytes, so sweep 3 starts at sample 4000 and byte 8000.
    for (unsigned n = 1; n <= 4; n++) {
        AbfSynchEntry e = f.Entry(n);
        EXPECT_EQ(2000u, e.length);
        EXPECT_EQ((n - 1) * 2000u * 2, e.offset);
        EXPECT_EQ((n - 1) * 2000u, e.start);
    }
    std::vector<int16_t> s = f.Channel(1, 3);
    ASSERT_EQ(1000u, s.size());
    EXPECT_EQ(100, s[0]);
    EXPECT_EQ(199, s[99]);
}

TEST(AbfOpenTest, HeaderFormsAndVersions)
{
    struct Row {
        float version;
        float fileVersionOut;
    } rows[] = {{1.3f, 1.3f}, {1.5f, 1.5f}, {1.65f, 1.65f}, {1.8f, 1.8f}, {1.83f, 1.83f}};
    for (const Row &row : rows) {
        AbfGenSpec gen = MarkedSpec(ABF_MODE_EPISODIC, 1);
        gen.fileVersion = row.version;
        // The stimulus is put on DAC 1, not DAC 0, so a conversion that ignored the DAC number
        // would show up in the checks below.
        gen.stimulusDac = 1;
        gen.waveformEnabled = 1;
        gen.epochs[0] = AbfGenEpoch{1, 20.0f, 5.0f, 300, 10};
        OpenedFile f(Generate(gen, "version.abf"));
        ASSERT_TRUE(f.ok) << row.version << " error " << f.error;
        EXPECT_FLOAT_EQ(row.fileVersionOut, AbfFileVersion(&f.header)) << row.version;
        // The caller's header has one form, 1.65 and 6144 bytes, whatever the file's own version;
        // only AbfFileVersion still tells them apart.
        EXPECT_FLOAT_EQ(1.65f, AbfHeaderVersion(&f.header)) << row.version;
        EXPECT_EQ(6144, AbfHeaderLength(&f.header)) << row.version;
        // The stimulus arrives at DAC 1's places whichever form the file used.
        EXPECT_EQ(1, AbfEpochType(&f.header, 1, 0)) << row.version;
        EXPECT_EQ(300, AbfEpochInitDuration(&f.header, 1, 0)) << row.version;
        EXPECT_EQ(10, AbfEpochDurationInc(&f.header, 1, 0)) << row.version;
        EXPECT_FLOAT_EQ(20.0f, AbfEpochInitLevel(&f.header, 1, 0)) << row.version;
        // DAC 0 must stay empty: the epoch is to be moved to DAC 1, not copied to both.
        EXPECT_EQ(0, AbfEpochType(&f.header, 0, 0)) << row.version;
    }
}

TEST(AbfOpenTest, OldFormCallerBufferGetsTheOldForm)
{
    AbfGenSpec gen = MarkedSpec(ABF_MODE_EPISODIC, 1);
    gen.waveformEnabled = 1;
    gen.epochs[0] = AbfGenEpoch{1, 20.0f, 5.0f, 300, 10};
    std::string path = Generate(gen, "oldform.abf");
    AbfHeader h;
    AbfInitializeHeader(&h);
    // The version and length already in the buffer when the open is called select the form it is
    // filled in, so they must be set after AbfInitializeHeader and before AbfOpenForRead.
    AbfSetF32(&h, ABF_OFF_HEADER_VERSION, 1.5f);
    AbfSetI32(&h, ABF_OFF_HEADER_LENGTH, 2048);
    int fn = -1, error = 0;
    unsigned maxSamples = 0, sweeps = 0;
    ASSERT_TRUE(AbfOpenForRead(path.c_str(), &fn, 0, &h, &maxSamples, &sweeps, &error)) << error;
    EXPECT_EQ(2048, AbfHeaderLength(&h));
    EXPECT_FLOAT_EQ(1.5f, AbfFileVersion(&h));
    // Read by its raw offset, because this is where the old layout keeps the first epoch's initial
    // duration of 300.
    EXPECT_EQ(300, AbfGetI16(&h, 1544));
    EXPECT_EQ(4, AbfSweepCount(&h));
    AbfClose(fn, nullptr);
}

TEST(AbfOpenTest, SynchCountWithoutBlockMeansNoSynchArray)
{
    AbfGenSpec gen = MarkedSpec(ABF_MODE_EPISODIC, 1);
    gen.synchArray = 0;
    // The header claims 100 synch entries although no array was written. The open must reset the
    // count to 0 and work out the 4 sweeps by arithmetic.
    gen.patches[0] = AbfGenPatch{ABF_OFF_SYNCH_COUNT, 'i', 100};
    gen.patchCount = 1;
    OpenedFile f(Generate(gen, "synch_without_block.abf"));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(0, AbfSynchCount(&f.header));
    EXPECT_EQ(4u, f.sweepCount);
}

TEST(AbfOpenTest, HeaderOnlyOpenHasNoSweeps)
{
    AbfGenSpec gen = MarkedSpec(ABF_MODE_EPISODIC, 1);
    OpenedFile f(Generate(gen, "header_only.abf"), ABF_OPEN_HEADER_ONLY);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(ABF_MODE_EPISODIC, AbfOperationMode(&f.header));
    int error = 0;
    // The sweep count is zero after such an open, so even sweep 1 is out of range.
    EXPECT_TRUE(f.Channel(0, 1, &error).empty());
    EXPECT_EQ(ABF_ERROR_EPISODE_RANGE, error);
}

TEST(AbfOpenTest, RefusedFiles)
{
    std::string valid = Generate(MarkedSpec(ABF_MODE_EPISODIC, 1), "refusal_base.abf");
    std::vector<unsigned char> bytes = ReadBytes(valid);
    struct Row {
        const char *name;
        std::vector<unsigned char> content;
        bool restOfValidFile;
        int error;
    } rows[] = {
        {"reversed signature", {' ', 'F', 'B', 'A'}, true, ABF_ERROR_UNKNOWN_FILE_TYPE},
        {"ABF 2 signature on a 1.x body", {'A', 'B', 'F', '2'}, true, ABF_ERROR_INVALID_PARAMETERS},
        {"text data file", {'A', 'T', 'F', ' ', '1', '.', '0'}, true, ABF_ERROR_UNKNOWN_FILE_TYPE},
        {"empty", {}, false, ABF_ERROR_UNKNOWN_FILE_TYPE},
        {"signature only", {'A', 'B', 'F', ' '}, false, ABF_ERROR_UNKNOWN_FILE_TYPE},
    };
    for (Row &row : rows) {
        std::vector<unsigned char> content = row.content;
        // The row's bytes replace the start of the valid file and the rest follows from the same
        // offset, so the total length is unchanged and only the leading bytes can cause the
        // refusal.
        if (row.restOfValidFile)
            content.insert(content.end(), bytes.begin() + (long)content.size(), bytes.end());
        std::string path = TestPath("refused.abf");
        WriteBytes(path, content);
        OpenedFile f(path);
        EXPECT_FALSE(f.ok) << row.name;
        EXPECT_EQ(row.error, f.error) << row.name;
        EXPECT_EQ(-1, f.fileNumber) << row.name;
    }
    struct VersionRow {
        float version;
        int error;
    } versions[] = {{2.0f, ABF_ERROR_INVALID_PARAMETERS}, {2.5f, ABF_ERROR_INVALID_PARAMETERS},
                    {0.99f, ABF_ERROR_INVALID_PARAMETERS}, {0.0f / 0.0f, ABF_ERROR_INVALID_PARAMETERS}};
    // The version is a float at byte 4. The NaN row matters because every ordered comparison with
    // NaN is false, so a check that only looks for values too low or too high would let it pass.
    for (const VersionRow &row : versions) {
        OpenedFile f(PatchedCopy(valid, "version_refused.abf", {{4, 'f', row.version}}));
        EXPECT_FALSE(f.ok) << row.version;
        EXPECT_EQ(row.error, f.error) << row.version;
    }
    OpenedFile missing(TestPath("no_such_file.abf"));
    EXPECT_EQ(ABF_ERROR_OPEN_FILE, missing.error);
    OpenedFile folder(TestPath(""));
    EXPECT_EQ(ABF_ERROR_OPEN_FILE, folder.error);
}

TEST(AbfFileTableTest, SixtyFiveFilesAndBadNumbers)
{
    std::string path = Generate(MarkedSpec(ABF_MODE_EPISODIC, 1), "table.abf");
    // The loop below expects numbers from 0 upwards in order, which needs an empty file table.
    AbfInitialize(nullptr);
    int numbers[ABF_MAX_FILES];
    AbfHeader h;
    for (int i = 0; i < ABF_MAX_FILES; i++) {
        AbfInitializeHeader(&h);
        int error = 0;
        ASSERT_TRUE(AbfOpenForRead(path.c_str(), &numbers[i], 0, &h, nullptr, nullptr, &error))
            << "file " << i << " error " << error;
        EXPECT_EQ(i, numbers[i]);
    }
    // A value that is neither a free slot nor -1 shows that the refused open overwrites the
    // caller's number.
    int extra = 7, error = 0;
    AbfInitializeHeader(&h);
    EXPECT_FALSE(AbfOpenForRead(path.c_str(), &extra, 0, &h, nullptr, nullptr, &error));
    EXPECT_EQ(ABF_ERROR_TOO_MANY_FILES, error);
    EXPECT_EQ(-1, extra);
    std::vector<int16_t> samples(1000);
    EXPECT_TRUE(AbfReadChannel(numbers[63], &h, 0, 4, samples.data(), nullptr, &error)) << error;
    for (int i = 0; i < ABF_MAX_FILES; i++)
        EXPECT_TRUE(AbfClose(numbers[i], &error));
    // -1 and 64 lie outside the table, while 0 and 5 were valid until the loop above closed them,
    // so closing twice is an error as well.
    for (int bad : {-1, 64, 0, 5}) {
        error = 0;
        EXPECT_FALSE(AbfClose(bad, &error)) << bad;
        EXPECT_EQ(ABF_ERROR_BAD_FILE_INDEX, error) << bad;
    }
    EXPECT_FALSE(AbfReadChannel(70, &h, 0, 1, samples.data(), nullptr, &error));
    EXPECT_EQ(ABF_ERROR_BAD_FILE_INDEX, error);
}

TEST(AbfFileTableTest, ClosingLeavesNoFileOrTemporaryFileOpen)
{
    AbfGenSpec many = MarkedSpec(ABF_MODE_FIXLEN_EVENTS, 2);
    // One sweep more than the window holds, which makes the sweep table spill into a temporary
    // file.
    many.sweepCount = ABF_SYNCH_WINDOW + 1;
    struct Row {
        std::string path;
        int files;   // the data file, and its sweep table once that outgrows memory
    } rows[] = {{Generate(MarkedSpec(ABF_MODE_FIXLEN_EVENTS, 2), "leak.abf"), 1},
                {Generate(many, "leak_many.abf"), 2}};
    // Counted after both recordings have been generated, so only descriptors from opening them can
    // change the number.
    int before = OpenDescriptorCount();
    for (const Row &row : rows) {
        {
            // The inner block ends the life of f, which must close both files before the count is
            // taken again.
            OpenedFile f(row.path);
            ASSERT_TRUE(f.ok) << f.error;
            EXPECT_EQ(before + row.files, OpenDescriptorCount()) << row.path;
            EXPECT_EQ(2u * 1000, f.Channel(1, 2).size() * 2);
        }
        EXPECT_EQ(before, OpenDescriptorCount()) << row.path;
    }
}

TEST(AbfFileTableTest, OperatingSystemFailuresWhileOpening)
{
    // More sweeps than the sweep table keeps in memory: it needs its temporary file.
    AbfGenSpec gen = MarkedSpec(ABF_MODE_EPISODIC, 1);
    gen.sweepCount = ABF_SYNCH_WINDOW + 1;
    // Generated before any fault is installed, because the faults count opens and reads by
    // position and the generator's own would shift them.
    std::string path = Generate(gen, "faults.abf");
    // In opening order, the first open is the data file and the second is the sweep table's
    // temporary file, so nth chooses which one fails. The same first open maps to different errors
    // depending on the system's reason.
    struct Row {
        const char *name;
        PfFaultKind kind;
        int nth;
        int osError;
        int error;
    } rows[] = {
        {"no handles left", PF_FAULT_OPEN, 1, PF_ERROR_TOO_MANY_OPEN, ABF_ERROR_NO_HANDLES},
        {"access denied", PF_FAULT_OPEN, 1, PF_ERROR_ACCESS, ABF_ERROR_OPEN_FILE},
        {"no temporary file", PF_FAULT_OPEN, 2, PF_ERROR_DISK_FULL, ABF_ERROR_TEMP_FILE},
        {"first bytes unreadable", PF_FAULT_READ, 1, PF_ERROR_GENERIC, ABF_ERROR_UNKNOWN_FILE_TYPE},
    };
    for (const Row &row : rows) {
        PfFaultInstall(row.kind, row.nth, row.osError);
        OpenedFile f(path);
        EXPECT_FALSE(f.ok) << row.name;
        EXPECT_EQ(row.error, f.error) << row.name;
        // The temporary file row fails with the data file already open, so this checks that the
        // failed open releases it too.
        EXPECT_EQ(0, PfFaultOpenHandles()) << row.name;
        // The checks above are EXPECT, not ASSERT, so a failing row still reaches this call and
        // its fault does not carry over into later tests.
        PfFaultRemove();
    }
}

} // namespace
