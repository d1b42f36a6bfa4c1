// The buffered writer of the output files: each "\n" stored as CR LF, the
// first write error remembered so that a full disk or a vanished folder is
// reported as a failed file instead of success, and files that replace others
// written under a temporary name until they are committed.
#pragma once

#include "platform/file.h"
#include "platform/sha256.h"

#include <cstddef>

// Output names are as long as the system lets paths be.
constexpr int OUTPUT_PATH_MAX = (int)PF_PATH_CAP;
constexpr size_t OUTPUT_BUFFER_SIZE = 64 * 1024;

// One output text file. Zero-filled means "not open".
struct OutputFile {
    PfHandle handle;
    int isOpen;
    int error;                 // first PfError of a write (or close); 0 = none
    size_t used;               // bytes waiting in buffer
    char *buffer;              // OUTPUT_BUFFER_SIZE bytes while open
    char name[OUTPUT_PATH_MAX];
    // A staged file is written under a temporary name and only replaces its
    // name (replacement.target) when it is committed; replacement.temp is ""
    // when nothing is staged. Its handle stays open, and locked, from its
    // creation until it is committed or discarded.
    PfReplacement replacement;
    // A staged file is synced before it is renamed; its writing to the disk
    // is started as it grows, so that the sync has little left to wait for.
    int64_t written;           // bytes handed to the system
    int64_t writebackFrom;     // bytes before this are already on their way
    // With hashing, every byte handed to the system also goes into hash.
    int hashing;
    PfSha256 hash;
};

// Bytes of a staged file written between two starts of its writing to the disk.
constexpr int64_t OUTPUT_WRITEBACK_STEP = 1 << 20;

// Creates (or truncates) name for writing. Returns 1 when open; 0 with a
// PfError through err (may be null) and the file left closed.
int OutputFileCreate(OutputFile *file, const char *name, int *err);
// Like OutputFileCreate, but writes under a temporary name beside name and
// leaves name as it is until OutputFilesCommitAll, which replaces what stands
// there (a link is replaced, never written through). A folder, a device, a
// pipe or a file that may not be written in the way fails here with
// PF_ERROR_ACCESS.
int OutputFileCreateStaged(OutputFile *file, const char *name, int *err);
// The same for a name the caller has just found free (PfNameIsFree): it is
// not looked up again.
int OutputFileCreateStagedAtFreeName(OutputFile *file, const char *name, int *err);
// Hashes every byte written from now on (called before the first write).
void OutputFileHash(OutputFile *file);
// 1 with the SHA-256 in hex of the bytes of a hashed file, once it is
// closed without an error; 0 for a file not hashed. Ends the hashing.
int OutputFileDigest(OutputFile *file, char hex[PF_SHA256_HEX_SIZE]);
// 1 while a staged file waits to be committed or discarded.
int OutputFileIsStaged(const OutputFile *file);
// Commits the closed, staged files of files (count of them, one folder; the
// others are passed over) as one (PfReplaceGroup): afterwards every name
// holds its old file or every one its new file, also after a crash. Returns
// 1 when all are in place; else 0 with the error in the file that failed
// (its temporary file, when it still has one, is removed by
// OutputFileDiscard). *placed receives how many of the staged files, in
// order, hold their new file.
int OutputFilesCommitAll(OutputFile *const *files, int count, int *placed);
// Closes the file and removes its temporary file, if any: name is left as
// it was before the file was created.
void OutputFileDiscard(OutputFile *file);
// Appends text, each "\n" stored as CR LF. Ignored after the first error or
// on a closed file; the error is kept in file->error.
void OutputWrite(OutputFile *file, const char *text);
// Appends size bytes exactly as they are (no line-end conversion), for
// files of other conventions. Ignored after the first error, like OutputWrite.
void OutputWriteBytes(OutputFile *file, const char *bytes, size_t size);
// Formats like printf (pieces up to 1023 characters) and appends as OutputWrite.
void OutputFormat(OutputFile *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Appends value as "%.<decimals>f" would write it (decimals 0..2), then
// suffix. Hot path of the per-spike rows: exact printf output without printf.
void OutputFixed(OutputFile *file, double value, int decimals, const char *suffix);
// Appends value as "%.<decimals>f" would write it (decimals 0..2), then the
// one character suffix ("\n" as CR LF): the per-spike numbers that only one
// output writes, without looking through a suffix text.
void OutputFloat(OutputFile *file, float value, int decimals, char suffix);
// Appends count values as OutputFloat would, one after another, each
// followed by separator: the numbers of a list that only one output writes.
void OutputFloats(OutputFile *file, const float *values, int count, int decimals, char separator);
// Appends value as "%d" would write it, then suffix.
void OutputInt(OutputFile *file, long long value, const char *suffix);
// Writes what is buffered and, for a staged file, starts writing the rest of
// it to the disk. Called on every file of a set before they are closed one by
// one, so that the syncs of the later files find their bytes written.
void OutputFileStartWriteback(OutputFile *file);
// Writes what is buffered and closes; a staged file is synced to the disk
// first. Returns 1 when every write and the close succeeded, else 0
// (file->error holds why). A closed file returns 1.
int OutputFileClose(OutputFile *file);

// Appends length bytes of a text without line ends (the numbers of a
// FixedTextList), each tab in it written as separator (a tab or a comma).
void OutputWriteSeparated(OutputFile *file, const char *text, size_t length, char separator);

// Appends length bytes of text (no line ends) times over: a number written
// once for each spike, formatted once.
void OutputWriteRepeated(OutputFile *file, const char *text, size_t length, int times);
