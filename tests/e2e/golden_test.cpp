// Generated recordings analysed end to end; every output file and the result
// text compared byte for byte with the reviewed copies in tests/golden/<case>/.
// QUELDO_UPDATE_GOLDEN=1 rewrites the copies (review the difference before
// committing it).
#include "analysis/analysis.h"
#include "analysis/countspike_fixture.h"
#include "platform/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace countspike_test;
using test_files::WriteFile;

namespace {

// ---- the recordings ----------------------------------------------------------

// Sweeps of 0.5 s at 50 us with epochs A (0 pA), B (steps from 100 pA up by
// 50 pA a sweep) and C (0 pA) on DAC 0.
void EpisodicSteps(AbfGenSpec *s)
{
    s->samplesPerSweep = 10000;
    s->sweepCount = 6;
    s->waveformEnabled = 1;
    s->holdingCurrentPa = 0;
    s->epochs[0] = {1, 0.0f, 0.0f, 1000, 0};
    s->epochs[1] = {1, 100.0f, 50.0f, 7000, 0};
    s->epochs[2] = {1, 0.0f, 0.0f, 1500, 0};
    s->interSweepMs = 2000;
    s->seed = 11;
}

const AbfGenTag TAGS[] = {
    {20000, "drug on", 0},
    {100000, "wash out", 0},
};

void EpisodicWithTags(AbfGenSpec *s)
{
    EpisodicSteps(s);
    s->tags = TAGS;
    s->tagCount = 2;
}

void GapFreeWithTags(AbfGenSpec *s)
{
    s->operationMode = 3;
    s->synchArray = 0;
    s->samplesPerSweep = 20000;
    s->sweepCount = 4;  // 4 s in all
    s->baseCurrentPa = 120;
    s->tags = TAGS;
    s->tagCount = 2;
    s->seed = 12;
}

void OneChannelThree(AbfGenSpec *s)
{
    EpisodicSteps(s);
    s->samplingSequence[0] = 3;
}

void ChannelsZeroAndTwo(AbfGenSpec *s)
{
    EpisodicSteps(s);
    s->channelCount = 2;
    s->samplingSequence[0] = 0;
    s->samplingSequence[1] = 2;
    s->seed = 13;
}

void NoisyNeuron(AbfGenSpec *s)
{
    EpisodicSteps(s);
    s->channels[0].noiseSd = 1.0;
    s->seed = 14;
}

// Negative-going spikes from -10 mV down to -60 mV.
void NegativeSpikes(AbfGenSpec *s)
{
    EpisodicSteps(s);
    s->restMv = -10;
    s->peakMv = -60;
    s->seed = 15;
}

// The older episodic kind with the same steps: one DAC, epochs A..C, holding
// (10000 / 512) x 6 = 114 samples.
void OlderEpisodicSteps(AbfGenSpec *s)
{
    AbfGenSetOlderKind(s, ABFGEN_KIND_OLDER_EPISODIC);
    EpisodicSteps(s);
    s->seed = 16;
}

// The older continuous kind, gap-free, floats in MBF; its tags keep no comments.
void OlderContinuousWithTags(AbfGenSpec *s)
{
    GapFreeWithTags(s);
    AbfGenSetOlderKind(s, ABFGEN_KIND_OLDER_CONTINUOUS);
    s->mbfFloats = 1;
    s->seed = 17;
}

// The same recording as an ABF 2 file: its outputs are the 1.x file's, but for
// the file's name.
void Abf2EpisodicWithTags(AbfGenSpec *s)
{
    EpisodicWithTags(s);
    s->format = 2;
    s->fileVersion = 2.9f;
}

// ---- the parameters ----------------------------------------------------------

void EveryOutput(SpikeParams *p)
{
    p->rawDataOutput = p->tagfileOutput = p->summaryOutput = p->channelOutputs = 'Y';
    p->doFrequencies = p->doRasters = p->ratemeterOutput = 'Y';
    p->stimuliOutput = p->episodeTimes = p->exportAmplitudes = 'Y';
    p->lastSpikeInSummary = p->lastBurstInSummary = 'Y';
    p->spikesPerBurst = 3;
    p->burstWindowMs = 150;
}

void EveryOutputEpochB(SpikeParams *p)
{
    EveryOutput(p);
    p->stimulusEpoch = 'B';
}

void GapFreeOutputs(SpikeParams *p)
{
    EveryOutput(p);
    p->gapFreeFrameLength = 8192;
    p->countOnsetMs = 0;
    p->minutesAfterTag = 0.02f;
    p->minutesPerGroup = 0.03f;
}

void DefaultOutputs(SpikeParams *p) { p->lastChannel = 1; }

// The onset lies in epoch B (two channels: 0.1 ms a sample, B from 115.6 ms).
void EveryOutputNewNames(SpikeParams *p)
{
    EveryOutput(p);
    p->newOutputNameFormat = 'Y';
    p->countOnsetMs = 150;
}

void RmsMethod(SpikeParams *p)
{
    p->detectionMethod = 'R';
    p->firstNoiseSweep = 1;
    p->lastNoiseSweep = 3;
    p->countOnsetMs = 40;
    p->rawDataOutput = p->stimuliOutput = 'Y';
}

void NegativePolarity(SpikeParams *p)
{
    p->polarity = 'N';
    p->thresholdMv = -30;
    p->hysteresisMv = -25;
    p->rawDataOutput = p->exportAmplitudes = p->stimuliOutput = 'Y';
}

struct GoldenCase {
    const char *name;
    const char *dataName;
    void (*recording)(AbfGenSpec *);
    void (*parameters)(SpikeParams *);
};

const GoldenCase CASES[] = {
    {"episodic_epochs_tags", "99318001.abf", EpisodicWithTags, EveryOutputEpochB},
    {"gapfree_tags", "99318002.abf", GapFreeWithTags, GapFreeOutputs},
    {"one_channel", "99318003.abf", OneChannelThree, DefaultOutputs},
    {"two_channels_new_names", "cell12.abf", ChannelsZeroAndTwo, EveryOutputNewNames},
    {"rms_method", "99318005.abf", NoisyNeuron, RmsMethod},
    {"negative_polarity", "99318006.abf", NegativeSpikes, NegativePolarity},
    {"older_episodic_steps", "99318011.dat", OlderEpisodicSteps, EveryOutputEpochB},
    {"older_continuous_tags", "99318012.dat", OlderContinuousWithTags, GapFreeOutputs},
    {"abf2_episodic_epochs_tags", "99318007.abf", Abf2EpisodicWithTags, EveryOutputEpochB},
};

// ---- running and comparing -----------------------------------------------------

std::vector<std::string> OutputNames(const std::string &folder, const std::string &dataName)
{
    std::vector<std::string> names = FileNames(folder);
    names.erase(std::remove(names.begin(), names.end(), dataName), names.end());
    return names;
}

// The first line where two texts differ, for the failure message.
std::string FirstDifference(const std::string &got, const std::string &want)
{
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    size_t lineStart = want.rfind('\n', at == 0 ? 0 : at - 1);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    return "at byte " + std::to_string(at) + "\n  got:  " + got.substr(lineStart, 120) +
           "\n  want: " + want.substr(lineStart, 120);
}

// Runs the case inside folder (so that the path written in the files is the
// bare data file name) and leaves the result text in clipboard.txt.
void RunCase(const GoldenCase &c, const ScratchFolder &folder)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    c.recording(&gen);
    WriteRecording(gen, folder.File(c.dataName));
    SpikeParams params;
    SpikeParamsSetDefaults(&params);
    c.parameters(&params);
    ProgressInfo progress;
    ProgressInfoSetDefaults(&progress);

    char previous[1024];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.Path().c_str()), 0);
    ScriptedUi ui;
    RunSettings run = {nullptr, 0, &params, &progress, nullptr};
    const char *name = c.dataName;
    int result = RunAnalysisList(&run, &name, 1, nullptr);
    std::string clipboard = PfScriptedClipboard();
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_EQ(result, 1) << ui.Log();
    WriteFile(folder.File("clipboard.txt"), clipboard);
}

// Runs the case and compares (or, with update, rewrites) its golden copies.
void CheckCase(const GoldenCase &c, bool update)
{
    ScratchFolder folder;
    RunCase(c, folder);
    std::string golden = std::string(QUELDO_SOURCE_DIR) + "/tests/golden/" + c.name;
    std::vector<std::string> produced = OutputNames(folder.Path(), c.dataName);
    if (update) {
        std::error_code error;
        ASSERT_TRUE(test_files::RemoveTree(golden)) << golden;
        ASSERT_TRUE(std::filesystem::create_directories(golden, error)) << golden;
        for (const std::string &name : produced)
            WriteFile(golden + "/" + name, ReadFile(folder.File(name)));
        return;
    }
    EXPECT_EQ(produced, OutputNames(golden, ""));
    for (const std::string &name : produced) {
        std::string got = ReadFile(folder.File(name));
        std::string want = ReadFile(golden + "/" + name);
        EXPECT_TRUE(got == want) << name << " differs " << FirstDifference(got, want);
    }
}

TEST(Golden, EveryOutputFileMatchesItsReviewedCopy)
{
    const bool update = getenv("QUELDO_UPDATE_GOLDEN") != nullptr;
    for (const GoldenCase &c : CASES) {
        SCOPED_TRACE(c.name);
        CheckCase(c, update);
    }
}

// The rows are written by a thread of their own; without one the analysis
// writes them itself, to the same bytes.
TEST(Golden, SameFilesWithoutARowThread)
{
    PfWorkerAllowThreads(0);
    for (const GoldenCase &c : CASES) {
        SCOPED_TRACE(c.name);
        CheckCase(c, false);
    }
    PfWorkerAllowThreads(1);
}

// A small recording is analysed without the row thread; with one for every
// recording, the bytes are the same.
TEST(Golden, SameFilesWithARowThreadForEveryRecording)
{
    CountspikeRowWriterForEveryFile(1);
    for (const GoldenCase &c : CASES) {
        SCOPED_TRACE(c.name);
        CheckCase(c, false);
    }
    CountspikeRowWriterForEveryFile(0);
}

// The row thread may also search sweeps through a data file handle of its
// own; with every sweep searched there, the bytes are the same again.
TEST(Golden, SameFilesWhenTheRowThreadSearchesEverySweep)
{
    CountspikeRowWriterForEveryFile(1);
    PfWorkerShareAll(1);
    for (const GoldenCase &c : CASES) {
        SCOPED_TRACE(c.name);
        CheckCase(c, false);
    }
    PfWorkerShareAll(0);
    CountspikeRowWriterForEveryFile(0);
}

} // namespace
