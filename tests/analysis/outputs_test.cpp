/*
 * Checks the files an analysis writes, byte for byte, from their names to the digits in their
 * cells. The fixture drives an output set in working order: init, recording, channels, open,
 * headers, then for a sweep its begin, counts, spike data and end, and last finish and close.
 * Tests compare the files with text worked out by hand, or install a fault and check return
 * values, the kept file name and the box in the scripted log. The later tests go below the set, to
 * single files and number formatting, with printf as the reference.
 */
#include "analysis/outputs.h"
#include "platform/file.h"
#include "platform/ui.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using test_files::Crlf;
using test_files::FileNames;
using test_files::ReadFile;
using test_files::ScratchFolder;

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would be found at each position and
// the loop would not end.
std::string Replace(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// "" when got is expected; else where they first differ, with a little of
// each from there (long texts are not shown whole).
std::string FirstDifference(const std::string &expected, const std::string &got)
{
    size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at])
        ++at;
    if (at == expected.size() && at == got.size())
        return "";
    // When one text is the start of the other, the position equals the shorter one's size; substr
    // allows that and gives an empty string. "ab" against "abc" reads: at byte 2: expected "", got
    // "c".
    return "at byte " + std::to_string(at) + ": expected \"" + expected.substr(at, 24) +
           "\", got \"" + got.substr(at, 24) + "\"";
}

// Gives each test a zeroed output set, default parameters, a scratch folder and a scripted UI with
// an empty log. A test changes the parameters before it calls Open, because the open creates the
// files they ask for.
class Outputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        SpikeParamsSetDefaults(&p);
        ProgressInfoSetDefaults(&progress);
        PfSetUi(PfScriptedUi());
        PfScriptedReset();
        set = static_cast<OutputSet *>(calloc(1, sizeof(OutputSet)));
    }
    void TearDown() override
    {
        // Many tests have closed the set by now, so a second close has to be harmless. It comes
        // before the free, and before the fault and the scripted UI are removed, because a set
        // still open may write its last data here.
        OutputsClose(set);
        free(set);
        PfFaultRemove();
        PfSetUi(nullptr);
    }
    // Starts a set for dir/<base>.abf with the given channels ("Vm", "Im  ").
    int Open(const std::string &base, std::vector<int> physical, int gapFree = 0)
    {
        prn = dir.File(base + ".prn");
        std::string dataName = dir.File(base + ".abf");
        // Init comes first, then the recording's facts and the channels, and the open last, since
        // the names of the files depend on the channels.
        OutputsInit(set, &p, dataName.c_str(), &progress);
        // 2048 samples of 100 microseconds make a sweep of 204.8 ms. In a gap-free recording the B
        // file counts time through, so a spike at 10 ms in sweep 2 appears there as 214.80.
        OutputsSetRecording(set, gapFree, 2048, 100.0f);
        for (int c : physical) {
            // Names are padded with blanks to ten characters and passed with that length; the
            // blanks must not reach the column titles.
            const char *name = c == 0 ? "Vm        " : "Im        ";
            OutputsAddChannel(set, c, name, 10);
        }
        return OutputsOpen(set, prn.c_str());
    }
    std::string File(const std::string &name) { return ReadFile(dir.File(name)); }

    SpikeParams p;
    ProgressInfo progress;
    OutputSet *set = nullptr;
    ScratchFolder dir;
    std::string prn;
};

// The new rule puts the output letter, then the channel letter, behind the base name. The old rule
// keeps the length: the output letter replaces the third character from the end, so 99318001
// becomes 99318V01, and a channel letter replaces the first of eight. A base too short for the
// letters it needs takes the new rule, which is why abcde gives abVde without a channel but
// abcdeXA with one. A dot in a folder's name does not count as an extension.
TEST(OutputFileName, NamingRules)
{
    struct Case {
        const char *prn;
        int newFormat;
        char letter, channel;
        const char *expected;
    };
    const Case cases[] = {
        {"99318001.prn", 1, 'U', 0, "99318001U.prn"},
        {"99318001.prn", 1, 'X', 'A', "99318001XA.prn"},
        {"99318001.prn", 0, 'V', 0, "99318V01.prn"},
        {"99318001.prn", 0, 'X', 'A', "A9318X01.prn"},
        {"99318001.prn", 0, 'X', 'B', "B9318X01.prn"},
        {"/lab/d.1/99318001.prn", 0, 'L', 'C', "/lab/d.1/C9318L01.prn"},
        {"/lab/d.1/cell", 1, 'K', 0, "/lab/d.1/cellK"},
        {"abc.prn", 0, 'V', 0, "Vbc.prn"},
        // Too short for the old rule: the new rule instead, never a folder's name.
        {"ab.prn", 0, 'V', 0, "abV.prn"},
        {"/lab/abcde.prn", 0, 'X', 'A', "/lab/abcdeXA.prn"},
        {"/lab/abcde.prn", 0, 'V', 0, "/lab/abVde.prn"},
        {"c:\\lab\\1234567.prn", 0, 'X', 'B', "c:\\lab\\1234567XB.prn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prn);
        char name[OUTPUT_PATH_MAX];
        ASSERT_EQ(OutputFileName(name, sizeof name, c.prn, c.newFormat, c.letter, c.channel), 1);
        EXPECT_STREQ(name, c.expected);
    }
    // "99318001U.prn" has 13 characters and needs 14 bytes with its null, so eight bytes must give
    // 0.
    char tiny[8];
    EXPECT_EQ(OutputFileName(tiny, sizeof tiny, "99318001.prn", 1, 'U', 0), 0);
}

// The only channel has physical number 2, yet its file carries no channel letter; letters appear
// once there are two channels. A count of 0 leaves the cell empty in the V file but is written as
// 0 in the X file.
TEST_F(Outputs, DefaultParametersWriteOnlySummaryAndChannelFile)
{
    ASSERT_EQ(Open("99318001", {2}), 1);
    OutputsWriteHeaders(set);
    OutputsBeginSweep(set, 1, 0.0, 0, nullptr);
    OutputsWriteCount(set, 0, 0);
    OutputsWriteSpikeData(set, 0, nullptr, nullptr, 0);
    OutputsEndSweep(set);
    ASSERT_EQ(OutputsFinish(set, nullptr, &progress), 1);
    ASSERT_EQ(OutputsClose(set), 1);

    EXPECT_EQ(FileNames(dir.Path()), (std::vector<std::string>{"99318V01.prn", "99318X01.prn"}));
    std::string path = dir.Path() + "/99318001";
    EXPECT_EQ(File("99318V01.prn"),
              Crlf("\"" + path + "\"\n1\t\"without amplitudes\"\t\"Spikes bigger than\"\t-25.0"
                   "\t\"Im\"\n\"Sweep #\"\t\"N, Im\"\t\n1\t\t\n"));
    // The X file writes a line end before each row rather than after it, so the last row ends in a
    // tab.
    EXPECT_EQ(File("99318X01.prn"),
              Crlf("\"" + path + "\"\t\"Im\"\n\"Sweep #\"\t\"Number of Spikes\"\t"
                   "\"Latencies...\"\n1\t0\t"));
    EXPECT_STREQ(PfScriptedLog(), "");
}

// Every output on, two channels 0 and 2, a gap-free recording, two sweeps.
// Sweep 2's channel 2 could not be read: no count is written for it.
TEST_F(Outputs, EveryLayoutToTheCharacter)
{
    p.rawDataOutput = p.tagfileOutput = p.summaryOutput = p.doFrequencies = 'Y';
    p.doRasters = p.ratemeterOutput = p.channelOutputs = p.exportAmplitudes = 'Y';
    p.episodeTimes = p.stimuliOutput = p.lastSpikeInSummary = p.lastBurstInSummary = 'Y';
    // With three spikes there are two intervals, so interval 2 is also the last one, and the
    // middle and final frequencies agree in every row.
    p.intervalToMeasure = 2;
    // With one spike per burst the last burst is the last spike, so both summary columns show the
    // same times, 900.0 and 85.0.
    p.spikesPerBurst = 1;
    ASSERT_EQ(Open("99318001", {0, 2}, 1), 1);
    OutputsWriteHeaders(set);

    OutputTag tag = {1.3, "drug"};
    const float t1[] = {150, 400, 900}, a1[] = {20, 21.5f, 19};
    const float t2[] = {10, 60, 85}, a2[] = {30, 31, 32};
    // The arguments are the sweep number, its start in seconds, the stimulus and the tag; the M
    // file shows them again as 1, 0.00, 100 and 1.3 with "drug".
    OutputsBeginSweep(set, 1, 0.0, 100, &tag);
    OutputsWriteCount(set, 0, 3);
    OutputsWriteCount(set, 1, 0);
    OutputsWriteSpikeData(set, 0, t1, a1, 3);
    OutputsWriteSpikeData(set, 1, nullptr, nullptr, 0);
    OutputsEndSweep(set);
    OutputsBeginSweep(set, 2, 2.5, 200, nullptr);
    OutputsWriteCount(set, 0, 3);
    // Without a count for the second channel, the U and V rows of sweep 2 get no cell for it, not
    // even an empty one, and the values behind it move one column left. In that channel's X file
    // the whole row is absent.
    OutputsWriteSpikeData(set, 0, t2, a2, 3);
    OutputsWriteSpikeData(set, 1, nullptr, nullptr, 0);
    OutputsEndSweep(set);
    // The graph is shown to nobody.
    AnalysisEvents events = {};
    FileEvents told;
    FileEventsInit(&told, &events, "99318001.abf");
    // The finish step fits the frequencies and shows their graph, so the set needs its events
    // before that; the zeroed AnalysisEvents has no handler.
    set->events = &told;
    OutputTagSource tags = OutputTagsInMemory(&tag, 1);
    ASSERT_EQ(OutputsFinish(set, &tags, &progress), 1);
    ASSERT_EQ(OutputsClose(set), 1);

    EXPECT_EQ(FileNames(dir.Path()),
              (std::vector<std::string>{"99318B01.prn", "99318K01.prn", "99318M01.prn",
                                        "99318N01.prn", "99318U01.prn", "99318V01.prn",
                                        "A9318L01.prn", "A9318X01.prn", "C9318L01.prn",
                                        "C9318X01.prn"}));
    const std::string opt = "\"epi time (sec)\"\t\"stimulus (pA)\"\t";
    struct Expected {
        const char *file;
        std::string text;
    };
    // "P" stands for the quoted data path, which differs from run to run. The K file can be worked
    // out from the spikes: gaps of 250 and 500 ms give 4.00 and 2.00 Hz, gaps of 50 and 25 ms give
    // 20.00 and 40.00. The first set is then (100, 4) and (200, 20), with slope 16 / 100 = 0.16, Y
    // intercept 4 - 16 = -12 and X intercept 12 / 0.16 = 75.
    const Expected expected[] = {
        {"99318U01.prn",
         "\"P\"\n2,\"with amplitudes\",\"Spikes bigger than\",-25.0,-25.0,\"Vm\",\"Im\"\n"
         "\"Sweep #\",\"Total Spikes Vm\",\"Total Spikes Im\",\"Spike Times Vm...\","
         "\"Spike Times Im...\",\"Amplitudes Vm...\",\"Amplitudes Im...\",\n"
         "1,3,0,150.00,400.00,900.00,20.0,21.5,19.0,\n"
         "2,3,10.00,60.00,85.00,30.0,31.0,32.0,\n"},
        {"99318B01.prn", "\"P\"\n150.00\n400.00\n900.00\n214.80\n264.80\n289.80\n"},
        {"99318M01.prn",
         "\"P\"\n\"epi or tag #\",\"episode time (sec)\",\"tag time (sec)\",\"tag comment\","
         "\"stimulus\"\n1,0.00,1.3,\"drug\",100\n2,2.50,,,200\n"},
        {"99318V01.prn",
         "\"P\"\n2\t\"with amplitudes\"\t\"Spikes bigger than\"\t-25.0\t-25.0\t\"Vm\"\t\"Im\"\n"
         "\"Sweep #\"\t" + opt + "\"N, Vm\"\t\"N, Im\"\t\"last, Vm\"\t\"last, Im\"\t"
         "\"last burst, Vm\"\t\"last burst, Im\"\t\n"
         "1\t0.00\t100\t3\t\t900.0\t0.0\t900.0\t0.0\t\n"
         "2\t2.50\t200\t3\t85.0\t0.0\t85.0\t0.0\t\n"},
        {"99318K01.prn",
         "\"P\"\t\"Vm\"\n\"Sweep #\"\t" + opt +
         "\"Number of Spikes\"\t\"Initial Freq (Hz)\"\t\"Interval #2 Freq (Hz)\"\t"
         "\"Final Freq (Hz)\"\t\"Latencies...., paired next lines are instantaneous "
         "frequencies\"\n"
         "\"Im\"\n\"Sweep #\"\t" + opt +
         "\"Number of Spikes\"\t\"Initial Freq (Hz)\"\t\"Interval #2 Freq (Hz)\"\t"
         "\"Final Freq (Hz)\"\t\"Latencies...., paired next lines are instantaneous "
         "frequencies\"\n"
         "1\t0.00\t100\t3\t\t4.00\t2.00\t2.00\t150.0\t400.0\t900.0\t\n"
         "\t\t\t\t\t\t\t\t4.00\t2.00\t\t\t\t\t\n\t\t\t\t\t\t\t\t\n"
         "2\t2.50\t200\t3\t20.00\t40.00\t40.00\t10.0\t60.0\t85.0\t\n"
         "\t\t\t\t\t\t\t\t20.00\t40.00\t\t\t\t\t\n\t\t\t\t\t\t\t\t\n"
         "Interval Number\tSlope\tY Intercept\tX intercept\tR sq\tn\tLast Stim\t"
         "fit Y (last stim)\n"
         "1\t0.16\t-12.00\t75.00\t1.00\t2\t200.00\t20.00\n"
         "2\t0.38\t-36.00\t94.74\t1.00\t2\t200.00\t40.00\n"
         "3\t0.38\t-36.00\t94.74\t1.00\t2\t200.00\t40.00\n"},
        {"A9318L01.prn",
         "\"P\"\t\"Vm\"\n\"Sweep #\"\t" + opt +
         "\"Number of Spikes\"\t\"Latencies...., paired next lines vertical offsets for raster "
         "plots\"\n1\t0.00\t100\t3\t150.0\t400.0\t900.0\t\n\t\t\t\t1.0\t1.0\t1.0\t\n"
         "2\t2.50\t200\t3\t10.0\t60.0\t85.0\t\n\t\t\t\t2.0\t2.0\t2.0\t\n"},
        {"C9318L01.prn",
         "\"P\"\t\"Im\"\n\"Sweep #\"\t" + opt +
         "\"Number of Spikes\"\t\"Latencies...., paired next lines vertical offsets for raster "
         "plots\"\n1\t0.00\t100\t\t\n\t\t\t\t\n2\t2.50\t200\t\n\t\t\t\t\n"},
        {"A9318X01.prn",
         "\"P\"\t\"Vm\"\n\"Sweep #\"\t\"Number of Spikes\"\t\"Latencies...\"\n"
         "1\t3\t150.00\t400.00\t900.00\t\n2\t3\t10.00\t60.00\t85.00\t"},
        {"C9318X01.prn",
         "\"P\"\t\"Im\"\n\"Sweep #\"\t\"Number of Spikes\"\t\"Latencies...\"\n1\t0\t"},
        {"99318N01.prn",
         "\"total duration (ms)\",\"Autocorr. Bin width (ms)\",\"Ratemeter bin width (ms)\"\n"
         "1000,                  10,                    50\n"
         "\"Number of Groups\"\n-1\n\"GROUP\",\"First sweep #\",\"Last sweep #\"\n"
         "\"Control\",1,0\n\"drug\",3,2\n"},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.file);
        // The placeholder is filled in before Crlf, so the texts above can use plain "\n"
        // throughout.
        EXPECT_EQ(File(e.file), Crlf(Replace(e.text, "\"P\"", "\"" + dir.Path() + "/99318001\"")));
    }
    ASSERT_NE(progress.resultText, nullptr);
    EXPECT_EQ(std::string(progress.resultText),
              "File: " + dir.Path() + "/99318001\n\nIntrvl\tF/I slp\tX int\tR sq\n"
              "1\t0.16\t75.00\t1.00\n2\t0.38\t94.74\t1.00\n3\t0.38\t94.74\t1.00\n");
}

// Amplitudes are handed over but the parameters leave them out, so neither their column titles nor
// the 12.25 may appear. The sweep is numbered 7 to show that rows carry the given number, not a
// running count.
TEST_F(Outputs, AmplitudesOffAndNoOptionalColumns)
{
    p.rawDataOutput = 'Y';
    p.doRasters = 'Y';
    p.channelOutputs = 'N';
    p.summaryOutput = 'N';
    ASSERT_EQ(Open("99318001", {0, 1}), 1);
    OutputsWriteHeaders(set);
    const float t[] = {5.5f}, a[] = {12.25f};
    OutputsBeginSweep(set, 7, 1.0, 0, nullptr);
    OutputsWriteCount(set, 0, 1);
    OutputsWriteCount(set, 1, 0);
    OutputsWriteSpikeData(set, 0, t, a, 1);
    OutputsWriteSpikeData(set, 1, nullptr, nullptr, 0);
    OutputsEndSweep(set);
    ASSERT_EQ(OutputsFinish(set, nullptr, &progress), 1);
    ASSERT_EQ(OutputsClose(set), 1);
    std::string q = "\"" + dir.Path() + "/99318001\"";
    EXPECT_EQ(File("99318U01.prn"),
              Crlf(q + "\n2,\"without amplitudes\",\"Spikes bigger than\",-25.0,-25.0,\"Vm\","
                       "\"Im\"\n\"Sweep #\",\"Total Spikes Vm\",\"Total Spikes Im\","
                       "\"Spike Times Vm...\",\"Spike Times Im...\",\n7,1,0,5.50,\n"));
    // The channel without spikes still gets both raster lines, with empty cells, so that the rows
    // stay in pairs.
    EXPECT_EQ(File("B9318L01.prn"),
              Crlf(q + "\t\"Im\"\n\"Sweep #\"\t\"Number of Spikes\"\t\"Latencies...., paired "
                       "next lines vertical offsets for raster plots\"\n7\t\t\n\t\t\n"));
}

TEST_F(Outputs, RatemeterGroupsAroundTags)
{
    p.ratemeterOutput = 'Y';
    p.summaryOutput = p.channelOutputs = 'N';
    ASSERT_EQ(Open("cellcell", {0}), 1);
    OutputsWriteHeaders(set);
    // Sweep s starts at (s - 1) * 10 seconds, so sweep 60, the last, starts at 590.
    for (int s = 1; s <= 60; ++s) {
        OutputsBeginSweep(set, s, (s - 1) * 10.0, 0, nullptr);
        OutputsWriteSpikeData(set, 0, nullptr, nullptr, 0);
        OutputsEndSweep(set);
    }
    const std::string head =
        "\"total duration (ms)\",\"Autocorr. Bin width (ms)\",\"Ratemeter bin width (ms)\"\n"
        "3500,                  10,                    50\n"
        "\"Number of Groups\"\n-1\n\"GROUP\",\"First sweep #\",\"Last sweep #\"\n";
    struct Case {
        const char *name;
        std::vector<OutputTag> tags;
        std::string groups;
    };
    // In the first two cases the control group ends 70 s after the first tag: for the tag at 100 s
    // that is sweep 18, starting at 170 s, and for a tag taken at 0 s it is sweep 8. The tag at
    // 600 s lies behind the last start, no sweep is found for the control group's end, and the
    // number stays 0.
    const Case cases[] = {
        {"two tags", {{100, "a"}, {300, "b"}}, "\"Control\",1,18\n\"a\",20,37\n\"b\",43,60\n"},
        {"no tags: tag 1 taken at 0 s", {}, "\"Control\",1,8\n"},
        {"group end after the last sweep: sweep number 0", {{600, "late"}},
         "\"Control\",50,0\n\"late\",110,60\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutputFile *n = &set->n;
        // The name is copied because it lives in the very struct that is closed and created anew.
        std::string name = n->name;
        OutputFileClose(n);
        // Creating the file again empties it, so each case is compared with its own groups alone.
        ASSERT_EQ(OutputFileCreate(n, name.c_str(), nullptr), 1);
        OutputTagSource tags = OutputTagsInMemory(c.tags.data(), static_cast<int>(c.tags.size()));
        OutputsWriteRatemeter(set, &tags);
        ASSERT_EQ(OutputFileClose(n), 1);
        EXPECT_EQ(ReadFile(name), Crlf(head + c.groups));
    }
}

TEST_F(Outputs, RatemeterSearchKeepsSweepOrderWhenStartTimesDoNotRise)
{
    p.ratemeterOutput = 'Y';
    p.minutesPerGroup = 0.5f;
    ASSERT_EQ(Open("cellcell", {0}), 1);
    // The start times fall back twice, from 50 to 20 and from 100 to 40. A search that relies on
    // rising times, such as a binary one, could settle on other sweeps than a walk in sweep order.
    const double starts[] = {0, 50, 20, 100, 40};
    for (int s = 1; s <= 5; ++s)
        OutputsBeginSweep(set, s, starts[s - 1], 0, nullptr);
    OutputTag tag = {0, "t"};
    OutputTagSource tags = OutputTagsInMemory(&tag, 1);
    ASSERT_EQ(OutputsFinish(set, &tags, &progress), 1);
    // The set is still open here: a successful finish has to leave the ratemeter file complete on
    // disk without waiting for the close.
    std::string text = File("cellcNll.prn");
    EXPECT_EQ(text.substr(text.find("\"Control\"")), Crlf("\"Control\",2,4\n\"t\",3,5\n"));
}

// On its own the V file could follow the old rule and be Vbc.prn, but the channel files need eight
// characters. The set uses one rule for all its files, so every name here is built by the new one.
TEST_F(Outputs, ShortBaseNameNamesEveryOutputByTheNewRule)
{
    p.rawDataOutput = 'Y';
    p.doRasters = 'Y';
    ASSERT_EQ(Open("abc", {0, 2}), 1);
    ASSERT_EQ(OutputsFinish(set, nullptr, &progress), 1);
    ASSERT_EQ(OutputsClose(set), 1);
    EXPECT_EQ(FileNames(dir.Path()),
              (std::vector<std::string>{"abcLA.prn", "abcLC.prn", "abcU.prn", "abcV.prn",
                                        "abcXA.prn", "abcXC.prn"}));
}

TEST_F(Outputs, FileThatCannotBeCreatedIsNamedInTheBoxAndNothingStaysOpen)
{
    p.rawDataOutput = 'Y';
    // The second open fails. The U file is opened first and succeeds, so the V file is the one
    // named, and the close has a real open file to clean up.
    PfFaultInstall(PF_FAULT_OPEN, 2, PF_ERROR_ACCESS);
    EXPECT_EQ(Open("99318001", {0}), 0);
    std::string name = dir.Path() + "/99318V01.prn";
    EXPECT_STREQ(set->failedName, name.c_str());
    // Closing after a failed open also returns 0, and it adds no second box.
    EXPECT_EQ(OutputsClose(set), 0);
    EXPECT_EQ(PfFaultOpenHandles(), 0);
    EXPECT_EQ(std::string(PfScriptedLog()),
              "box|Error|Error! Could not open the file " + name + "|48\n");
}

TEST_F(Outputs, MissingFolderFailsTheOpen)
{
    // The folder "gone" does not exist, so the first file of the set already fails; with default
    // parameters that is the V file.
    prn = dir.Path() + "/gone/99318001.prn";
    OutputsInit(set, &p, "x.abf", &progress);
    OutputsAddChannel(set, 0, "Vm", 2);
    EXPECT_EQ(OutputsOpen(set, prn.c_str()), 0);
    EXPECT_EQ(OutputsClose(set), 0);
    EXPECT_NE(std::string(PfScriptedLog()).find("Could not open the file " + dir.Path() +
                                                 "/gone/99318V01.prn"),
              std::string::npos);
}

TEST_F(Outputs, NameTooLongForItsBufferFailsTheOpen)
{
    // One character too long for the name buffers, and one that fits
    // the data file's name but not its output's longer name.
    for (size_t base : {OUTPUT_PATH_MAX - 4 - dir.Path().size(), OUTPUT_PATH_MAX - 6 - dir.Path().size()}) {
        SCOPED_TRACE(base);
        // The log is cleared in each round because the check below looks at its beginning.
        PfScriptedReset();
        std::string longName = dir.Path() + "/" + std::string(base, 'a') + ".prn";
        OutputsInit(set, &p, "x.abf", &progress);
        OutputsAddChannel(set, 0, "Vm", 2);
        // Only the new rule makes a name longer. The second base gives a data file name of
        // OUTPUT_PATH_MAX - 1 characters, which just fits with its null, and the added output
        // letter then takes the place the null needs.
        p.newOutputNameFormat = 'Y';
        EXPECT_EQ(OutputsOpen(set, longName.c_str()), 0);
        EXPECT_EQ(OutputsClose(set), 0);
        // The 41 characters are the fixed part of the message; what follows depends on the
        // overlong name.
        EXPECT_EQ(std::string(PfScriptedLog()).substr(0, 41),
                  "box|Error|Error! Could not open the file ");
    }
    // Neither round may leave a file behind, for instance one under a shortened name.
    EXPECT_EQ(FileNames(dir.Path()).size(), 0u);
}

TEST_F(Outputs, FailedWriteIsReportedWithTheFileName)
{
    p.rawDataOutput = 'Y';
    // The first write that reaches the disk fails. Text gathers in a buffer before that, so the
    // open and the headers still go through.
    PfFaultInstall(PF_FAULT_WRITE, 1, PF_ERROR_DISK_FULL);
    ASSERT_EQ(Open("99318001", {0}), 1);
    OutputsWriteHeaders(set);
    // Enough rows to fill the buffer, so the failure comes while writing.
    const float t[] = {1.25f, 2.5f};
    // The upper bound ends the loop should the failure go unnoticed; the check behind it then
    // fails instead of the test hanging.
    for (int s = 1; !OutputsFailed(set) && s < 100000; ++s) {
        OutputsBeginSweep(set, s, 0, 0, nullptr);
        OutputsWriteCount(set, 0, 2);
        OutputsWriteSpikeData(set, 0, t, t, 2);
        OutputsEndSweep(set);
    }
    EXPECT_EQ(OutputsFailed(set), 1);
    // The failure stays with the set: finish and close both return 0 although the fault struck
    // earlier, and the box appears once with the name of the file that failed.
    EXPECT_EQ(OutputsFinish(set, nullptr, &progress), 0);
    EXPECT_EQ(OutputsClose(set), 0);
    EXPECT_EQ(PfFaultOpenHandles(), 0);
    std::string failed = set->failedName;
    EXPECT_EQ(failed.substr(dir.Path().size()), "/99318U01.prn");
    const std::string box = "box|Error|Error! Could not write the file " + failed + "|48\n";
    EXPECT_EQ(std::string(PfScriptedLog()), box);
    // Closing again reports nothing new.
    EXPECT_EQ(OutputsClose(set), 0);
    EXPECT_EQ(std::string(PfScriptedLog()), box);
}

TEST_F(Outputs, FailedWriteAtCloseIsStillAFailure)
{
    // With nothing but headers written, the failing write comes when the files are finished. It
    // must not get lost there: finish, close and the kept name all have to show it.
    PfFaultInstall(PF_FAULT_WRITE, 1, PF_ERROR_DISK_FULL);
    ASSERT_EQ(Open("99318001", {0}), 1);
    OutputsWriteHeaders(set);
    EXPECT_EQ(OutputsFinish(set, nullptr, &progress), 0);
    EXPECT_EQ(OutputsClose(set), 0);
    EXPECT_NE(set->failedName[0], '\0');
}

TEST(OutputFile, LineEndsBecomeCrLfAcrossBufferBoundaries)
{
    ScratchFolder folder;
    std::string name = folder.File("crlf.prn");
    OutputFile f;
    ASSERT_EQ(OutputFileCreate(&f, name.c_str(), nullptr), 1);
    std::string expected;
    // Each row is three bytes going in and four on disk, 200,000 in all, enough to carry the
    // inserted CR past the buffer's edge.
    for (int i = 0; i < 50000; ++i) {
        OutputWrite(&f, "ab\n");
        expected += "ab\r\n";
    }
    // Formatted text has to follow the same line-end rule as plain text.
    OutputFormat(&f, "%d\n", 42);
    expected += "42\r\n";
    ASSERT_EQ(OutputFileClose(&f), 1);
    EXPECT_EQ(ReadFile(name), expected);
    // Closed: further writes are ignored, closing again succeeds.
    OutputWrite(&f, "x");
    EXPECT_EQ(OutputFileClose(&f), 1);
}

// A raster row's offset is formatted once and copied for every spike; the
// copies go on across the buffer's edge, and none are written for no spikes.
// The same for a text longer than the buffer.
TEST(OutputFile, RepeatedTextGoesOnAcrossBufferBoundaries)
{
    ScratchFolder folder;
    std::string name = folder.File("repeated.prn");
    OutputFile f;
    ASSERT_EQ(OutputFileCreate(&f, name.c_str(), nullptr), 1);
    std::string expected = "x";
    OutputWrite(&f, "x");
    // The counts put a long run, no copies, and single or few copies one after the other, so each
    // run starts wherever the one before left the buffer.
    for (int times : {30000, 0, 1, 13107, 2}) {
        OutputWriteRepeated(&f, "12.5\t", 5, times);
        for (int i = 0; i < times; ++i)
            expected += "12.5\t";
    }
    // A text longer than the buffer is written whole, every time.
    std::string longText(OUTPUT_BUFFER_SIZE + 7, '7');
    // The text is seven characters longer than the buffer, so it cannot be gathered there in one
    // piece.
    OutputWriteRepeated(&f, longText.data(), longText.size(), 3);
    expected += longText + longText + longText;
    ASSERT_EQ(OutputFileClose(&f), 1);
    // The texts are too long to print whole, so the check shows just the place where they part.
    EXPECT_EQ(FirstDifference(expected, ReadFile(name)), "");
}

TEST(OutputFixedText, MatchesPrintfExactly)
{
    // printf rounds the binary value, not the decimal one that was typed: 1.005 is stored slightly
    // below and prints as 1.00. An exact tie goes to the even digit, so 0.125 prints as 0.12 and
    // 2.5 without decimals as 2. A negative value that rounds to zero keeps its sign, as in -0.00
    // for -0.001.
    std::vector<double> values = {0.0, -0.0, 0.005, 0.015, 0.125, 0.25, -0.25, 2.5, 0.5, 1.5,
                                  -0.001, 1e14, 999999986991104.0, 1e15, 1e300, -1e16,
                                  0.045, 1.005, 204.8 + 10, 1.0 / 3, 2.675, 1e-320,
                                  // Beyond 2^53 hundredths a product is off by more than a half.
                                  114250747016833.67, 89999999999999.99, 899999999999999.9,
                                  -90000000000000.01, 9007199254740.993};
    values.push_back(std::numeric_limits<double>::infinity());
    values.push_back(-std::numeric_limits<double>::infinity());
    values.push_back(std::nan(""));
    uint64_t state = 12345;
    // A generator with a fixed seed, so a failure comes back in every run. The shift drops the low
    // bits, which repeat soonest in this kind of generator, and leaves 53, as many as a double
    // holds exactly.
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 11;
    };
    for (int i = 0; i < 40000; ++i) {
        double unit = static_cast<double>(next()) / 9007199254740992.0;
        // The exponent runs from -3 to 15, so the values reach from tiny ones up to about 5e14 on
        // either side of zero.
        double magnitude = std::pow(10.0, static_cast<double>(next() % 19) - 3);
        double v = (unit - 0.5) * magnitude;
        // Latencies and amplitudes are floats; B-file times and levels are doubles.
        values.push_back(i % 2 ? static_cast<double>(static_cast<float>(v)) : v);
        // Exact halves and quarters of the last digit.
        values.push_back(std::round(v * 1000) / 1000 + (i % 3) * 0.0005);
        // The nearest doubles around a half of the last digit, both signs.
        double half = (static_cast<double>(next() % 2000000) + 0.5) / (i % 3 == 0 ? 1 : i % 3 == 1 ? 10 : 100);
        double below = half, above = half;
        // Takes three steps to each side of the half. These doubles differ from a tie in their
        // last bits, where scaling by 10 or 100 and then rounding can tip the wrong way.
        for (int step = 0; step < 3; ++step) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, 1e300);
            values.insert(values.end(), {below, above, -below, -above, -half, half});
        }
    }
    for (double v : values) {
        for (int decimals = 0; decimals <= 2; ++decimals) {
            // The longest value, 1e300, has 301 digits before the point, so 400 characters hold it
            // with sign and decimals.
            char expected[400], got[400];
            snprintf(expected, sizeof expected, "%.*f", decimals, v);
            OutputFixedText(got, sizeof got, v, decimals);
            ASSERT_STREQ(got, expected) << "value " << v << " decimals " << decimals;
        }
    }
}

// The per-spike numbers of the rows (a list formatted once for several
// outputs, a list written straight into a file, and one number at a time)
// against printf on the values where a shortcut would go wrong: exact halves
// of the last digit, values just beside them, negative zero, the smallest and
// largest floats, values beyond the fast range, and a large random table of
// latencies, amplitudes and frequencies. The lists are formatted a block at a
// time, in a form for blocks without a sign, one for blocks with signs and
// one for blocks with a value beyond the fast range, so the table is tried
// as a whole and as lists that take each form. Written through the file with
// a comma, the list must give the same bytes as printf with ",", also across
// the buffer's edge.
TEST(FixedTextList, MatchesPrintfForEveryFloat)
{
    std::vector<float> special = {0.0f, -0.0f, 0.125f, 0.375f, -0.125f, 2.5f, 0.5f, 1.5f, 0.25f,
                                  9.995f, 0.0005f, -0.0005f, 0.005f, 0.015f, 0.045f, 1.005f,
                                  2.675f, 999.995f, 162.4f, -25.0f, 1e-45f, -1e-45f, 1e14f,
                                  999999986991104.0f, 1e15f, -1e16f, 3.4028235e38f,
                                  9999.995f, 99999.99f, 9e13f, 1000000054099968.0f};
    special.push_back(std::numeric_limits<float>::infinity());
    special.push_back(-std::numeric_limits<float>::infinity());
    special.push_back(std::nanf(""));
    // Three lists, because a single value decides which form its whole block takes. The mixed list
    // starts with the special values; the other two must stay clear of whatever would push their
    // blocks into another form.
    std::vector<float> unsigned_, signed_, mixed = special;
    uint32_t state = 2024;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int i = 0; i < 30000; ++i) {
        // Sample times in ms, frequencies in Hz, amplitudes, and floats of every exponent.
        float time = static_cast<float>(next() % 2000000) / 100.0f;
        // Intervals of 0.01 to 500 ms, which give frequencies from 100,000 down to 2 Hz.
        float frequency = 1000.0f / (static_cast<float>(next() % 50000 + 1) / 100.0f);
        // A signed 16-bit sample count times a scale, so these values have the rounding that
        // scaled samples have.
        float amplitude = static_cast<float>(static_cast<int>(next() % 65536) - 32768) * 0.0100708f;
        // One draw yields 24 bits, so a second one fills the lowest eight. All 32-bit patterns are
        // possible, infinities and NaN included.
        uint32_t bits = next() << 8 | (next() & 0xff);
        float any;
        memcpy(&any, &bits, sizeof any);
        // The floats on both sides of an exact half of the last digit.
        float half = (static_cast<float>(next() % 100000) + 0.5f) / (i % 2 ? 10.0f : 100.0f);
        std::initializer_list<float> halves = {std::nextafterf(half, 0.0f), half,
                                               std::nextafterf(half, 1e30f)};
        mixed.insert(mixed.end(), {time, frequency, any});
        mixed.insert(mixed.end(), halves);
        // Keeps the list without signs and huge values. A NaN fails the comparison as well and
        // becomes 1.0.
        unsigned_.insert(unsigned_.end(), {time, frequency, std::fabs(any) < 1e15f ? std::fabs(any) : 1.0f});
        unsigned_.insert(unsigned_.end(), halves);
        // Signs come from the amplitudes, the negated times and, every seventh round, a negative
        // zero, whose sign a test for less than zero would miss. The magnitudes stay small, so no
        // block leaves the form for signs.
        signed_.insert(signed_.end(), {amplitude, -time, frequency, i % 7 ? half : -0.0f});
    }
    struct List {
        const char *name;
        const std::vector<float> &values;
    };
    const List lists[] = {{"mixed", mixed}, {"without signs", unsigned_}, {"with signs", signed_}};
    ScratchFolder folder;
    for (const List &l : lists) {
        for (int decimals = 0; decimals <= 2; ++decimals) {
            std::string expected, withCommas, withLineEnds, lastText;
            for (float v : l.values) {
                // The largest float has 39 digits before the point; with sign, point, two decimals
                // and null that makes 44 bytes.
                char text[64];
                snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(v));
                expected += std::string(text) + '\t';
                withCommas += std::string(text) + ',';
                withLineEnds += std::string(text) + "\r\n";
                lastText = std::string(text) + '\t';
            }
            const int count = static_cast<int>(l.values.size());
            FixedTextList list{};
            ASSERT_EQ(FixedTextListFormat(&list, l.values.data(), count, decimals), 1);
            ASSERT_EQ(FirstDifference(expected, std::string(list.text, list.length)), "")
                << l.name << ", decimals " << decimals;
            // lastStart is where the last number begins, so the rest of the text from there is
            // that number with its tab.
            EXPECT_EQ(std::string(list.text + list.lastStart, list.length - list.lastStart), lastText);

            std::string name = folder.File("floats.prn");
            OutputFile f;
            ASSERT_EQ(OutputFileCreate(&f, name.c_str(), nullptr), 1);
            // Four ways of writing go into one file, in the order in which the expected texts are
            // joined below: the ready list with commas for its tabs, the values with tabs, the
            // values with line ends, and one number at a time.
            OutputWriteSeparated(&f, list.text, list.length, ',');
            OutputFloats(&f, l.values.data(), count, decimals, '\t');
            OutputFloats(&f, l.values.data(), count, decimals, '\n');
            for (float v : l.values)
                OutputFloat(&f, v, decimals, '\t');
            ASSERT_EQ(OutputFileClose(&f), 1);
            EXPECT_EQ(FirstDifference(withCommas + expected + withLineEnds + expected, ReadFile(name)), "")
                << l.name << ", decimals " << decimals;
            // The list owns its text, so it is freed in each round before the next one is
            // formatted.
            FixedTextListFree(&list);
        }
    }
}

// Every suffix form of the rows goes the way printf and the line-end rule
// would put it, including across the buffer's edge.
TEST(OutputFixed, WritesTheNumberAndItsSuffix)
{
    struct Case {
        double value;
        int decimals;
        const char *suffix;
        const char *expected;
    };
    // 12.345 is stored slightly above its decimal value and rounds up to 12.35, while 2.5 and 7.25
    // are exact ties and go to the even digit. A "\n" in the suffix becomes CR LF as elsewhere,
    // and the suffixes range from empty to ten characters.
    const Case cases[] = {
        {12.345, 2, "\t", "12.35\t"},      {-0.05, 1, ",", "-0.1,"},
        {1234.56, 2, "\n", "1234.56\r\n"}, {2.5, 0, "\n", "2\r\n"},
        {7.25, 1, ",\"", "7.2,\""},         {3.0, 2, "", "3.00"},
        {0.0, 1, "\t\t\t\t\t\t\t\t\t\t", "0.0\t\t\t\t\t\t\t\t\t\t"},
        {1e16, 0, "\t", "10000000000000000\t"}, {-1e15, 2, "\n", "-1000000000000000.00\r\n"},
    };
    ScratchFolder folder;
    for (const Case &c : cases) {
        std::string name = folder.File("fixed.prn");
        OutputFile f;
        ASSERT_EQ(OutputFileCreate(&f, name.c_str(), nullptr), 1);
        std::string expected;
        // Enough rows that some of them meet the buffer's edge.
        for (int i = 0; i < 20000; ++i) {
            OutputFixed(&f, c.value, c.decimals, c.suffix);
            expected += c.expected;
        }
        ASSERT_EQ(OutputFileClose(&f), 1);
        EXPECT_EQ(ReadFile(name), expected) << "row " << c.expected;
    }
}

// Works on a zeroed set that is not opened, so free is all the cleanup it needs.
TEST(OutputsAddChannel, TrimsBlanksAndStopsAtSixteen)
{
    OutputSet *set = static_cast<OutputSet *>(calloc(1, sizeof(OutputSet)));
    // Blanks at the end go, the blank inside "IN 1" stays. The array has no null, so the given
    // length is what ends the name.
    const char raw[10] = {'I', 'N', ' ', '1', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(OutputsAddChannel(set, 3, raw, 10), 1);
    EXPECT_STREQ(set->channels[0].name, "IN 1");
    // A name that fills all ten characters must come out whole, with a null added behind it.
    const char full[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(OutputsAddChannel(set, 4, full, 10), 1);
    EXPECT_STREQ(set->channels[1].name, "0123456789");
    // Starts at 2 because two channels are in already; the loop fills the remaining places.
    for (int i = 2; i < OUTPUT_CHANNELS_MAX; ++i)
        EXPECT_EQ(OutputsAddChannel(set, i, "x", 1), 1);
    // One channel too many is refused with 0 and leaves the count as it was.
    EXPECT_EQ(OutputsAddChannel(set, 15, "x", 1), 0);
    EXPECT_EQ(set->channelCount, OUTPUT_CHANNELS_MAX);
    free(set);
}

} // namespace
