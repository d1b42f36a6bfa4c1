// Queldo's entry point.
#include <cstdio>
#include <cstring>

#ifndef QUELDO_VERSION
#define QUELDO_VERSION "0"
#endif

static void PrintUsage(FILE *out)
{
    fputs("usage: queldo [FILE.abf...]\n"
          "       queldo --batch [--params FILE] [--out DIR] [--plot png|svg] [--quiet] FILE...\n"
          "       queldo --print-params [--params FILE]\n"
          "       queldo --help | --version\n",
          out);
}

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
        printf("queldo %s\n", QUELDO_VERSION);
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
        PrintUsage(stdout);
        return 0;
    }
    PrintUsage(stderr);
    return 2;
}
