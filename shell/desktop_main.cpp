// The desktop program's entry point. A command line with an option anywhere
// before "--" (--batch, --print-params, --help, --version, ...) goes to the
// batch front end, which creates no window (the program named queldo hands
// over only the batch runs that draw graphs); anything else starts the
// desktop program, which analyses the data files named on the command line
// and then closes itself.
#include "shell/batch.h"
#include "shell/mainwin.h"

#include <cstring>

static int HasOption(int argc, char **argv)
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return 1;
    return 0;
}

#ifndef QUELDO_VERSION
#define QUELDO_VERSION "0"
#endif

int main(int argc, char **argv)
{
    if (HasOption(argc, argv))
        return BatchMain(argc, argv, QUELDO_VERSION);
    return DesktopMain(argc, argv);
}
