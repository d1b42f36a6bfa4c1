// Countspike: the analysis of one data file from start to end. It opens the
// file, decides which channels to analyse, opens the output files, estimates
// the noise for the RMS method, finds the spikes of every sweep of every
// analysed channel, writes the rows, fits and shows the f/I curves, closes
// everything and leaves a result text for the run driver.
#pragma once

#include "abf/abf.h"
#include "analysis/events.h"
#include "analysis/params.h"
#include "analysis/progress.h"

#include <cstddef>

struct OutputsMemory;

// Analyses the data file fileName (a path or a bare name ending in a
// three-letter extension) under params. The outputs go beside the data file,
// or into outputFolder under the same names when it is neither null nor ""
// (the path written inside the files stays the data file's own name). progress supplies the module instance
// and the progress display, and receives the percentage, the status text and
// the result text ("Ouput File: <path>.prn", or the f/I summary with
// doFrequencies) in its own buffer. What it has to tell goes to events
// (null: the desktop program's), the file's end last. memory is the run's
// memory of the outputs its earlier data files put in place (null: none),
// which this file's outputs are checked against and added to.
// Returns 1 when the file was analysed to the end; 0 when it stopped early,
// after a warning that says why. Every file it opens is closed before it
// returns, on every path.
int Countspike(const SpikeParams *params, const char *fileName, const char *outputFolder,
               ProgressInfo *progress, const AnalysisEvents *events = nullptr,
               OutputsMemory *memory = nullptr);

// The name the outputs of fileName are named from: "name.abf" -> "name.prn",
// in outputFolder when one is given (null or "": beside the data file); a
// name without a three-character extension keeps all its characters ("rec"
// -> "rec.prn"). Returns 0 when the name does not fit in cap, rather than
// name the outputs after a cut text.
int CountspikePrnName(const char *fileName, const char *outputFolder, char *prn, size_t cap);

// 1 when folder (null: none) is short enough to name outputs in; a longer one
// fails every file.
int CountspikeOutputFolderFits(const char *folder);

// For tests: with 1, every data file's rows are written by a thread of their
// own (where one can be had), however small the recording; with 0 (the
// start), only those of a recording large enough to pay for the thread.
void CountspikeRowWriterForEveryFile(int every);

// The output whose epochs give a sweep's stimulus: 1 when the second
// output's waveform is enabled, unless it has no epoch on while the first
// output's waveform is enabled with one; else 0.
int CountspikeStimulusDac(const AbfHeader *header);

// The epoch params count in (0 for A ... 5 for F), or -1 when none is chosen.
int CountspikeChosenEpoch(const SpikeParams *params);

// Where a sweep of channel is counted: the chosen epoch's first and last
// sample (both 0 when none is chosen: the whole sweep, from the onset) and
// the time in ms its latencies count from. 0 when the chosen epoch is not in
// this sweep's stimulus, which leaves nothing to count in.
int CountspikeCountingWindow(const AbfHeader *header, const SpikeParams *params, int channel, int dac,
                             unsigned sweep, const double *timebase, unsigned frameLength, unsigned *first,
                             unsigned *last, double *originMs);

// channel when the recording samples it, else the first channel it samples.
int CountspikeSampledChannelOr(const AbfHeader *header, int channel);

// The epoch whose level is the stimulus of sweep: the chosen one, or else the
// epoch of onsetChannel whose span holds onsetSample strictly inside; -1 when
// there is neither.
int CountspikeStimulusEpoch(const AbfHeader *header, const SpikeParams *params, int onsetChannel,
                            int onsetSample, unsigned sweep);

// The channels of an open data file that an analysis searches, ascending:
// those of firstChannel..lastChannel of params that yield sweep 1, or the
// only channel of a one-channel recording whatever the range says. buffer
// holds a sweep of one channel (the maxSamples of the open). Returns how
// many went into channels.
int CountspikeListChannels(int fileNumber, const AbfHeader *header, const SpikeParams *params,
                           void *buffer, int channels[ABF_MAX_CHANNELS]);
