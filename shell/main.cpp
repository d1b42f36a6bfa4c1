// Queldo's entry point. A command line that starts with an option (--batch,
// --print-params, --help, --version) goes to the batch front end, which
// creates no window; anything else starts the desktop program, which
// analyses the data files named on the command line and then closes itself.
#include "shell/batch.h"
#include "shell/mainwin.h"

#ifndef QUELDO_VERSION
#define QUELDO_VERSION "0"
#endif

int main(int argc, char **argv)
{
    if (argc >= 2 && argv[1][0] == '-')
        return BatchMain(argc, argv, QUELDO_VERSION);
    return DesktopMain(argc, argv);
}
