// The desktop program's entry point. A command line with an option anywhere
// before "--" (--batch, --print-params, --help, --version, ...) goes to the
// batch front end, which creates no window (the program named queldo hands
// over only the batch runs that draw graphs); anything else starts the
// desktop program, which analyses the data files named on the command line
// and then closes itself.
#include "batch/batch.h"
#include "shell/mainwin.h"

#ifndef QUELDO_VERSION
#define QUELDO_VERSION "0"
#endif

int main(int argc, char **argv)
{
    if (BatchHasOption(argc, argv, nullptr))
        return BatchMain(argc, argv, QUELDO_VERSION);
    return DesktopMain(argc, argv);
}
