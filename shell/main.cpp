// Queldo's entry point. Every command line goes to the batch front end; the
// desktop program (no arguments) is not built yet, so that case prints the
// usage and ends with the usage status.
#include "shell/batch.h"

#ifndef QUELDO_VERSION
#define QUELDO_VERSION "0"
#endif

int main(int argc, char **argv)
{
    return BatchMain(argc, argv, QUELDO_VERSION);
}
