// The notes of a batch run: one line each on standard error for what the
// outputs alone would leave unsaid, such as candidates that crossed the
// threshold and were not counted, an epoch missing from some sweeps, a
// channel in another unit than the threshold, or parameters under which
// nothing can be counted. The desktop program shows none of them.
#pragma once

#include "analysis/events.h"
#include "analysis/params.h"

#include <cstddef>

// Up to this many notes for one data file, each at most BATCH_NOTE_CAP bytes.
constexpr int BATCH_NOTES_MAX = 8;
constexpr size_t BATCH_NOTE_CAP = 1024;

struct BatchNotes {
    int count;
    char text[BATCH_NOTES_MAX][BATCH_NOTE_CAP]; // without the "note: " and line end
};

// The notes of the parameters themselves, for the whole run.
void BatchNotesForParameters(const SpikeParams *params, BatchNotes *notes);

// The notes of one analysed data file from what its analysis saw.
void BatchNotesForFile(const SpikeParams *params, const AnalysisFileFacts *facts,
                       BatchNotes *notes);
