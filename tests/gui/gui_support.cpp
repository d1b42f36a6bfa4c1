/*
 * Starts the window system before the first test and stops it after the last, through an
 * environment registered as the program loads, and gives the tests scratch folders and a count of
 * log lines by prefix.
 */
#include "gui_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
class WindowSystem : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Static, so that what PfWinStart gets by pointer outlives SetUp.
        static char name[] = "test_gui";
        static char *argv[] = {name, nullptr};
        static int argc = 1;
        if (!getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_EQ(PfWinStart(&argc, argv), 1);
    }
    void TearDown() override { PfWinStop(); }
};
::testing::Environment *const WINDOW_SYSTEM = ::testing::AddGlobalTestEnvironment(new WindowSystem);
} // namespace

std::string GuiTempFolder(const char *name)
{
    std::string path = ::testing::TempDir() + "queldo-gui-" + name + "-" + std::to_string(getpid());
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0)
        return path;
    mkdir(path.c_str(), 0755);
    return path;
}

int CountLogLines(const char *log, const char *prefix)
{
    int count = 0;
    size_t n = strlen(prefix);
    // A null or empty log gives 0, and the last line needs no newline.
    for (const char *line = log; line && *line;) {
        if (strncmp(line, prefix, n) == 0)
            ++count;
        const char *end = strchr(line, '\n');
        line = end ? end + 1 : nullptr;
    }
    return count;
}
