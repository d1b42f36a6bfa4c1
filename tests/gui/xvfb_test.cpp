// The real program on a virtual X server with real input: a smoke test of
// keys and clicks (xvfb_smoke.sh) and the sweep view (xvfb_view.sh).
#include "gui_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

// Runs a script of tests/gui with its arguments; skips when it says it cannot run.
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

TEST(XvfbSmoke, KeysAndClicksDriveTheRealProgram)
{
    std::string work = GuiTempFolder("xvfb");
    RunScript(std::string("bash '" QUELDO_SOURCE_DIR "/tests/gui/xvfb_smoke.sh' '" QUELDO_BINARY_DIR
                          "/shell/queldo' '") + work + "/run'");
}

TEST(XvfbSmoke, PageDownAndUpMoveTheSweepViewOnTheScreen)
{
    std::string work = GuiTempFolder("xvfb-view");
    RunScript(std::string("bash '" QUELDO_SOURCE_DIR "/tests/gui/xvfb_view.sh' '" QUELDO_BINARY_DIR
                          "/shell/queldo' '" QUELDO_TESTDATA_DIR "/abf/episodic_2ch_steps.abf' '") + work + "/run'");
}

} // namespace
