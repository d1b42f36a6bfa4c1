// Queldo's entry point, built without a window system, so that a batch run
// starts at once and runs where no desktop libraries are installed. A command
// line with an option anywhere before "--" (--batch, --print-params, --help,
// --version, ...) goes to the batch front end; anything else, and a batch run
// that draws graphs or review pictures (--plot, --review: they are painted
// by the window system), is the desktop program's, which takes over this
// process with the same command line.
#include "batch/batch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#ifndef QUELDO_VERSION
#define QUELDO_VERSION "0"
#endif

// The desktop program's file name, beside this program's.
static const char DESKTOP_PROGRAM[] = "queldo-desktop";

// The desktop program's path: this program's own folder (as the system
// knows it, whatever argv[0] says) and DESKTOP_PROGRAM. 0 when it does not fit.
static int DesktopProgramPath(char *path, size_t cap)
{
    ssize_t n = readlink("/proc/self/exe", path, cap - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    char *slash = strrchr(path, '/');
    size_t folder = slash ? (size_t)(slash - path) + 1 : 0;
    if (folder + sizeof DESKTOP_PROGRAM > cap)
        return 0;
    memcpy(path + folder, DESKTOP_PROGRAM, sizeof DESKTOP_PROGRAM);
    return 1;
}

static int RunDesktopProgram(char **argv)
{
    char path[PATH_MAX];
    if (!DesktopProgramPath(path, sizeof path)) {
        fprintf(stderr, "queldo: cannot find the folder of this program\n");
        return 1;
    }
    execv(path, argv);
    fprintf(stderr, "queldo: cannot start the desktop program %s: %s\n", path, strerror(errno));
    return 1;
}

int main(int argc, char **argv)
{
    if (BatchHasOption(argc, argv, nullptr) && !BatchHasOption(argc, argv, "--plot") &&
        !BatchHasOption(argc, argv, "--review"))
        return BatchMain(argc, argv, QUELDO_VERSION);
    return RunDesktopProgram(argv);
}
