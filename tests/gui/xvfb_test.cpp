// One smoke test on a virtual X server with real input (see xvfb_smoke.sh).
#include "gui_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

TEST(XvfbSmoke, KeysAndClicksDriveTheRealProgram)
{
    std::string work = GuiTempFolder("xvfb");
    // Single quotes keep paths with spaces whole, and error output joins the pipe so that it shows
    // in the failure message.
    std::string command = std::string("bash '" QUELDO_SOURCE_DIR "/tests/gui/xvfb_smoke.sh' '" QUELDO_BINARY_DIR
                                      "/shell/queldo' '") + work + "/run' 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char line[512];
    while (fgets(line, sizeof line, p))
        output += line;
    int status = pclose(p);
    // A script killed by a signal has no exit code; -1 makes that a failure.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Exit code 77 is the script's way to ask for a skip.
    if (code == 77)
        GTEST_SKIP() << output;
    EXPECT_EQ(code, 0) << output;
}

} // namespace
