// Countspike: the analysis of one data file from start to end. It opens the
// file, decides which channels to analyse, opens the output files, estimates
// the noise for the RMS method, finds the spikes of every sweep of every
// analysed channel, writes the rows, fits and shows the f/I curves, closes
// everything and leaves a result text for the run driver.
#pragma once

#include "abf/abf.h"
#include "analysis/detect.h"
#include "analysis/params.h"
#include "analysis/progress.h"

#include <cstddef>

// Analyses the data file fileName (a path or a bare name ending in a
// three-letter extension) under params. The outputs go beside the data file,
// or into outputFolder under the same names when it is neither null nor ""
// (the path written inside the files stays the data file's own name). progress supplies the module instance
// and the progress display, and receives the percentage, the status text and
// the result text ("Ouput File: <path>.prn", or the f/I summary with
// doFrequencies) in its own buffer.
// Returns 1 when the file was analysed to the end; 0 when it stopped early,
// after a warning box that says why. Every file it opens is closed before it
// returns, on every path.
int Countspike(const SpikeParams *params, const char *fileName, const char *outputFolder,
               ProgressInfo *progress);

// The name the outputs of fileName are named from: "name.abf" -> "name.prn",
// in outputFolder when one is given (null or "": beside the data file); a
// name without a three-character extension keeps all its characters ("rec"
// -> "rec.prn"). Returns 0 when the name does not fit in cap, rather than
// name the outputs after a cut text.
int CountspikePrnName(const char *fileName, const char *outputFolder, char *prn, size_t cap);

// 1 when folder (null: none) is short enough to name outputs in; a longer one
// fails every file.
int CountspikeOutputFolderFits(const char *folder);

// The output whose epochs give a sweep's stimulus: 1 when the second
// output's waveform is enabled, unless it has no epoch on while the first
// output's waveform is enabled with one; else 0.
int CountspikeStimulusDac(const AbfHeader *header);

// The data file of the latest Countspike call, as given ("" before the first).
const char *CountspikeCurrentFile();
// While a warning box is shown that the data layer can explain (a failed
// open, a sweep that cannot be read), the layer's error text, such as "File
// 'x.abf' is of unknown file type."; "" otherwise.
const char *CountspikeFailureDetail();
// For the latest file: 1 when it is a gap-free recording whose frames each
// begin with samples before the counting onset, with the share of the whole
// recording that is therefore not counted (percent) and the onset (ms).
int CountspikeUncountedShare(double *percent, double *onsetMs);

// Makes later Countspike calls report the candidates they did not count
// (in the observations and the file's facts), which costs a slower search of
// every sweep; 0 (the start) turns it off.
void CountspikeExplainMisses(int on);

// What the latest Countspike call saw that its outputs do not say. Filled
// as far as the call got.
struct CountspikeFileFacts {
    unsigned sweepCount;
    int channelCount;                                  // listed channels
    int channels[ABF_MAX_CHANNELS];
    char units[ABF_MAX_CHANNELS][ABF_CHANNEL_UNIT_LEN + 1];
    int explained;                                     // rejects were gathered
    RejectTotals rejects[ABF_MAX_CHANNELS];            // by listed channel
    unsigned epochMissingSweeps;   // sweeps without the chosen epoch (nothing counted there)
    int noiseSweepsPastEnd;        // RMS method: a noise sweep lies past the last sweep
};
const CountspikeFileFacts *CountspikeLatestFacts();

// What the analysis of one sweep of one listed channel found, for an
// observer. Pointers are valid only during the call.
struct SweepObservation {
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
    int stimulusEpoch;            // the epoch (0 = A) whose level stimulusLevel is, or -1: none
    double stimulusFirstMs;       // its first and last sample in ms of the sweep (NaN: unknown)
    double stimulusLastMs;
    const char *stimulusUnit;     // the unit of the stimulus output's levels
    const RejectList *rejects;    // what was not counted, when misses are explained; else null
};

// Who is told of each analysed sweep (sweep, may be null) and of the end of
// each Countspike call (fileDone, may be null; analysed is its result, given
// after the outputs have been committed or discarded).
struct CountspikeObserver {
    void (*sweep)(void *context, const SweepObservation *observation);
    void (*fileDone)(void *context, const char *dataFile, int analysed);
    void *context;
};

// Tells observer (copied; null: nobody) of later Countspike calls. sweep is
// called once per sweep and listed channel, in sweep order and list order,
// on the thread that writes the rows: never two calls at once, and every
// call for a file before its fileDone.
void CountspikeSetObserver(const CountspikeObserver *observer);
