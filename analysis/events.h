// What a front end learns about the analysis of one data file, and only
// through here: each warning with its data file and the data layer's
// explanation, the progress, each analysed sweep, each output committed, the
// graph to show, the end of the file with its notes, and the run driver's
// result. A front end hands its record of events to Countspike (and to the run
// driver, through RunSettings) with the run's settings; the desktop program's
// record shows the boxes, the progress window, the clipboard and the plot
// window; batch mode's writes its lines, report items, tables and images.
#pragma once

#include "abf/abf.h"
#include "analysis/detect.h"
#include "analysis/params.h"
#include "analysis/progress.h"
#include "analysis/output_file.h"
#include "platform/window.h"
#include "plot/plot.h"

#include <cstddef>
#include <cstdint>

// A warning box of the analysis: caption "Error", a warning icon, no owner.
struct AnalysisWarning {
    const char *dataFile;         // as given to Countspike
    const char *text;             // the box's text, line ends included
    const char *detail;           // the data layer's explanation, such as "File 'x.abf' is of
                                  // unknown file type."; "" when there is none
};

// What the analysis of one sweep of one listed channel found. Pointers are
// valid only during the call.
struct AnalysedSweep {
    const char *dataFile;         // as given to Countspike
    const SpikeParams *params;
    int sweep;                    // 1-based
    int channel;                  // physical channel
    const char *channelName;      // the header's text, trailing blanks removed
    const char *channelUnit;      // likewise: the unit of the amplitudes
    double startSeconds;          // the sweep's start from the start of the recording
    float stimulusLevel;
    int read;                     // 0: the channel's sweep could not be read; no spikes
    double latencyOriginMs;       // time in the sweep that the latencies count from: the
                                  // counting onset, or the chosen epoch's first sample
    const float *latencies;       // ms, count of them
    const float *amplitudes;      // user units
    int count;

    // The sweep itself, for pictures of it.
    const int16_t *samples = nullptr;   // raw, sampleCount of them (none when not read)
    int sampleCount = 0;
    float scale = 1, shift = 0;         // user units = raw x scale + shift
    const double *timebase = nullptr;   // ms from the sweep start, one per sample
    double noiseLevel = 0;              // the slope method's noise level (raw counts per sample)
    int onsetSample = 0;                // first sample at or after the counting onset
    const AbfHeader *header = nullptr;  // with stimulusDac, the stimulus epochs (AbfGetEpochLimits)
    int stimulusDac = 0;
    // The candidates that crossed the threshold but were not counted, with
    // their reasons; null unless the events ask for them (explainMisses).
    const SpikeRejections *rejected = nullptr;

    // The stimulus as the analysis saw it: the epoch (0 = A) whose level
    // stimulusLevel is, or -1 for none (no epoch holds the onset, or the
    // chosen one is not in this sweep); its first and last sample in ms of
    // the sweep (NaN: none); the unit of the stimulus output's levels.
    int stimulusEpoch = -1;
    double stimulusFirstMs = 0, stimulusLastMs = 0;
    const char *stimulusUnit = "";
    // 0: the recording names no units (the older kinds), and channelUnit and
    // stimulusUnit are only the header's defaults, which may not be the recording's.
    int unitRecorded = 1;
    // The times of timebase: as many as the longest sweep's samples.
    int timebaseCount = 0;

    // What reduceSweep kept of the samples (AnalysisEvents); null when the
    // events have no reduceSweep or the channel's sweep was not read.
    const void *reduced = nullptr;
};

// What the analysis of one data file saw that its outputs leave unsaid, as
// far as it got.
struct AnalysisFileFacts {
    unsigned sweepCount;
    int channelCount;                                  // listed channels
    int channels[ABF_MAX_CHANNELS];
    char units[ABF_MAX_CHANNELS][ABF_CHANNEL_UNIT_LEN + 1];
    int unitsRecorded;                                 // 0: the recording names no units (the
                                                       // older kinds), units are the header's defaults
    int explained;                                     // rejects were gathered
    RejectTotals rejects[ABF_MAX_CHANNELS];            // by listed channel
    unsigned epochMissingSweeps;   // sweeps without the chosen epoch: nothing counted there
    int noiseSweepsPastEnd;        // RMS method: a noise sweep lies past the last sweep
};

constexpr int ANALYSIS_MAX_NOTES = 20;
constexpr int ANALYSIS_NOTE_SIZE = 1024;

// The end of one Countspike call, after its outputs were committed or discarded.
struct AnalysisFileEnd {
    const char *dataFile;         // as given to Countspike
    int analysed;                 // Countspike's result
    // A gap-free recording whose frames each begin with samples before the
    // counting onset: the share of the recording not counted (percent) and
    // the onset (ms).
    int hasUncountedShare;
    double uncountedPercent;
    double onsetMs;
    // What the analysis saw; null when the memory for it was not there.
    AnalysisFileFacts *facts;
    // What the analysis went past without failing the file, a sentence each
    // (a recording cut short, a damaged value taken as missing); the desktop
    // program shows none of them.
    int noteCount;
    char notes[ANALYSIS_MAX_NOTES][ANALYSIS_NOTE_SIZE];
};

// What the run driver made of one data file.
struct AnalysisResult {
    const char *dataFile;
    int analysed;
    const char *text;             // the result text when analysed ("" when none)
    PfWindow owner;               // the owner of the run's boxes
    int statusBoxOn;              // the result text is to be shown in a box too
};

// A front end's events. Every member may be null: nobody is told. All but
// reduceSweep are called on the thread that called Countspike, in the order
// things happen.
struct AnalysisEvents {
    void *context;
    void (*warning)(void *context, const AnalysisWarning *warning);
    // progress->percent and statusText are new: show them.
    void (*progress)(void *context, const char *dataFile, ProgressInfo *progress);
    // Once per sweep and listed channel, in sweep order and list order.
    void (*sweep)(void *context, const AnalysedSweep *sweep);
    // An output renamed into place, with the SHA-256 of its bytes in hex
    // when outputDigests asked for it (else null) and its size.
    void (*outputCommitted)(void *context, const char *outputName, const char *sha256Hex,
                            uint64_t size);
    // The f/I graph; returns as PlotShow does.
    int32_t (*showGraph)(void *context, PlotGraph *graph, int32_t autoCloseMs);
    void (*fileEnd)(void *context, const AnalysisFileEnd *end);
    void (*result)(void *context, const AnalysisResult *result);
    // 1: every sweep is also searched for the candidates not counted, which
    // costs a slower search; they come with each sweep and the file's end.
    int explainMisses;
    // 1: each sweep comes with its samples (AnalysedSweep::samples), which
    // then are all read on the calling thread; 0: samples is null.
    int sweepSamples;
    // 1: each output is hashed as it is written, for outputCommitted, so that
    // it need not be read again.
    int outputDigests;
    // Called for each read sweep of each listed channel before `sweep` tells
    // it, on whichever thread read and searched it (several at once, in any
    // order), with its samples, its time base, its rejected candidates and
    // its start; it keeps what it wants of them in reduced (reducedBytes of
    // the front end's own layout), which the sweep event then finds in
    // AnalysedSweep::reduced. It may read only what no sweep event changes.
    // Null: nothing is reduced, and the samples go only where sweepSamples says.
    void (*reduceSweep)(void *context, const AnalysedSweep *sweep, void *reduced);
    size_t reducedBytes;
};

// The desktop program's events: the warning box, the progress window, the
// plot window (PlotShow), and for the result the clipboard and, with
// statusBoxOn, the box "Spike Detector"; a failed file gets the box "Error in
// Countspike" (caption "Error", OK, the run's owner).
const AnalysisEvents *DesktopAnalysisEvents();

// The events of one data file as the analysis tells them: the front end's
// record, the data file, and the data layer's explanation that goes with the
// next warning.
struct FileEvents {
    const AnalysisEvents *events;
    const char *dataFile;
    char detail[2 * OUTPUT_PATH_MAX];
};

// events null: the desktop program's.
void FileEventsInit(FileEvents *file, const AnalysisEvents *events, const char *dataFile);

// The warning box of the analysis, its text formatted like printf, with the
// detail set now. file null: the desktop's box, without a data file.
void TellWarning(FileEvents *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same with the text as it stands.
void TellWarningText(FileEvents *file, const char *text);
// Sets the data layer's text of error (0: none) for the file's data file as
// the detail of the next warning; clear it again once the warning is told.
void SetWarningDetail(FileEvents *file, int error);
// Puts text itself (cut to the detail's room) as the detail.
void SetWarningText(FileEvents *file, const char *text);

// Sets the progress as ReportProgress does and tells it.
void TellProgress(FileEvents *file, ProgressInfo *progress, int sweep, int sweepCount,
                  const char *format, ...) __attribute__((format(printf, 5, 6)));
void TellSweep(FileEvents *file, const AnalysedSweep *sweep);
// 1 when the front end wants each output's digest with outputCommitted.
int WantsOutputDigests(const FileEvents *file);
// Tells of output renamed into place, with its digest when it was hashed.
void TellOutputCommitted(FileEvents *file, OutputFile *output);
// Shows the graph; file null: PlotShow.
int32_t TellGraph(FileEvents *file, PlotGraph *graph, int32_t autoCloseMs);
void TellFileEnd(FileEvents *file, const AnalysisFileEnd *end);
