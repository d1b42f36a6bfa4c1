/*
 * Runs whole analyses over small generated recordings and checks what a run returns and what the
 * user would see. A scripted interface records message boxes, progress calls and clipboard texts
 * in one log, in which the tests count or search lines. The fixture owns the parameter and
 * progress records, and the run settings point at them.
 */
#include "analysis/run.h"

#include "countspike_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

using namespace countspike_test;

namespace {

// Writes a.abf and c.abf but no b.abf, which gives the tests a file that cannot be opened between
// two good ones.
class RunDriver : public testing::Test {
protected:
    void SetUp() override
    {
        SpikeParamsSetDefaults(&params_);
        ProgressInfoSetDefaults(&progress_);
        AbfGenSpec gen;
        AbfGenInitSpec(&gen);
        gen.sweepCount = 2;
        gen.samplesPerSweep = 2000;
        WriteRecording(gen, folder_.File("a.abf"));
        WriteRecording(gen, folder_.File("c.abf"));
    }

    // The settings hold the addresses of the fixture's records, so they must not be used after the
    // fixture is gone.
    RunSettings Settings(int statusBoxOn) { return {nullptr, statusBoxOn, &params_, &progress_, nullptr}; }

    ScratchFolder folder_;
    SpikeParams params_;
    ProgressInfo progress_;
};

TEST_F(RunDriver, FailedFileDoesNotStopTheRun)
{
    ScriptedUi ui;
    std::string a = folder_.File("a.abf"), b = folder_.File("b.abf"), c = folder_.File("c.abf");
    const char *names[] = {a.c_str(), b.c_str(), c.c_str()};
    // No file has the index -1, so the 1 expected below must have been stored by the run; it is
    // the zero-based place of b.abf.
    int failed = -1;
    RunSettings run = Settings(0);

    int result = RunAnalysisList(&run, names, 3, &failed);

    EXPECT_EQ(result, 1);
    EXPECT_EQ(failed, 1);
    std::string log = ui.Log();
    EXPECT_EQ(CountLines(log, "box|Error|Error opening file"), 1) << log;
    EXPECT_EQ(CountLines(log, "box|Error|Error in Countspike|0"), 1) << log;
    // The progress window opens and closes for the failing file too, while only the two good files
    // reach the clipboard.
    EXPECT_EQ(CountLines(log, "progress-open|"), 3) << log;
    EXPECT_EQ(CountLines(log, "progress-close"), 3) << log;
    EXPECT_EQ(CountLines(log, "clip|"), 2) << log;
    EXPECT_EQ(std::string(PfScriptedClipboard()), "Ouput File: " + folder_.File("c.prn"));
    EXPECT_EQ(progress_.windowOpen, 0);
    EXPECT_EQ(CountLines(log, "box|Spike Detector"), 0) << log;
}

TEST_F(RunDriver, LastFileDecidesTheResult)
{
    struct Case {
        const char *name;
        const char *file;
        int statusBoxOn;
        int result;
        const char *boxes;
    };
    // The boxes text is searched for as one piece, so the first row also fixes the order: the
    // progress window closes before the error box appears. An empty text means that no box may
    // appear.
    const Case cases[] = {
        {"one failing file", "missing.abf", 1, 0, "progress-close\nbox|Error|Error in Countspike|0\n"},
        {"status box on", "a.abf", 1, 1, "box|Spike Detector|Ouput File: "},
        {"status box off", "a.abf", 0, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUi ui;
        std::string path = folder_.File(c.file);
        const char *name = path.c_str();
        RunSettings run = Settings(c.statusBoxOn);

        // The index of the failed file is optional; null is passed here even for the row that
        // fails.
        EXPECT_EQ(RunAnalysisList(&run, &name, 1, nullptr), c.result);

        std::string log = ui.Log();
        if (c.boxes[0] == '\0') {
            EXPECT_EQ(log.find("box|"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(c.boxes), std::string::npos) << log;
        }
        // The result doubles as the expected count: a file that succeeds puts one text on the
        // clipboard, a failing one none.
        EXPECT_EQ(CountLines(log, "clip|"), c.result) << log;
    }
}

// The multi-file selection: folder, NUL, names each ending in NUL, a final
// NUL; names are used as they stand, relative to the current folder.
TEST_F(RunDriver, SelectionBufferNamesEveryFileInOrder)
{
    DataFileSelection selection = {};
    const char list[] = "folder\0a.abf\0c.abf\0";
    // The size of the array includes the NUL the compiler adds, which supplies the final one after
    // the NUL that ends c.abf.
    memcpy(selection.buffer, list, sizeof list);
    char previous[1024];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder_.Path().c_str()), 0);
    ScriptedUi ui;
    RunSettings run = Settings(0);

    int result = RunAnalysisSelection(&run, &selection);

    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    EXPECT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, 1);
    std::string log = ui.Log();
    EXPECT_NE(log.find("clip|Ouput File: a.prn\n"), std::string::npos) << log;
    EXPECT_NE(log.find("clip|Ouput File: c.prn\n"), std::string::npos) << log;
    EXPECT_LT(log.find("a.prn"), log.find("c.prn"));

    // A zeroed buffer names no file, and the run reports 0.
    DataFileSelection empty = {};
    EXPECT_EQ(RunAnalysisSelection(&run, &empty), 0);
}

} // namespace
