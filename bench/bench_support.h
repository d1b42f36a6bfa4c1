// Helpers shared by the benchmark programs.
#pragma once

#include "platform/file.h"
#include "platform/text.h"
#include "tools/abfgen/abfgen.h"

#include <cstdio>
#include <cstdlib>

// Writes the recording gen describes to path, through a temporary name so that
// a benchmark stopped halfway leaves no recording cut short to be reused.
// A recording that cannot be written ends the program.
inline void BenchWriteRecording(const AbfGenSpec *gen, const char *path)
{
    char temporary[320];
    TextFormat(temporary, sizeof temporary, "%s.part", path);
    int error = 0;
    fprintf(stderr, "generating %s ...\n", path);
    if (!AbfGenWrite(gen, temporary, nullptr, &error) || !PfRename(temporary, path, nullptr)) {
        fprintf(stderr, "cannot generate %s: %s\n", path, AbfGenErrorText(error));
        exit(1);
    }
}

// A size in KiB from /proc/self/status ("VmRSS", "VmHWM"); -1 when unknown.
inline long ProcStatusKb(const char *field)
{
    FILE *status = fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    char format[64];
    TextFormat(format, sizeof format, "%s: %%ld kB", field);
    long kb = -1;
    while (fgets(line, sizeof line, status) != nullptr)
        if (sscanf(line, format, &kb) == 1)
            break;
    fclose(status);
    return kb;
}
