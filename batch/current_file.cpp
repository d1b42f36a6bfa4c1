/*
 * Collects the warnings and outputs of the data file in work through the one global gFile, and
 * drops them while its report is null. ReportOutputDigests later turns the collected outputs into
 * report items, in the order they were written.
 */
#include "batch/current_file.h"

#include "batch/report.h"
#include "platform/text.h"

#include <cstring>

BatchFileReport gFile = {"", nullptr, 0, {}, ""};

void ReportWarning(const char *text)
{
    if (!gFile.report)
        return;
    ReportAddText(gFile.report, REPORT_WARNING, text);
    TextCopy(gFile.reason, text);
}

void ReportOutputWritten(const char *name)
{
    if (gFile.report) {
        BufferAppend(&gFile.outputs, "F", 1);
        BufferAppend(&gFile.outputs, name, strlen(name) + 1);
    }
}

void ReportOutputHashed(const char *name, const char *hex, uint64_t size)
{
    if (gFile.report) {
        BufferFormat(&gFile.outputs, "D%s\t%llu\t%s", hex, (unsigned long long)size, name);
        // BufferFormat leaves its NUL out of size, so one is added as a byte of its own; without
        // it the next entry would run into this one.
        BufferAppend(&gFile.outputs, "", 1);
    }
}

void ReportOutputDigests(ByteBuffer *report)
{
    // Each step is the entry's length plus its NUL.
    for (size_t at = 0; at < gFile.outputs.size; at += strlen(gFile.outputs.data + at) + 1) {
        const char *entry = gFile.outputs.data + at;
        if (entry[0] == 'D')
            ReportAdd(report, REPORT_OUTPUT, entry + 1, strlen(entry + 1));
        else
            ReportAddDigest(report, REPORT_OUTPUT, entry + 1);
    }
}
