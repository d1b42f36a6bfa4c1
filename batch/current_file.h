// The data file a batch run is analysing, in this process: its report and
// what the record will say of its outputs.
#pragma once

#include "batch/buffer.h"
#include "platform/file.h"

#include <cstdint>

// The report of the data file being analysed (batch/report.h), and the
// reason of its failure so far; null between files.
struct BatchFileReport {
    const char *name;           // the data file, as given ("" between files)
    ByteBuffer *report;
    int recording;              // outputs and the data file are hashed for the record
    // The outputs written so far, each with its NUL: 'F' and the name of
    // one to hash for the record, or 'D' and its digest item, hashed as it
    // was written.
    ByteBuffer outputs;
    char reason[3 * PF_PATH_CAP];   // the latest warning: why a failed file failed
};
extern BatchFileReport gFile;

// A warning or note of the file being analysed, for its record.
void ReportWarning(const char *text);
// An output written that the record hashes when the file is done.
void ReportOutputWritten(const char *name);
// An output hashed as it was written.
void ReportOutputHashed(const char *name, const char *hex, uint64_t size);
// The record's items of the outputs written: those not hashed as they were
// written are read for it now.
void ReportOutputDigests(ByteBuffer *report);
