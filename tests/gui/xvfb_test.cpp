// The program on a virtual X server with real input and screen captures: what
// offscreen tests cannot see (a window that works but stays blank on a real
// display, keys that never reach a control). Each script says what it checks;
// it exits 77 with the reason where the server or a tool is missing.
#include "gui_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

const std::string PROGRAM = QUELDO_BINARY_DIR "/shell/queldo";
const std::string ABFGEN = QUELDO_BINARY_DIR "/tools/abfgen/abfgen";
const std::string SCRIPTS = QUELDO_SOURCE_DIR "/tests/gui/";

void RunScript(const std::string &command)
{
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char line[512];
    while (fgets(line, sizeof line, p))
        output += line;
    int status = pclose(p);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77)
        GTEST_SKIP() << output;
    EXPECT_EQ(code, 0) << output;
}

std::string Python(const char *script, const char *work)
{
    return "python3 '" + SCRIPTS + script + "' '" + PROGRAM + "' '" + ABFGEN + "' '" + GuiTempFolder(work) +
           "/run'";
}

TEST(XvfbSmoke, KeysAndClicksDriveTheRealProgram)
{
    RunScript("bash '" + SCRIPTS + "xvfb_smoke.sh' '" + PROGRAM + "' '" + GuiTempFolder("xvfb") + "/run'");
}

TEST(XvfbScreen, ProgressWindowPaintsWhileTheAnalysisRuns) { RunScript(Python("x_progress.py", "xprogress")); }

TEST(XvfbScreen, ModeNWithAFileOnTheCommandLineAnalysesItAndCloses)
{
    RunScript(Python("x_command_line.py", "xcommand"));
}

TEST(XvfbScreen, PageDownAndUpMoveTheSweepViewOnTheScreen)
{
    RunScript("python3 '" + SCRIPTS + "x_sweep_view.py' '" + PROGRAM + "' '" QUELDO_TESTDATA_DIR
              "/abf/episodic_2ch_steps.abf' '" + GuiTempFolder("xview") + "/run'");
}

TEST(XvfbScreen, TheClipboardManagerKeepsTheResultTextAfterTheProgramEnds)
{
    RunScript(Python("x_clipboard.py", "xclipboard"));
}

TEST(XvfbScreen, StopsAndALostServerLeaveNoStagedFiles) { RunScript(Python("x_stops.py", "xstops")); }

TEST(XvfbScreen, ThePlotWindowAnswersShiftF10TheMenuKeyAndEscape)
{
    RunScript(Python("x_keyboard.py", "xkeyboard"));
}

} // namespace
