// The run record: queldo-run.json, written by a batch run into each folder
// it was to write outputs in (the --out folder, or each data file's own
// folder), and the record of records that --merge-records makes of several.
//
// A record holds the program's version, when the run started, its command
// line (without --jobs, which changes no result), the settings file and the
// parameter file read (path, size, SHA-256), every parameter in effect
// (field name, label, value), the run's tables (--table) with their sizes
// and SHA-256, and for each data file of that folder in
// command-line order: path, size, SHA-256, result ("analysed" or "failed"
// with the reason), its warnings, and every output written with its size
// and SHA-256. Two runs over the same data with the same parameters write the
// same record but for "started".
#pragma once

#include "analysis/params.h"
#include "batch/buffer.h"
#include "platform/file.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

constexpr const char *RECORD_FILE_NAME = "queldo-run.json";
// The most --merge-records reads of one record. A data file takes 0.4 to
// 1 kB of its record, so a run over 20,000 files writes some 8 to 20 MB.
constexpr size_t RECORD_READ_MAX = 32u << 20;

// What a run records of one data file, from its report (batch/report.h).
// Its items wait in the record's spool file, or, without one, in memory.
struct RecordFile {
    const char *path;         // as given on the command line
    int given;                // the report was taken
    uint64_t spooledAt;       // where its items lie in the spool
    size_t spooledSize;
    ByteBuffer items;         // the report's items that go into the record, when not spooled
};

struct RunRecord {
    const char *version;
    time_t started;
    int argc;
    const char *const *argv;
    ByteBuffer settingsFile;      // its digest item (batch/report.h) when one was read
    ByteBuffer paramsFile;        // the same of the parameter file
    const SpikeParams *params;
    const char *outDir;           // null: each data file's own folder
    ByteBuffer tables;            // the digest items of the tables the run put in place (--table)
    int fileCount;
    RecordFile *files;            // fileCount, in command-line order
    // The files' items, so that a run over many thousands of files keeps
    // some bytes a file in memory: an anonymous temporary file.
    int spooling;
    PfHandle spool;
    uint64_t spoolEnd;
};

// Prepares a record of fileCount data files. The settings file and the
// parameter file (null: none was read) are hashed now, as they were read for
// the run; the record keeps its own copy of their names. Returns 0 without
// memory.
int RecordBegin(RunRecord *record, const char *version, int argc, const char *const *argv,
                const char *settingsFile, const char *paramsFile, const SpikeParams *params,
                const char *outDir, const char *const *files, int fileCount);
// Adds a table the run put in place at path: with its SHA-256 and size
// when it was hashed as it was written (hex not null), else read for them now.
void RecordAddTable(RunRecord *record, const char *path, const char *hex, uint64_t size);
// Takes what the report of data file index says for the record.
void RecordTakeReport(RunRecord *record, int index, const ByteBuffer *report);
// Writes queldo-run.json into every folder of the run that exists, each under
// a temporary name, synced, then renamed into place. A record that cannot be
// written is said on messages. Returns 1 when every one was written.
int RecordWrite(const RunRecord *record, FILE *messages);
void RecordFree(RunRecord *record);

// The text of the record of the data files whose outputs go into folder
// (null: all of them), into out. For tests and RecordWrite.
int RecordFormat(const RunRecord *record, const char *folder, ByteBuffer *out);

// queldo --merge-records DIR...: reads DIR/queldo-run.json of each folder in
// the order given and writes to out one record of records: the program's
// version, when it was merged, the command line, the number of data files,
// analysed and failed over all, and each record whole with its path, size
// and SHA-256. Nothing is written when a folder has no readable record, or
// its record is not a regular file, is larger than RECORD_READ_MAX, is not
// JSON or is not a record (an object whose "program" is "queldo"), said on
// messages. Returns 1 when written.
int RecordMerge(int folderCount, const char *const *folders, const char *version, int argc,
                const char *const *argv, FILE *out, FILE *messages);
