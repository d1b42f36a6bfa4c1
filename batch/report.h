// What one data file of a batch run gives besides its outputs, kept as a
// list of tagged items while the file is analysed: its lines on standard
// output and error (when a worker process analyses it), its warnings, the
// digest of the data file, each output written with its digest, its result
// and what the run's check for colliding outputs must remember of it. The
// batch front end hands the list on in command-line order, whichever
// process made it.
#pragma once

#include "batch/buffer.h"
#include "platform/digest_cache.h"

#include <cstddef>

enum ReportKind : char {
    REPORT_STDOUT = 'O',      // bytes written to standard output
    REPORT_STDERR = 'E',      // bytes written to standard error
    REPORT_WARNING = 'W',     // one warning or note, as on standard error after the file's name
    REPORT_DATA = 'D',        // ReportFormatDigest of the data file
    REPORT_OUTPUT = 'P',      // ReportFormatDigest of one output written, in order
    REPORT_RESULT = 'R',      // "1" analysed or "0" failed, a tab, the reason of a failure
    REPORT_RUN_ENTRY = 'C',   // an OutputsRunEntry, as bytes
    REPORT_IMAGE_FAILED = 'G',  // a graph image could not be written (no bytes)
    REPORT_ROWS_LOST = 'L',   // the file's rows could not be kept (no bytes)
    REPORT_ROWS_AT = 'A',     // rows kept in a file of the run (batch/jobs.cpp): where they are
    REPORT_REVIEW = 'V',      // the review picture's name, a tab, its summary (batch/review.h)
    REPORT_DIGEST_NEW = 'H',  // a ReportDigestNew: the data file's digest, computed now
};

// What the digest cache is to remember of a data file hashed by the run.
struct ReportDigestNew {
    PfDigestKey key;
    char hex[PF_SHA256_HEX_SIZE];
};

// Adds one item. Returns 0 when memory ran out (the report's failed is set).
int ReportAdd(ByteBuffer *report, ReportKind kind, const void *bytes, size_t size);
int ReportAddText(ByteBuffer *report, ReportKind kind, const char *text);

// Walks the items: *at starts at 0. Returns 1 with the next item's kind,
// bytes and size; 0 at the end or at a damaged item.
int ReportNext(const ByteBuffer *report, size_t *at, char *kind, const char **bytes,
               size_t *size);

// A file's digest item: "<sha256 or ->\t<size>\t<path>". Hashes path now.
int ReportAddDigest(ByteBuffer *report, ReportKind kind, const char *path);
// A file's digest item from a digest taken as the file was written.
int ReportAddWrittenDigest(ByteBuffer *report, ReportKind kind, const char *path, const char *hex,
                           uint64_t size);
// The data file's digest item for a file that is never read (a pipe, a
// device): no digest, size 0.
int ReportAddDigestOfNothing(ByteBuffer *report, const char *path);
// The data file's digest item (REPORT_DATA), taken from cache (may be null)
// when it knows the file as it is; a digest computed now also gives a
// REPORT_DIGEST_NEW item.
int ReportAddDataDigest(ByteBuffer *report, const char *path, PfDigestCache *cache);
// The data file's digest item when cache knows the file as it is; 0 and
// nothing added otherwise.
int ReportAddKnownDataDigest(ByteBuffer *report, const char *path, PfDigestCache *cache);
