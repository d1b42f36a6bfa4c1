// The analysis output files (U, B, M, V, K, L, N, X): naming, opening, every
// header and every per-sweep piece, written through a buffered file that turns
// each "\n" into CR LF and remembers the first write error, so that a full
// disk or a vanished folder is reported as a failed file instead of success.
#pragma once

#include "analysis/frequency.h"
#include "analysis/params.h"
#include "analysis/progress.h"
#include "platform/file.h"
#include "plot/plot.h"

#include <cstddef>
#include <cstdint>

constexpr int OUTPUT_PATH_MAX = 260;
constexpr int OUTPUT_CHANNELS_MAX = 16;
constexpr int OUTPUT_CHANNEL_NAME_MAX = 11;    // 10 characters and the terminator
constexpr int OUTPUT_TAG_COMMENT_MAX = 57;     // 56 characters and the terminator
constexpr size_t OUTPUT_BUFFER_SIZE = 64 * 1024;
// Room for the file an output replaces (its name, or where its links lead)
// and for the temporary name beside it.
constexpr int OUTPUT_TARGET_MAX = 1024;
constexpr int OUTPUT_STAGED_MAX = OUTPUT_TARGET_MAX + 32;

// One output text file. Zero-filled means "not open".
struct OutputFile {
    PfHandle handle;
    int isOpen;
    int error;                 // first PfError of a write (or close); 0 = none
    size_t used;               // bytes waiting in buffer
    char *buffer;              // OUTPUT_BUFFER_SIZE bytes while open
    char name[OUTPUT_PATH_MAX];
    // A staged file is written under a temporary name and only replaces
    // target when it is committed.
    char target[OUTPUT_TARGET_MAX];
    char staged[OUTPUT_STAGED_MAX];   // "" when nothing is staged
};

// Creates (or truncates) name for writing. Returns 1 when open; 0 with a
// PfError through err (may be null) and the file left closed.
int OutputFileCreate(OutputFile *file, const char *name, int *err);
// Like OutputFileCreate, but writes under a temporary name beside name (or
// beside the file its links lead to) and leaves name as it is until
// OutputFileCommit. A folder or a file that may not be written in the way
// fails here with PF_ERROR_ACCESS.
int OutputFileCreateStaged(OutputFile *file, const char *name, int *err);
// Renames a closed, staged file over its target. Returns 1 (also for a file
// that was never staged); 0 when the file failed or the rename failed, the
// temporary file then removed and the error in file->error.
int OutputFileCommit(OutputFile *file);
// Closes the file and removes its temporary file, if any: name is left as
// it was before the file was created.
void OutputFileDiscard(OutputFile *file);
// Appends text, each "\n" stored as CR LF. Ignored after the first error or
// on a closed file; the error is kept in file->error.
void OutputWrite(OutputFile *file, const char *text);
// Formats like printf (pieces up to 1023 characters) and appends as OutputWrite.
void OutputFormat(OutputFile *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Appends value as "%.<decimals>f" would write it (decimals 0..2), then
// suffix. Hot path of the per-spike rows: exact printf output without printf.
void OutputFixed(OutputFile *file, double value, int decimals, const char *suffix);
// Appends value as "%d" would write it, then suffix.
void OutputInt(OutputFile *file, long long value, const char *suffix);
// The text OutputFixed writes, into dst (capacity cap, at least 32 for every
// finite value). Returns its length, like TextFormat.
size_t OutputFixedText(char *dst, size_t cap, double value, int decimals);
// Writes what is buffered and closes; a staged file is synced to the disk
// first. Returns 1 when every write and the close succeeded, else 0
// (file->error holds why). A closed file returns 1.
int OutputFileClose(OutputFile *file);

// Naming: prnName is the data file's name with its last three characters
// replaced by "prn". letter is the output letter; channelLetter is 'A' + the
// physical channel, or 0 for none. New rule ('Y'): the letters go just before
// the last point ("99318001U.prn", "99318001XA.prn"). Old rule: the letter
// overwrites the 7th character from the end and the channel letter the 12th
// ("99318U01.prn", "A9318X01.prn"); when the file name is too short for a
// position (it would fall on a folder or before the start), the new rule is
// used. Writes the name into dst (capacity cap); returns 0 if it did not fit.
int OutputFileName(char *dst, size_t cap, const char *prnName, int newFormat, char letter,
                   char channelLetter);

// Names the file as above (new rule when params->newOutputNameFormat is 'Y')
// and creates it (not staged). On failure shows the warning box "Error! Could not open the
// file %s" (caption "Error", warning icon, no owner) and returns 0.
int OpenOutputFile(OutputFile *file, const char *prnName, const SpikeParams *params, char letter,
                   char channelLetter);

// One analysed channel: its physical number and name without trailing blanks.
struct OutputChannel {
    int physical;
    char name[OUTPUT_CHANNEL_NAME_MAX];
};

// One tag as the rows need it: its time in seconds and its comment without
// trailing blanks.
struct OutputTag {
    double seconds;
    char comment[OUTPUT_TAG_COMMENT_MAX];
};

// Everything one data file's outputs need, from open to close. Large (the f/I
// sets live inside): keep it static or on the heap, not in a small stack.
struct OutputSet {
    const SpikeParams *params;
    char dataName[OUTPUT_PATH_MAX];   // as chosen (the graph's title)
    char prnName[OUTPUT_PATH_MAX];    // with "prn" as extension
    char path[OUTPUT_PATH_MAX];       // without point and extension (written in headers)
    int useNewRule;                   // naming rule decided for the whole data file
    int channelCount;                 // n
    OutputChannel channels[OUTPUT_CHANNELS_MAX];
    int gapFree;                      // operationMode 3: the B file is written
    unsigned frameLength;             // samples per channel of one frame, as the reader cut it
    float sampleIntervalUs;           // header's sample interval

    OutputFile u, b, m, v, k, n;
    OutputFile l[OUTPUT_CHANNELS_MAX];
    OutputFile x[OUTPUT_CHANNELS_MAX];

    // The sweep being written.
    int sweep;
    float stimulusLevel;
    float lastSpikeMs[OUTPUT_CHANNELS_MAX];
    float lastBurstMs[OUTPUT_CHANNELS_MAX];

    // For the N file: entry i is the latest start time (s) of sweeps 1..i+1,
    // so "the lowest sweep that starts later than t" is a binary search.
    double *latestStartSeconds;
    int startCount;
    int startCapacity;
    int startsLost;                   // set when the list could not grow

    FrequencyState frequency;
    PlotStyle style;
    PlotGraph graph;
    int graphReady;

    char failedName[OUTPUT_PATH_MAX]; // the first output that failed ("" = none)
};

// Where the three-character extension of name's file part starts (its point),
// or strlen(name) when it has none: "a/b.abf" -> 3, "a.b/rec" -> 7.
size_t OutputExtensionStart(const char *name);

// Step 1 of a file: zeroes set, keeps params and dataName and prepares the
// f/I graph (title dataName, owner and instance from progress). Pair with
// OutputsClose on every path.
void OutputsInit(OutputSet *set, const SpikeParams *params, const char *dataName,
                 const ProgressInfo *progress);

// Adds an analysed channel (list order = ascending physical number). name is
// the header's 10-character field, not necessarily terminated; trailing blanks
// are dropped. Returns 0 when the list is full.
int OutputsAddChannel(OutputSet *set, int physical, const char *name, size_t nameLength);

// The recording facts the rows need: gap-free (operationMode 3) or not, the
// frame length the reader really used (not the one asked for, which it may
// replace or clamp) and the sample interval in microseconds.
void OutputsSetRecording(OutputSet *set, int gapFree, unsigned frameLength,
                         float sampleIntervalUs);

// Opens the files the parameters ask for, in the order U, B (gap-free), M, V,
// K, one L per channel, N, one X per channel; per-channel files carry a
// channel letter when more than one channel is listed. Call after the
// channels are added. Every file is staged: the outputs of an earlier
// analysis stay as they are until OutputsFinish has written all of them.
// No output replaces one that another data file of the same run wrote
// (OutputsBeginRun): then all of this data file's outputs take the new
// naming rule, with a warning box naming both data files, and if that still
// collides the open fails. On a failure the box has been shown, the name is
// in failedName, and 0 is returned; OutputsClose closes what was opened.
int OutputsOpen(OutputSet *set, const char *prnName);

// Starts a run of analyses: from here on the outputs of each data file are
// remembered, and those of earlier runs forgotten. Outside a run (a single
// Countspike call) nothing is remembered.
void OutputsBeginRun();
// Ends the run and forgets its outputs.
void OutputsEndRun();

// Writes every open file's header, with the path without extension.
void OutputsWriteHeaders(OutputSet *set);

// Starts the rows of sweep (1-based): U, V, K and L row starts and the whole
// M row. tag is the tag of the same number, or null when there is none.
// Records the start time for the N file.
void OutputsBeginSweep(OutputSet *set, int sweep, double startSeconds, float stimulusLevel,
                       const OutputTag *tag);

// The count of channel k (list position) for this sweep: U, V, K, L and X.
// Not called for a channel whose sweep could not be read.
void OutputsWriteCount(OutputSet *set, int k, int count);

// Channel k's spikes of this sweep (latencies in ms, amplitudes in user
// units; count may be 0): U, B, L and X, and with doFrequencies the K
// frequency block. Called for every listed channel, in list order, after all
// the counts. Also computes the last spike and, for V, the last burst.
void OutputsWriteSpikeData(OutputSet *set, int k, const float *latencies,
                           const float *amplitudes, int count);

// Writes the V summary columns (last spike, last burst) and ends the rows.
void OutputsEndSweep(OutputSet *set);

// 1 once any output has failed to write; the analysis may stop early.
int OutputsFailed(const OutputSet *set);

// After the last sweep, in order: closes the L files; with doFrequencies fits
// and plots the f/I sets (the result text becomes the f/I summary, the
// progress window is destroyed) and closes K; closes B, U, M, V and the X
// files; with ratemeterOutput writes and closes N. When every file was
// written, renames them all over their final names, syncs their folder and
// remembers them for the run. tags are the file's tags (tagCount may be 0).
// Returns 1, or 0 when a file failed; call OutputsClose afterwards in every
// case (it reports the failure and removes the temporary files).
int OutputsFinish(OutputSet *set, const OutputTag *tags, int tagCount, ProgressInfo *progress);

// Writes the N file's contents (Part of OutputsFinish; exposed for tests).
void OutputsWriteRatemeter(OutputSet *set, const OutputTag *tags, int tagCount);

// Closes every file still open, removes every temporary file not renamed
// into place, frees the graph and the start-time list.
// Safe on every path and more than once. Returns 1 when every output was
// opened, written and closed; otherwise 0 with the first failed output's name
// in failedName. A failed write is shown once in the warning box "Error!
// Could not write the file %s" (a failed open has shown its own box).
int OutputsClose(OutputSet *set);
