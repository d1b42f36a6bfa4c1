// The analysis output files (U, B, M, V, K, L, N, X) of one data file:
// opening them under one naming rule, each letter's header and rows, and
// replacing the outputs of an earlier analysis only when all were written.
// The writer is in output_file.h, the naming rules in output_names.h.
#pragma once

#include "analysis/events.h"
#include "analysis/fixed_text.h"
#include "analysis/output_file.h"
#include "analysis/output_names.h"
#include "analysis/frequency.h"
#include "analysis/params.h"
#include "analysis/progress.h"
#include "analysis/start_times.h"
#include "platform/file.h"
#include "plot/plot.h"

#include <cstddef>
#include <cstdint>

constexpr int OUTPUT_CHANNELS_MAX = 16;
constexpr int OUTPUT_CHANNEL_NAME_MAX = 11;    // 10 characters and the terminator
constexpr int OUTPUT_TAG_COMMENT_MAX = 57;     // 56 characters and the terminator
// Room for every output of a set: six single files, an L and an X a channel.
constexpr int OUTPUT_FILES_MAX = 6 + 2 * OUTPUT_CHANNELS_MAX;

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

// Where the ratemeter file finds the tags, one at a time and in order, so
// that no list of them need be kept: count tags, read(context, index, tag)
// gives tag index (from 0), or 0 when it cannot be read.
struct OutputTagSource {
    int count;
    int (*read)(void *context, int index, OutputTag *tag);
    void *context;
};

// A source over tags[0..count-1] held in memory.
OutputTagSource OutputTagsInMemory(const OutputTag *tags, int count);

// What one channel brings to the rows of a sweep.
struct OutputRowChannel {
    int counted;                      // the sweep was read: the count columns are written
    int count;
    int given;                        // its spikes were given
    const float *latencies;           // ms, spikes of them
    const float *amplitudes;          // user units
    int spikes;
    double originMs;                  // time in the sweep the latencies count from
};

// Everything one data file's outputs need, from open to close. Large (the f/I
// sets live inside): keep it static or on the heap, not in a small stack.
struct OutputsMemory;

struct OutputSet {
    const SpikeParams *params;
    FileEvents *events;               // warnings, commits, the graph (null: the desktop's)
    OutputsMemory *memory;            // the run's outputs so far (null: none)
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
    double startSeconds;
    float stimulusLevel;
    int hasTag;
    OutputTag tag;
    OutputRowChannel row[OUTPUT_CHANNELS_MAX];
    // The latencies several outputs write alike, formatted once a sweep: with
    // 2 decimals for U and X, with 1 for K, L and the last spike of V.
    FixedTextList latencyTexts2[OUTPUT_CHANNELS_MAX];
    FixedTextList latencyTexts1[OUTPUT_CHANNELS_MAX];

    // For the N file: the sweeps' start times (analysis/start_times.h).
    StartTimes starts;

    FrequencyState frequency;
    PlotStyle style;
    PlotGraph graph;
    int graphReady;

    char failedName[OUTPUT_PATH_MAX]; // the first output that failed ("" = none)
};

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
// (set->memory): then all of this data file's outputs take the new
// naming rule, with a warning box naming both data files, and if that still
// collides the open fails. On a failure the box has been shown, the name is
// in failedName, and 0 is returned; OutputsClose closes what was opened.
int OutputsOpen(OutputSet *set, const char *prnName);

// Calls each(context, name) for every name an output of a data file whose
// prn name is prnName may take in any run, whatever the parameters: each
// output's letter, the per-channel ones with each channel letter too, under
// both naming rules. For a caller that must know beforehand which data
// files' outputs can meet.
void OutputsEachPossibleName(const char *prnName, void (*each)(void *context, const char *name),
                             void *context);

// What a run remembers of the outputs its data files have put in place, by
// file identity (two spellings of one path are one file), so that no data
// file's outputs replace those of an earlier one. The run owns it:
// zero-filled is empty; OutputsMemoryFree gives its storage back. A data
// file analysed without one (a single Countspike call) is checked against
// nothing.
struct OutputsMemoryOutput {
    PfFileId output;
    int dataFile;                     // index into dataFiles
};
struct OutputsMemoryDataFile {
    PfFileId id;                      // device and inode 0: the data file had no identity
    char *name;                       // its own copy: a run may hold many thousands of names
};
// The files a run reads (its data files, its parameter file), by identity:
// no output replaces one of them, nor a link that leads to one (the data file
// fails with a box saying so). The run owns it: zero-filled protects nothing
// beyond the data file being analysed, which always is; OutputsInputsFree
// gives its storage back.
struct OutputsInputs {
    PfFileId *ids;
    int count;
};
// Takes the identities of names[0..count-1] (null entries and names that do
// not exist are passed over). Returns 0 without memory for them; inputs then
// protects nothing.
int OutputsProtectInputs(OutputsInputs *inputs, const char *const *names, int count);
// The same for files whose identities were taken already: ids[0..idCount-1],
// and names[0..count-1] as above.
int OutputsProtectInputIds(OutputsInputs *inputs, const PfFileId *ids, int idCount,
                           const char *const *names, int count);
void OutputsInputsFree(OutputsInputs *inputs);
// 1 when name is, or leads to, one of inputs (null: none).
int OutputsNamesInput(const OutputsInputs *inputs, const char *name);

struct OutputsMemory {
    OutputsMemoryOutput *outputs;
    int outputCount, outputCapacity;
    OutputsMemoryDataFile *dataFiles;
    int dataCount, dataCapacity;
    const OutputsInputs *inputs;      // the run's, not owned (null: none protected)
};
void OutputsMemoryFree(OutputsMemory *memory);

// What the run remembers of one data file whose outputs were renamed into
// place: the data file and the identity of each output. A run spread over
// several processes carries these from one to another, so that each data
// file is checked against the outputs of the earlier ones as in one process.
struct OutputsRunEntry {
    PfFileId data;                    // device and inode 0: no identity
    int outputCount;
    PfFileId outputs[OUTPUT_FILES_MAX];
    char dataName[OUTPUT_PATH_MAX];   // last, so that an entry travels without the unused part
};
// The bytes of entry that carry it: everything up to its name's end.
size_t OutputsRunEntrySize(const OutputsRunEntry *entry);
// The number of data files remembered so far in the run.
int OutputsRunEntryCount(const OutputsMemory *run);
// Entry index (0-based, in the order the data files finished). Returns 0
// when there is no such entry.
int OutputsGetRunEntry(const OutputsMemory *run, int index, OutputsRunEntry *entry);
// Remembers entry as the next data file of the run, as if it had finished
// here. Returns 0 without memory for it.
int OutputsAddRunEntry(OutputsMemory *run, const OutputsRunEntry *entry);

// Writes every open file's header, with the path without extension.
void OutputsWriteHeaders(OutputSet *set);

// The rows of one sweep: OutputsBeginSweep, the counts, the spikes, then
// OutputsEndSweep, which writes every open file's row.

// Starts sweep (1-based). tag is the tag of the same number, or null when
// there is none (it is copied). Records the start time for the N file.
void OutputsBeginSweep(OutputSet *set, int sweep, double startSeconds, float stimulusLevel,
                       const OutputTag *tag);

// The count of channel k (list position) for this sweep: U, V, K, L and X.
// Not called for a channel whose sweep could not be read.
void OutputsWriteCount(OutputSet *set, int k, int count);

// Channel k's spikes of this sweep (latencies in ms, amplitudes in user
// units; count may be 0): U, B, L, X, the K frequency block, and the last
// spike and last burst of V. Called for every listed channel. The arrays are
// read by OutputsEndSweep and must live until then.
void OutputsWriteSpikeData(OutputSet *set, int k, const float *latencies,
                           const float *amplitudes, int count);

// The time in the sweep (ms) that channel k's latencies of this sweep count
// from: the counting onset, or the start of the chosen epoch. B adds it, so
// that its times count from the start of the recording. 0 until set.
void OutputsSetLatencyOrigin(OutputSet *set, int k, double originMs);

// Writes the sweep's row of every open file, in the order U, B, M, V, K, then
// L and X of each channel.
void OutputsEndSweep(OutputSet *set);

// 1 once any output has failed to write; the analysis may stop early.
int OutputsFailed(const OutputSet *set);

// After the last sweep, in order: closes the L files; with doFrequencies fits
// and plots the f/I sets (the result text becomes the f/I summary, the
// progress window is destroyed) and closes K; closes B, U, M, V and the X
// files; with ratemeterOutput writes and closes N. When every file was
// written, renames them all over their final names, syncs their folder and
// remembers them for the run. tags are the file's tags (null: none).
// Returns 1, or 0 when a file failed; call OutputsClose afterwards in every
// case (it reports the failure and removes the temporary files).
int OutputsFinish(OutputSet *set, const OutputTagSource *tags, ProgressInfo *progress);

// Writes the N file's contents (Part of OutputsFinish; exposed for tests).
// A tag that cannot be read ends the file there (the source says why).
void OutputsWriteRatemeter(OutputSet *set, const OutputTagSource *tags);

// Closes every file still open, removes every temporary file not renamed
// into place, frees the graph and the start-time list.
// Safe on every path and more than once. Returns 1 when every output was
// opened, written and closed; otherwise 0 with the first failed output's name
// in failedName. A failed write is shown once in the warning box "Error!
// Could not write the file %s" (a failed open has shown its own box).
int OutputsClose(OutputSet *set);
