// The sentences that say what the analysis of a data file saw and its
// outputs leave unsaid: candidates that crossed the threshold and were not
// counted, by reason, an epoch missing from some sweeps, a channel in another
// unit than the threshold, RMS noise sweeps past the last sweep; and for a
// whole run, parameters under which nothing can be counted. Batch mode writes
// them as note lines; the desktop program shows none of them.
#pragma once

#include "analysis/events.h"
#include "analysis/params.h"

#include <cstddef>

// Up to this many notes for the parameters, each at most MISS_NOTE_CAP bytes.
constexpr int MISS_NOTES_MAX = 4;
constexpr size_t MISS_NOTE_CAP = ANALYSIS_NOTE_SIZE;

struct ParameterNotes {
    int count;
    char text[MISS_NOTES_MAX][MISS_NOTE_CAP]; // without "note: " and line end
};

// The notes of the parameters themselves, for the whole run.
void NoteParameters(const SpikeParams *params, ParameterNotes *notes);

// Adds the notes of one data file, from what its analysis saw, to the
// file's end (as far as its room for notes goes).
void NoteFileFacts(const SpikeParams *params, const AnalysisFileFacts *facts, AnalysisFileEnd *end);
