// The noise estimate of the RMS detection method: the root mean square of the
// local slope of a channel's raw samples over a set of noise sweeps.
#pragma once

#include "abf/abf.h"
#include "analysis/events.h"
#include "analysis/progress.h"

#include <cstdint>

// Reads sweeps firstSweep..lastSweep (1-based, inclusive) of the physical
// channel of the open data file fileNumber into buffer (which must hold the
// frame length AbfOpenForRead returned) and returns the RMS of the local slope
// over window samples, in raw counts per sample. Only the first
// pretriggerSamples × 0.95 − window slopes of each sweep are taken; a
// pretriggerSamples of 0 means the whole first sweep's length. scale only
// converts the diagnostic line "RMS is %.1f" (standard output) to user units.
// Progress and warnings go to events (null: the desktop program's, no data
// file named). Returns -1.0, after a warning, when a sweep
// cannot be read, a sweep is shorter than the pretrigger period, or no slope
// at all could be taken.
double EstimateRmsSlope(int fileNumber, int firstSweep, int lastSweep, int channel,
                        int pretriggerSamples, int16_t *buffer, int window, float scale,
                        const AbfHeader *header, ProgressInfo *progress, FileEvents *events);
// The same estimate without the diagnostic line, for a view that detects
// again on every redraw.
double MeasureRmsSlope(int fileNumber, int firstSweep, int lastSweep, int channel, int pretriggerSamples,
                       int16_t *buffer, int window, const AbfHeader *header, ProgressInfo *progress,
                       FileEvents *events);
