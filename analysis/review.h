// The review of a data file: its sweeps as the analysis tells them, with the
// candidates the detection did not count, for a review picture; or read
// again from the file with the same channels, time base, counting window,
// stimulus and detection as Countspike, showing no box and writing nothing.
#pragma once

#include "analysis/params.h"
#include "plot/review.h"

#include <cstddef>
#include <cstdint>

struct AnalysedSweep;

// Adds a sweep as the analysis tells it (analysis/events.h) to picture,
// which starts with that data file's first sweep: a zeroed picture is begun
// with a trace panel of columns x traceHeight. The sweep's trace and its
// candidates' values come from its samples, or else from what
// ReviewReduceAnalysedSweep kept of them (AnalysedSweep::reduced). Returns 0
// when the sweep could not be kept.
int ReviewAddAnalysedSweep(ReviewPicture *picture, const AnalysedSweep *sweep, int columns, int traceHeight);

// What ReviewReduceAnalysedSweep keeps of a sweep for a trace panel of
// columns: the bytes for AnalysisEvents::reducedBytes.
size_t ReviewReducedBytes(int columns);
// Keeps in reduced (ReviewReducedBytes(columns) of them) what
// ReviewAddAnalysedSweep needs of the sweep's samples, so that the sweep
// can be added without them: the reduction of its trace, when its row gets
// one, and the values of its rejected candidates. Reads only the sweep, so
// any thread may call it (AnalysisEvents::reduceSweep).
void ReviewReduceAnalysedSweep(const AnalysedSweep *sweep, int columns, void *reduced);

// Which part of the file to review.
struct ReviewRequest {
    int32_t firstSweep, lastSweep;  // 1-based, inclusive; lastSweep 0: to the last
    int32_t channelIndex;           // index in the channel list; -1: every channel
    int32_t columns, traceHeight;   // the picture's trace panel
};

// What ReviewDataFile found of the file itself.
struct ReviewFileFacts {
    int sweepCount;               // as the header declares them
    int channelCount;             // listed by the parameters
    unsigned firstCutSweep;       // the first sweep not wholly in the file; 0: none
    int floatSamples;             // 32-bit float samples, which the analysis refuses
    int gapFree;                  // its sweeps are the frames of a gap-free recording
};

// Reads the requested sweeps of fileName again, as the analysis reads and
// detects them, and fills picture (begun here; the caller frees it) and
// *facts (may be null). Returns 0 when the file cannot be opened or a
// requested sweep cannot be read, with the data layer's error number in
// *error (0 when the parameters or the kind of data are why).
int ReviewDataFile(const SpikeParams *params, const char *fileName, const ReviewRequest *request,
                   ReviewPicture *picture, ReviewFileFacts *facts, int *error);

// The parameters that decide what a review shows, as one line.
void ReviewSettingsText(const SpikeParams *params, char *text, size_t cap);
