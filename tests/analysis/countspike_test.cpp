#include "analysis/countspike.h"

#include "abf/abf.h"
#include "analysis/detect.h"
#include "analysis/output_file.h"
#include "analysis/review.h"
#include "platform/draw.h"
#include "platform/worker.h"
#include "countspike_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace countspike_test;

namespace {

// Every recording of these tests, however small, has its rows written by a
// thread of their own, as a long one has: the row writer's ways are what
// they test.
const int gRowWriterForEveryFile = (CountspikeRowWriterForEveryFile(1), 1);

// 62.5 us a sample keeps every sample time exact in binary, so an onset can
// sit exactly on a sample.
constexpr float INTERVAL_US = 62.5f;

// An episodic recording named like the lab's files: sweeps of 4000 samples per
// channel, epochs A (0 pA), B (100 pA + 50 pA a sweep) and C (0 pA) on DAC 0.
// The holding period is 4000 x channels / 64 samples of all channels.
AbfGenSpec EpisodicSpec(int channelCount = 1, const int *sequence = nullptr)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.sampleIntervalUs = INTERVAL_US;
    gen.samplesPerSweep = 4000;
    gen.sweepCount = 4;
    gen.channelCount = channelCount;
    for (int i = 0; i < channelCount; ++i)
        gen.samplingSequence[i] = sequence ? sequence[i] : i;
    gen.waveformEnabled = 1;
    gen.stimulusDac = 0;
    gen.holdingCurrentPa = 0;
    gen.rateHzPerPa = 0.5;
    gen.epochs[0] = {1, 0.0f, 0.0f, 500, 0};
    gen.epochs[1] = {1, 100.0f, 50.0f, 3000, 0};
    gen.epochs[2] = {1, 0.0f, 0.0f, 300, 0};
    return gen;
}

SpikeParams Defaults()
{
    SpikeParams p;
    SpikeParamsSetDefaults(&p);
    return p;
}

struct Outcome {
    int result;
    std::string log;
};

Outcome Analyse(const SpikeParams &p, const std::string &path, const char *outputFolder = nullptr)
{
    ScriptedUi ui;
    ProgressInfo progress;
    ProgressInfoSetDefaults(&progress);
    int result = Countspike(&p, path.c_str(), outputFolder, &progress);
    return {result, ui.Log()};
}

// The value of row `sweep` (1-based) in column `column` of a tab-separated
// summary file whose first three lines are headers.
std::string SummaryCell(const std::string &text, int sweep, int column)
{
    size_t line = 0;
    for (int i = 0; i < 2 + sweep; ++i)
        line = text.find('\n', line) + 1;
    std::string row = text.substr(line, text.find('\n', line) - line);
    for (int i = 0; i < column; ++i)
        row = row.substr(row.find('\t') + 1);
    return row.substr(0, row.find('\t'));
}

TEST(Countspike, ChannelListAndPerChannelLetters)
{
    struct Case {
        const char *name;
        int channelCount;
        int sequence[2];
        int first, last;
        std::vector<std::string> files;
        const char *channelNames;
    };
    const Case cases[] = {
        {"channels 0 and 2 of 0..15", 2, {0, 2}, 0, 15,
         {"99318001.abf", "99318V01.prn", "A9318X01.prn", "C9318X01.prn"}, "\"IN 0\"\t\"IN 2\""},
        {"range 2..15 leaves channel 0 out", 2, {0, 2}, 2, 15,
         {"99318001.abf", "99318V01.prn", "99318X01.prn"}, "\t\"IN 2\"\r\n"},
        {"one channel outside the range", 1, {3, 0}, 0, 1,
         {"99318001.abf", "99318V01.prn", "99318X01.prn"}, "\t\"IN 3\"\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string path = folder.File("99318001.abf");
        WriteRecording(EpisodicSpec(c.channelCount, c.sequence), path);
        SpikeParams p = Defaults();
        p.firstChannel = c.first;
        p.lastChannel = c.last;

        Outcome outcome = Analyse(p, path);

        EXPECT_EQ(outcome.result, 1) << outcome.log;
        EXPECT_EQ(FileNames(folder.Path()), c.files);
        EXPECT_NE(ReadFile(folder.File("99318V01.prn")).find(c.channelNames), std::string::npos);
        EXPECT_EQ(outcome.log.find("box|"), std::string::npos) << outcome.log;
    }
}

TEST(Countspike, RefusedFilesCloseEverything)
{
    struct Case {
        const char *name;
        bool floatSamples;
        bool exists;
        const char *box;
    };
    const Case cases[] = {
        {"floating-point samples", true, true,
         "box|Error|This file is a Floating Point ABF,\n and cannot be read by Queldo|48\n"},
        {"missing file", false, false, "box|Error|Error opening file\n|48\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string path = folder.File("refused.abf");
        AbfGenSpec gen = EpisodicSpec();
        gen.sampleFormat = c.floatSamples ? 1 : 0;
        if (c.exists)
            WriteRecording(gen, path);
        PfFaultInstall(PF_FAULT_NONE, 0, 0);

        Outcome outcome = Analyse(Defaults(), path);

        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.log, c.box);
        EXPECT_EQ(PfFaultOpenHandles(), 0);
        PfFaultRemove();
        EXPECT_EQ(FileNames(folder.Path()).size(), c.exists ? 1u : 0u);
    }
}

// An output name that does not fit is refused, never cut to another name.
TEST(Countspike, OutputNameTooLongIsRefused)
{
    ScratchFolder folder;
    std::string path = folder.File("99318001.abf");
    WriteRecording(EpisodicSpec(), path);
    std::string longFolder = folder.Path() + "/" + std::string(OUTPUT_PATH_MAX - 6 - folder.Path().size(), 'o');
    ASSERT_TRUE(CountspikeOutputFolderFits(longFolder.c_str()));
    PfFaultInstall(PF_FAULT_NONE, 0, 0);

    Outcome outcome = Analyse(Defaults(), path, longFolder.c_str());

    EXPECT_EQ(PfFaultOpenHandles(), 0);
    PfFaultRemove();
    EXPECT_TRUE(CountspikeOutputFolderFits(nullptr));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.log.rfind("box|Error|Error! Could not open the file " + longFolder, 0), 0u)
        << outcome.log;
    EXPECT_EQ(FileNames(folder.Path()), std::vector<std::string>{"99318001.abf"});
    EXPECT_FALSE(CountspikeOutputFolderFits(std::string(OUTPUT_PATH_MAX + 10, 'o').c_str()));
}

// A name without a three-character extension keeps every character, and an
// output that would name the recording itself is refused: the data survive.
TEST(Countspike, DataFileNamesThatTheExtensionRuleWouldHarm)
{
    struct Case {
        const char *dataName;
        int result;
        std::vector<std::string> files;
        const char *box;   // "" = none
    };
    const Case cases[] = {
        {"recording", 1, {"recordVng.prn", "recordXng.prn", "recording"}, ""},
        {"99318001.abf", 1, {"99318001.abf", "99318V01.prn", "99318X01.prn"}, ""},
        {"99318V01.prn", 0, {"99318V01.prn"}, "box|Error|Error! Could not open the file "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dataName);
        ScratchFolder folder;
        std::string path = folder.File(c.dataName);
        WriteRecording(EpisodicSpec(), path);
        std::string before = ReadFile(path);

        Outcome outcome = Analyse(Defaults(), path);

        EXPECT_EQ(outcome.result, c.result) << outcome.log;
        EXPECT_EQ(ReadFile(path), before);
        EXPECT_EQ(FileNames(folder.Path()), c.files);
        if (c.box[0] == '\0')
            EXPECT_EQ(outcome.log.find("box|"), std::string::npos) << outcome.log;
        else
            EXPECT_EQ(outcome.log.rfind(c.box + path, 0), 0u) << outcome.log;
    }
}

TEST(Countspike, FileWithoutTagsHasEmptyTagFields)
{
    struct Case {
        const char *name;
        bool tagCountWithoutSection;
    };
    for (const Case &c : {Case{"no tags", false}, Case{"tag count 2, tag block 0", true}}) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string path = folder.File("99318001.abf");
        AbfGenSpec gen = EpisodicSpec();
        if (c.tagCountWithoutSection)
            gen.patches[gen.patchCount++] = {48, 'i', 2};
        WriteRecording(gen, path);
        SpikeParams p = Defaults();
        p.tagfileOutput = 'Y';

        Outcome outcome = Analyse(p, path);

        EXPECT_EQ(outcome.result, 1) << outcome.log;
        std::string m = ReadFile(folder.File("99318M01.prn"));
        EXPECT_EQ(CountLines(m, ",,,"), 4) << m;
    }
}

// Tags are read a chunk at a time as the sweeps and the ratemeter need them:
// sweeps far past the first chunk still get the tag of their number, and the
// ratemeter has a group for every tag.
TEST(Countspike, TagsBeyondTheFirstChunkReachTheirSweeps)
{
    constexpr int COUNT = 2500;
    ScratchFolder folder;
    std::string path = folder.File("99318001.abf");
    AbfGenSpec gen = EpisodicSpec();
    gen.samplesPerSweep = 64;
    gen.sweepCount = COUNT;
    gen.waveformEnabled = 0;
    std::vector<AbfGenTag> tags(COUNT);
    for (int i = 0; i < COUNT; ++i) {
        tags[i].time = i * 64;
        snprintf(tags[i].comment, sizeof tags[i].comment, "t%d", i + 1);
    }
    gen.tags = tags.data();
    gen.tagCount = COUNT;
    WriteRecording(gen, path);
    SpikeParams p = Defaults();
    p.tagfileOutput = 'Y';
    p.ratemeterOutput = 'Y';

    Outcome outcome = Analyse(p, path);

    ASSERT_EQ(outcome.result, 1) << outcome.log;
    std::string m = ReadFile(folder.File("99318M01.prn"));
    for (int sweep : {1, 1024, 1025, 2049, COUNT}) {
        std::string row = "\r\n" + std::to_string(sweep) + ",";
        size_t at = m.find(row);
        ASSERT_NE(at, std::string::npos) << sweep;
        EXPECT_NE(m.substr(at, m.find('\n', at + 2) - at).find(",\"t" + std::to_string(sweep) + "\","),
                  std::string::npos)
            << m.substr(at, 60);
    }
    std::string n = ReadFile(folder.File("99318N01.prn"));
    EXPECT_EQ(CountLines(n, "\"t"), COUNT + 1);   // and the heading "total duration"
    EXPECT_NE(n.find("\"t2500\","), std::string::npos);
}

TEST(Countspike, StimulusLevelOfTheEpochHoldingTheOnset)
{
    // Holding 4000 x channels / 64 samples of all channels: per channel, A is
    // 62..561 and B 562..3561 with one or two channels.
    const double sampleMs = INTERVAL_US / 1000.0;
    struct Case {
        const char *name;
        int channelCount;
        int sequence[2];
        char epoch;
        double onsetMs;
        const char *levelSweep1, *levelSweep3;
    };
    const Case cases[] = {
        {"onset inside B", 1, {0, 0}, 'N', 563 * sampleMs, "100", "200"},
        {"onset on B's first sample is not inside it", 1, {0, 0}, 'N', 562 * sampleMs, "0", "0"},
        {"onset in no epoch", 1, {0, 0}, 'N', 3990 * sampleMs, "0", "0"},
        {"onset searched on the first channel when DAC 0's is not sampled", 2, {1, 2}, 'N',
         300 * sampleMs, "0", "0"},
        {"the same channels with the onset inside B", 2, {1, 2}, 'N', 1000 * sampleMs, "100", "200"},
        {"epoch B chosen", 1, {0, 0}, 'B', 0.0, "100", "200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string path = folder.File("99318001.abf");
        WriteRecording(EpisodicSpec(c.channelCount, c.sequence), path);
        SpikeParams p = Defaults();
        p.stimuliOutput = 'Y';
        p.stimulusEpoch = c.epoch;
        p.countOnsetMs = (float)(c.onsetMs * c.channelCount);

        Outcome outcome = Analyse(p, path);

        ASSERT_EQ(outcome.result, 1) << outcome.log;
        std::string v = ReadFile(folder.File("99318V01.prn"));
        EXPECT_EQ(SummaryCell(v, 1, 1), c.levelSweep1) << v;
        EXPECT_EQ(SummaryCell(v, 3, 1), c.levelSweep3) << v;
    }
}

// The stimulus comes from the output whose epochs play: the second one when
// its waveform is enabled, unless it is empty while the first one plays.
TEST(Countspike, StimulusOutputOfBothWaveforms)
{
    constexpr unsigned DAC1_ENABLE = 2298, DAC1_SOURCE = 2302, DAC0_ENABLE = 2296;
    constexpr unsigned DAC1_B_TYPE = 2308 + 20 + 2, DAC1_B_LEVEL = 2348 + 40 + 4,
                       DAC1_B_STEP = 2428 + 40 + 4, DAC1_B_LENGTH = 2508 + 40 + 4;
    struct Case {
        const char *name;
        bool dac1Enabled, dac1Epoch, dac0Enabled;
        const char *levelSweep1, *levelSweep3;
    };
    const Case cases[] = {
        {"only the first output", false, false, true, "100", "200"},
        {"second enabled and empty: the first one's steps", true, false, true, "100", "200"},
        {"second enabled with an epoch", true, true, true, "7", "9"},
        {"second enabled and empty, first disabled", true, false, false, "0", "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string path = folder.File("99318001.abf");
        AbfGenSpec gen = EpisodicSpec();
        if (c.dac1Enabled) {
            gen.patches[gen.patchCount++] = {DAC1_ENABLE, 's', 1};
            gen.patches[gen.patchCount++] = {DAC1_SOURCE, 's', 1};
        }
        if (c.dac1Epoch) {
            gen.patches[gen.patchCount++] = {DAC1_B_TYPE, 's', 1};
            gen.patches[gen.patchCount++] = {DAC1_B_LEVEL, 'f', 7};
            gen.patches[gen.patchCount++] = {DAC1_B_STEP, 'f', 1};
            gen.patches[gen.patchCount++] = {DAC1_B_LENGTH, 'i', 3000};
        }
        if (!c.dac0Enabled)
            gen.patches[gen.patchCount++] = {DAC0_ENABLE, 's', 0};
        WriteRecording(gen, path);
        SpikeParams p = Defaults();
        p.stimuliOutput = 'Y';
        p.stimulusEpoch = 'B';

        Outcome outcome = Analyse(p, path);

        ASSERT_EQ(outcome.result, 1) << outcome.log;
        std::string v = ReadFile(folder.File("99318V01.prn"));
        EXPECT_EQ(SummaryCell(v, 1, 1), c.levelSweep1) << v;
        EXPECT_EQ(SummaryCell(v, 3, 1), c.levelSweep3) << v;
    }
}

// Noise sweeps 1..10 of a file with 4 sweeps: the estimate fails on sweep 5;
// after its box and Countspike's own the file fails and writes no output.
TEST(Countspike, FailedNoiseEstimateFailsTheFile)
{
    ScratchFolder folder;
    std::string path = folder.File("99318001.abf");
    WriteRecording(EpisodicSpec(), path);
    SpikeParams p = Defaults();
    p.detectionMethod = 'R';

    Outcome outcome = Analyse(p, path);

    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.log, "box|Error|Error reading episode 5 from channel 0\n|48\n"
                           "box|Error|error computing threshold for channel 0, name = IN 0\n|48\n");
    EXPECT_EQ(FileNames(folder.Path()), std::vector<std::string>{"99318001.abf"});
}

// A recording whose data end inside sweep 4 of 5 (a copy that broke off) is
// analysed up to sweep 4, the first not wholly in the file: its box and its
// row without counts. Sweep 5 gets no row (the file's note says it has no
// counts), since a damaged header may claim hundreds of millions of sweeps
// and each would cost a row. A gap-free one cut inside a frame ends with that
// frame's part.
TEST(Countspike, CutShortRecordingsAreAnalysedAsFarAsTheyGo)
{
    struct Case {
        const char *name;
        int gapFree;
        const char *boxes;
        int rows;
        const char *lastRows;   // the end of the V file ("" not checked)
    };
    const Case cases[] = {
        {"episodic", 0,
         "box|Error|Error reading episode 4 from channel 0\n|48\n",
         4, "\t\r\n4\t\r\n"},
        {"gap-free", 1, "", 4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string path = folder.File("99318001.abf");
        AbfGenSpec gen = EpisodicSpec();
        gen.synchArray = 0;
        gen.sweepCount = 5;
        if (c.gapFree) {
            gen.operationMode = 3;
            gen.waveformEnabled = 0;
        }
        WriteRecording(gen, path);
        std::string bytes = ReadFile(path);
        test_files::WriteFile(path, bytes.substr(0, 6144 + 2 * 3500 * 4000 / 1000));
        SpikeParams p = Defaults();
        p.gapFreeFrameLength = 4000;
        p.countOnsetMs = 0;

        Outcome outcome = Analyse(p, path);

        EXPECT_EQ(outcome.result, 1) << outcome.log;
        EXPECT_EQ(outcome.log, c.boxes);
        std::string v = ReadFile(folder.File("99318V01.prn"));
        EXPECT_EQ(CountLines(v, "\t"), 2 + c.rows) << v;
        ASSERT_GE(v.size(), strlen(c.lastRows));
        EXPECT_EQ(v.substr(v.size() - strlen(c.lastRows)), c.lastRows) << v;
    }
}

TEST(Countspike, ChosenEpochMissingInTheSweepCountsNothing)
{
    ScratchFolder folder;
    std::string path = folder.File("99318001.abf");
    WriteRecording(EpisodicSpec(), path);
    SpikeParams p = Defaults();
    p.stimulusEpoch = 'B';
    ASSERT_EQ(Analyse(p, path).result, 1);
    std::string withEpoch = ReadFile(folder.File("99318X01.prn"));
    p.stimulusEpoch = 'F';  // epoch F is off

    Outcome outcome = Analyse(p, path);

    EXPECT_EQ(outcome.result, 1) << outcome.log;
    EXPECT_EQ(CountLines(withEpoch, "\t0\t"), 0) << withEpoch;
    std::string x = ReadFile(folder.File("99318X01.prn"));
    EXPECT_EQ(CountLines(x, "\t0\t"), 4) << x;
}

// A gap-free recording's B times count from the start of the frame the reader
// really cut: its default when no length is asked, and its largest frame when
// more is asked than it allows.
TEST(Countspike, GapFreeTimesFollowTheFrameTheReaderCut)
{
    constexpr unsigned SAMPLES = 240000;   // 12 s at 50 us, one channel
    struct Case {
        const char *name;
        int32_t asked;
        unsigned cut;
    };
    const Case cases[] = {
        {"no length asked", 0, ABF_DEFAULT_FRAME_TOTAL},
        {"a length in range", 5000, 5000},
        {"more than the largest frame", 200000, ABF_MAX_FRAME_SAMPLES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string path = folder.File("99318001.abf");
        AbfGenSpec gen;
        AbfGenInitSpec(&gen);
        gen.operationMode = 3;
        gen.synchArray = 0;
        gen.samplesPerSweep = SAMPLES / 12;
        gen.sweepCount = 12;
        gen.rateHzPerPa = 0.5;   // 50 Hz: every frame, the short last one too, has spikes
        WriteRecording(gen, path, folder.File("peaks.txt").c_str());
        SpikeParams p = Defaults();
        p.gapFreeFrameLength = c.asked;
        p.countOnsetMs = 0;   // latencies from each frame's first sample

        Outcome outcome = Analyse(p, path);

        ASSERT_EQ(outcome.result, 1) << outcome.log;
        std::string b = ReadFile(folder.File("99318B01.prn"));
        size_t lastLine = b.rfind('\n', b.size() - 2) + 1;
        double lastMs = std::stod(b.substr(lastLine));
        double lastFrameStartMs = (SAMPLES - 1) / c.cut * c.cut * 0.05;
        EXPECT_GE(lastMs, lastFrameStartMs);
        EXPECT_LT(lastMs, SAMPLES * 0.05);
        std::string peaks = ReadFile(folder.File("peaks.txt"));
        double lastPeakMs = std::stod(peaks.substr(peaks.rfind('\t') + 1));
        EXPECT_NEAR(lastMs, lastPeakMs, 1.0);
    }
}

TEST(Countspike, FailedWriteIsAFailedFileNamingTheOutput)
{
    ScratchFolder folder;
    std::string path = folder.File("99318001.abf");
    AbfGenSpec gen = EpisodicSpec();
    gen.synchArray = 0;  // no sweep table: the outputs make the first write
    WriteRecording(gen, path);
    PfFaultInstall(PF_FAULT_WRITE, 1, PF_ERROR_DISK_FULL);

    Outcome outcome = Analyse(Defaults(), path);

    EXPECT_EQ(PfFaultOpenHandles(), 0);
    PfFaultRemove();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_NE(outcome.log.find("box|Error|Error! Could not write the file " + folder.Path() + "/99318"),
              std::string::npos)
        << outcome.log;
}

// A spike every 10 samples (one sample at 0 mV, the rest at -65 mV); sweep 1
// has only the first 10, so its list grows once and later sweeps need more.
double DenseSpikes(void *, int, unsigned sweep, uint64_t index)
{
    return index % 10 == 0 && (sweep > 1 || index < 100) ? 0.0 : -65.0;
}

// Keeps a test's changes to the row writer and the spike lists' allocator
// from outliving it.
struct SweepLoopFaults {
    ~SweepLoopFaults()
    {
        PfWorkerAllowThreads(1);
        PfWorkerShareAll(0);
        SpikeListSetRealloc(nullptr);
        PfFaultRemove();
    }
};

// Refuses any spike list more than its first step of room: sweep 2 is the
// first to need more, whichever thread searches the later sweeps.
std::atomic<int> gSpikeReallocsRefused;
void *SpikeReallocPastFirstStep(void *block, size_t bytes)
{
    if (bytes > SPIKE_LIST_STEP * sizeof(float)) {
        ++gSpikeReallocsRefused;
        return nullptr;
    }
    return realloc(block, bytes);
}

// The sweep loop stops at a spike list that cannot grow (sweep 2 needs its
// 2nd growth: 1200 spikes) and at a failed write while rows are still coming
// (rows of about 8 KB a sweep, the U file's 2nd flush fails), with and without
// the row writer thread. Either way the fault is met, nothing stays open, and
// the outputs of the earlier analysis are left exactly as they were, with no
// temporary file beside them.
TEST(Countspike, SweepLoopStopsAtAFailureAndKeepsTheEarlierOutputs)
{
    constexpr unsigned SWEEPS = 200;
    struct Case {
        const char *name;
        bool failAllocation;   // else the 2nd write fails
        int threads;
        int shareAll;          // every sweep searched by the row writer
    };
    const Case cases[] = {
        {"spike list cannot grow, row writer thread", true, 1, 0},
        {"spike list cannot grow, searched by the row writer", true, 1, 1},
        {"spike list cannot grow, rows written in the loop", true, 0, 0},
        {"failed write, row writer thread", false, 1, 0},
        {"failed write, searched by the row writer", false, 1, 1},
        {"failed write, rows written in the loop", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string path = folder.File("99318001.abf");
        AbfGenSpec gen;
        AbfGenInitSpec(&gen);
        gen.synchArray = 0;   // no sweep table: the outputs make every write
        gen.samplesPerSweep = 12000;
        gen.sweepCount = SWEEPS;
        gen.channels[0].trace = ABFGEN_TRACE_CUSTOM;
        gen.channels[0].noiseSd = 0;
        gen.customSample = DenseSpikes;
        WriteRecording(gen, path);
        test_files::WriteFile(folder.File("99318U01.prn"), "earlier U");
        test_files::WriteFile(folder.File("99318V01.prn"), "earlier V");
        SpikeParams p = Defaults();
        p.countOnsetMs = 0;
        p.rawDataOutput = 'Y';
        p.channelOutputs = 'N';   // U is the only file that fills its buffer
        SweepLoopFaults restore;
        PfWorkerAllowThreads(c.threads);
        PfWorkerShareAll(c.shareAll);
        gSpikeReallocsRefused = 0;
        if (c.failAllocation) {
            SpikeListSetRealloc(SpikeReallocPastFirstStep);
            PfFaultInstall(PF_FAULT_NONE, 0, 0);
        } else {
            PfFaultInstall(PF_FAULT_WRITE, 2, PF_ERROR_DISK_FULL);
        }

        Outcome outcome = Analyse(p, path);

        if (c.failAllocation)
            EXPECT_GT(gSpikeReallocsRefused, 0);
        else
            EXPECT_TRUE(PfFaultTriggered());
        EXPECT_EQ(PfFaultOpenHandles(), 0);
        EXPECT_EQ(outcome.result, 0);
        std::string box = c.failAllocation
                              ? "Could not allocate memory for the spikes of episode 2, channel 0\n"
                              : "Error! Could not write the file " + folder.File("99318U01.prn");
        EXPECT_EQ(outcome.log, "box|Error|" + box + "|48\n");
        EXPECT_EQ(ReadFile(folder.File("99318U01.prn")), "earlier U");
        EXPECT_EQ(ReadFile(folder.File("99318V01.prn")), "earlier V");
        EXPECT_EQ(FileNames(folder.Path()),
                  (std::vector<std::string>{"99318001.abf", "99318U01.prn", "99318V01.prn"}));
    }
}

// The outputs in folder (every file but the recording), by name.
std::map<std::string, std::string> Outputs(const std::string &folder, const std::string &recording);

// A recording gets the same outputs, byte for byte, however its sweeps are
// shared out: all searched in the loop, all by the row writer and its
// helpers, or as the timing falls (on a recording this small, by the row
// writer alone).
TEST(Countspike, SweepsSearchedByHelpersGiveTheSameOutputs)
{
    ScratchFolder folder;
    std::string path = folder.File("99318001.abf");
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.samplesPerSweep = 300;
    gen.sweepCount = 600;
    gen.channels[0].trace = ABFGEN_TRACE_CUSTOM;
    gen.channels[0].noiseSd = 0;
    gen.customSample = DenseSpikes;
    WriteRecording(gen, path);
    SpikeParams p = Defaults();
    p.countOnsetMs = 0;
    p.rawDataOutput = p.doFrequencies = 'Y';
    std::map<std::string, std::string> reference;
    struct Case {
        const char *name;
        int threads;
        int shareAll;
    } cases[] = {
        {"searched in the loop", 0, 0},
        {"searched by the row writer and its helpers", 1, 1},
        {"shared as the timing falls", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SweepLoopFaults restore;
        PfWorkerAllowThreads(c.threads);
        PfWorkerShareAll(c.shareAll);
        ASSERT_EQ(Analyse(p, path).result, 1);
        std::map<std::string, std::string> outputs = Outputs(folder.Path(), "99318001.abf");
        if (reference.empty())
            reference = outputs;
        EXPECT_FALSE(outputs.empty());
        EXPECT_TRUE(outputs == reference);
    }
}

// The outputs in folder (every file but the recording), by name.
std::map<std::string, std::string> Outputs(const std::string &folder, const std::string &recording)
{
    std::map<std::string, std::string> outputs;
    for (const std::string &name : FileNames(folder))
        if (name != recording)
            outputs[name] = ReadFile(folder + "/" + name);
    return outputs;
}

std::vector<std::string> Names(const std::map<std::string, std::string> &files)
{
    std::vector<std::string> names;
    for (const auto &file : files)
        names.push_back(file.first);
    return names;
}

// Every open, read, write and rename in turn fails once, until a run makes
// fewer calls than the one chosen. Each fault is met; the analysis ends
// either way, reports why when it failed, and leaves no file open. A failed
// file leaves no output at all (a failed rename: only whole outputs). One that still succeeds has the outputs of a
// run without faults, byte for byte, unless a read dropped a channel's sweep
// (and said so), or dropped channel 0 from the channel list (which leaves
// one channel, its files without a channel letter).
TEST(Countspike, EveryFaultClosesEveryFile)
{
    ScratchFolder folder;
    const std::string recording = "99318001.abf";
    std::string path = folder.File(recording);
    const int sequence[] = {0, 2};
    WriteRecording(EpisodicSpec(2, sequence), path);
    SpikeParams p = Defaults();
    p.rawDataOutput = p.tagfileOutput = p.doFrequencies = p.doRasters = p.ratemeterOutput = 'Y';
    ASSERT_EQ(Analyse(p, path).result, 1);
    const std::map<std::string, std::string> reference = Outputs(folder.Path(), recording);
    const std::vector<std::string> oneChannel = {"99318K01.prn", "99318L01.prn", "99318M01.prn",
                                                 "99318N01.prn", "99318U01.prn", "99318V01.prn",
                                                 "99318X01.prn"};
    for (PfFaultKind kind : {PF_FAULT_OPEN, PF_FAULT_READ, PF_FAULT_WRITE, PF_FAULT_RENAME}) {
        int faultsMet = 0;
        for (int nth = 1; nth <= 200; ++nth) {
            SCOPED_TRACE(testing::Message() << "fault kind " << kind << ", call " << nth);
            for (const auto &output : Outputs(folder.Path(), recording))
                unlink(folder.File(output.first).c_str());
            PfFaultInstall(kind, nth, PF_ERROR_GENERIC);
            Outcome outcome = Analyse(p, path);
            bool met = PfFaultTriggered();
            EXPECT_EQ(PfFaultOpenHandles(), 0);
            PfFaultRemove();
            std::map<std::string, std::string> outputs = Outputs(folder.Path(), recording);
            if (!met) {
                EXPECT_EQ(outcome.result, 1) << outcome.log;
                EXPECT_TRUE(outputs == reference);
                break;
            }
            ++faultsMet;
            if (outcome.result == 0) {
                EXPECT_NE(outcome.log.find("box|Error|"), std::string::npos) << outcome.log;
                // A failed rename stops the renames: those done so far are whole outputs.
                if (kind != PF_FAULT_RENAME) {
                    EXPECT_EQ(Names(outputs), std::vector<std::string>{});
                }
                for (const auto &output : outputs)
                    EXPECT_TRUE(reference.count(output.first) &&
                                reference.at(output.first) == output.second)
                        << output.first;
            } else if (outcome.log.find("box|Error|Error reading episode") != std::string::npos) {
                EXPECT_EQ(Names(outputs), Names(reference));
            } else if (Names(outputs) == oneChannel) {
                EXPECT_EQ(kind, PF_FAULT_READ);
            } else {
                EXPECT_TRUE(outputs == reference) << outcome.log;
            }
        }
        EXPECT_GT(faultsMet, 0);
        EXPECT_LT(faultsMet, 200);
    }
}

// Sweeps larger than the data layer's read-ahead are read one by one, so one
// failed read loses one sweep of channel 0; channel 2 of that sweep is read
// again and the analysis goes on. The same when the row writer and its
// helpers read and search the sweeps, each through its own handle (whose
// opens make reads of their own first).
TEST(Countspike, UnreadableChannelInASweepIsSkipped)
{
    ScratchFolder folder;
    std::string path = folder.File("99318001.abf");
    const int sequence[] = {0, 2};
    AbfGenSpec gen = EpisodicSpec(2, sequence);
    gen.samplesPerSweep = 140000;
    WriteRecording(gen, path);
    for (int shareAll : {0, 1}) {
        SCOPED_TRACE(shareAll ? "searched by the row writer" : "searched in the loop");
        SweepLoopFaults restore;
        PfWorkerShareAll(shareAll);
        bool found = false;
        for (int nth = 1; nth <= 96 && !found; ++nth) {
            PfFaultInstall(PF_FAULT_READ, nth, PF_ERROR_GENERIC);
            Outcome outcome = Analyse(Defaults(), path);
            EXPECT_EQ(PfFaultOpenHandles(), 0);
            PfFaultRemove();
            for (int sweep = 2; sweep <= 4 && !found; ++sweep) {
                std::string box = "Error reading episode " + std::to_string(sweep) + " from channel 0\n";
                if (outcome.result != 1 || outcome.log.find(box) == std::string::npos)
                    continue;
                found = true;
                std::string row = "\n" + std::to_string(sweep) + "\t";
                EXPECT_EQ(ReadFile(folder.File("A9318X01.prn")).find(row), std::string::npos);
                EXPECT_NE(ReadFile(folder.File("C9318X01.prn")).find(row), std::string::npos);
                EXPECT_EQ(CountLines(outcome.log, "box|"), 1) << outcome.log;
            }
        }
        EXPECT_TRUE(found);
    }
}

} // namespace

namespace {

// What a sweep observer saw of each sweep's samples, by (sweep, channel).
using SampleDigests = std::map<std::pair<int, int>, uint64_t>;

uint64_t Digest(const int16_t *samples, int count)
{
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < count; ++i)
        h = (h ^ (uint16_t)samples[i]) * 1099511628211ull;
    return h ^ (uint64_t)count;
}

void RecordSamples(void *context, const AnalysedSweep *sweep)
{
    if (sweep->read && sweep->samples)
        (*static_cast<SampleDigests *>(context))[{sweep->sweep, sweep->channel}] =
            Digest(sweep->samples, sweep->sampleCount);
}

SampleDigests ReadDigests(const std::string &path, int channelCount, const int *sequence)
{
    SampleDigests digests;
    int fileNumber = -1, error = 0;
    unsigned maxSamples = 0, sweeps = 0;
    AbfHeader header;
    if (!AbfOpenForRead(path.c_str(), &fileNumber, 0, &header, &maxSamples, &sweeps, &error))
        return digests;
    std::vector<int16_t> buffer(maxSamples + 1);
    for (unsigned sweep = 1; sweep <= sweeps; ++sweep)
        for (int k = 0; k < channelCount; ++k) {
            unsigned count = 0;
            if (AbfReadChannel(fileNumber, &header, sequence[k], sweep, buffer.data(), &count, &error))
                digests[{(int)sweep, sequence[k]}] = Digest(buffer.data(), (int)count);
        }
    AbfClose(fileNumber, &error);
    return digests;
}

} // namespace

// An observer that asks for the samples gets each sweep's own, whichever
// thread read and searched the sweep.
TEST(Countspike, EachSweepToldComesWithItsOwnSamples)
{
    ScratchFolder folder;
    std::string path = folder.File("99318001.abf");
    const int sequence[] = {0, 2};
    AbfGenSpec gen = EpisodicSpec(2, sequence);
    gen.sweepCount = 40;
    WriteRecording(gen, path);
    SampleDigests expected = ReadDigests(path, 2, sequence);
    ASSERT_EQ(expected.size(), 80u);
    for (int shareAll : {0, 1}) {
        SCOPED_TRACE(shareAll ? "searched by the row writer" : "searched in the loop");
        SweepLoopFaults restore;
        PfWorkerShareAll(shareAll);
        SampleDigests seen;
        AnalysisEvents events = {};
        events.context = &seen;
        events.sweep = RecordSamples;
        events.sweepSamples = 1;
        ScriptedUi ui;
        ProgressInfo progress;
        ProgressInfoSetDefaults(&progress);
        SpikeParams p = Defaults();
        ASSERT_EQ(Countspike(&p, path.c_str(), nullptr, &progress, &events), 1) << ui.Log();
        EXPECT_TRUE(seen == expected);
    }
}

namespace {

constexpr int REVIEW_COLUMNS = 300;

void AddToReview(void *context, const AnalysedSweep *sweep)
{
    ReviewAddAnalysedSweep(static_cast<ReviewPicture *>(context), sweep, REVIEW_COLUMNS, 100);
}

void ReduceForReview(void *, const AnalysedSweep *sweep, void *reduced)
{
    ReviewReduceAnalysedSweep(sweep, REVIEW_COLUMNS, reduced);
}

// What the review picture of the analysis draws, the sweeps coming with
// their samples or else with what the searching threads reduced of them.
std::string ReviewLog(const SpikeParams &p, const std::string &path, int reduced, int64_t *rejected)
{
    ReviewPicture picture = {};
    AnalysisEvents events = {};
    events.context = &picture;
    events.sweep = AddToReview;
    events.explainMisses = 1;
    events.sweepSamples = !reduced;
    events.reduceSweep = reduced ? ReduceForReview : nullptr;
    events.reducedBytes = ReviewReducedBytes(REVIEW_COLUMNS);
    ScriptedUi ui;
    ProgressInfo progress;
    ProgressInfoSetDefaults(&progress);
    if (Countspike(&p, path.c_str(), nullptr, &progress, &events) != 1)
        return "not analysed: " + ui.Log();
    int w = 0, h = 0;
    ReviewPictureSize(&picture, &w, &h);
    PfCanvas canvas = PfCanvasCreateRecording(w, h);
    ReviewDraw(&picture, canvas);
    // The tools' serial numbers run on from one picture to the next.
    std::string log;
    std::istringstream lines(PfRecordingLog(canvas));
    for (std::string line; std::getline(lines, line);)
        log += (line.rfind("select ", 0) == 0 ? line.substr(0, line.rfind(' ')) : line) + "\n";
    PfCanvasRelease(canvas);
    *rejected = ReviewRejected(&picture, REVIEW_TOO_LONG);
    ReviewFree(&picture);
    return log;
}

} // namespace

// Sweeps searched by the row writer and its helpers come without their
// samples, reduced for the review picture where they were searched: the
// picture is the one drawn from the samples, traces and marks alike, past
// the sweeps where its traces are thinned out and for gap-free frames that
// share columns.
TEST(Countspike, AReviewPictureOfReducedSweepsIsThePictureOfTheirSamples)
{
    const int sequence[] = {0, 2};
    struct Case {
        const char *name;
        int gapFree;
        unsigned sweeps;
    } cases[] = {{"episodic, traces thinned out twice", 0, 300}, {"gap-free", 1, 200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string path = folder.File("99318001.abf");
        AbfGenSpec gen = EpisodicSpec(2, sequence);
        gen.sweepCount = c.sweeps;
        gen.epochs[1] = {1, 100.0f, 1.0f, 3000, 0};
        if (c.gapFree) {
            gen.operationMode = 3;
            gen.waveformEnabled = 0;
            gen.rateHzPerPa = 0.5;
        }
        WriteRecording(gen, path);
        SpikeParams p = Defaults();
        p.maxSpikeDurationMs = 0.25;   // some spikes are too long
        p.gapFreeFrameLength = 1500;   // frames that neither start nor end on a column's edge
        int64_t rejected = 0;
        SweepLoopFaults restore;
        std::string expected = ReviewLog(p, path, 0, &rejected);
        ASSERT_GT(rejected, 0);
        for (int shareAll : {0, 1}) {
            SCOPED_TRACE(shareAll ? "searched by the row writer and its helpers" : "searched in the loop");
            PfWorkerShareAll(shareAll);
            std::string log = ReviewLog(p, path, 1, &rejected);
            // The first difference only: the logs are long.
            size_t at = std::mismatch(log.begin(), log.end(), expected.begin(), expected.end()).first - log.begin();
            EXPECT_EQ(at, log.size()) << log.substr(at > 200 ? at - 200 : 0, 400) << "\nexpected\n"
                                      << expected.substr(at > 200 ? at - 200 : 0, 400);
            EXPECT_EQ(log.size(), expected.size());
        }
    }
}

// The review picture of a recording cut inside sweep 4 of 5: sweep 4, the
// first not wholly in the file, has its row, which says it was not read
// rather than that it holds no spike; the sweeps before it have counts.
TEST(Countspike, AReviewPictureSaysWhichSweepOfACutRecordingWasNotRead)
{
    ScratchFolder folder;
    std::string path = folder.File("99318001.abf");
    AbfGenSpec gen = EpisodicSpec();
    gen.synchArray = 0;
    gen.sweepCount = 5;
    WriteRecording(gen, path);
    test_files::WriteFile(path, ReadFile(path).substr(0, 6144 + 2 * 3500 * 4000 / 1000));
    SpikeParams p = Defaults();
    p.countOnsetMs = 0;
    for (int reduced : {0, 1}) {
        int64_t rejected = 0;
        std::string log = ReviewLog(p, path, reduced, &rejected);
        EXPECT_NE(log.find("|4  0  not read|"), std::string::npos) << log.substr(0, 2000);
        EXPECT_EQ(log.find("|3  0  not read|"), std::string::npos);
        EXPECT_NE(log.find("|3  0  "), std::string::npos);
    }
}
