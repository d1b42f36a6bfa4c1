/*
 * Starts the window layer before the first test and stops it after the last, through a gtest
 * global environment registered during static initialization. Scratch folders handed to tests are
 * collected in one shared list, and the environment's teardown empties the disk of them once the
 * window layer has stopped, unless a test failed. Counting log lines by prefix is independent of
 * all this.
 */
#include "gui_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
std::vector<std::string> &ScratchFolders()
{
    static std::vector<std::string> folders;
    return folders;
}

// A scratch folder goes when the program's tests all passed; after a failure
// it stays, for the one who looks into it.
void RemoveScratchFolders()
{
    if (!::testing::UnitTest::GetInstance()->Passed())
        return;
    for (const std::string &folder : ScratchFolders()) {
        std::string command = "rm -rf '" + folder + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", folder.c_str());
    }
}

class WindowSystem : public ::testing::Environment {
public:
    void SetUp() override
    {
        static char name[] = "test_gui";
        static char *argv[] = {name, nullptr};
        static int argc = 1;
        // A platform already chosen in the environment wins; the default must be in place before
        // PfWinStart.
        if (!getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_EQ(PfWinStart(&argc, argv), 1);
    }
    void TearDown() override
    {
        PfWinStop();
        RemoveScratchFolders();
    }
};
::testing::Environment *const WINDOW_SYSTEM = ::testing::AddGlobalTestEnvironment(new WindowSystem);
} // namespace

std::string GuiTempFolder(const char *name)
{
    // The process id keeps test programs running side by side out of each other's folders.
    std::string path = ::testing::TempDir() + "queldo-gui-" + name + "-" + std::to_string(getpid());
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0)
        return path;
    mkdir(path.c_str(), 0755);
    ScratchFolders().push_back(path);
    return path;
}

int CountLogLines(const char *log, const char *prefix)
{
    int count = 0;
    size_t n = strlen(prefix);
    for (const char *line = log; line && *line;) {
        if (strncmp(line, prefix, n) == 0)
            ++count;
        const char *end = strchr(line, '\n');
        // A last line without a newline still counts, and a null log gives 0.
        line = end ? end + 1 : nullptr;
    }
    return count;
}
