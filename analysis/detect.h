// Spike detection in one sweep of one channel: the local slope, the spike
// list a channel's spikes are collected in, the time base lookups, and the
// detection loop with its two methods (voltage threshold with a hysteresis
// level, slope against the channel's RMS noise level).
#pragma once

#include "analysis/params.h"

#include <cstddef>
#include <cstdint>

// Samples in the local slope that the RMS method and the noise estimate use.
constexpr int SLOPE_WINDOW = 3;

// A spike list grows by this many entries whenever it is full.
constexpr int SPIKE_LIST_STEP = 1024;

// The spikes of one channel: latencies in ms and amplitudes in user units,
// count entries of capacity in use. A zeroed record is an empty list. The
// caller sets count to 0 at the start of every sweep; the arrays stay and are
// reused, so a list stops allocating once it has grown to the busiest sweep.
struct SpikeList {
    float *latencies;
    float *amplitudes;
    int count;
    int capacity;
};

// Slope of the least-squares line through samples[0..count-1] against the
// sample index, in raw counts per sample. With count 2 or less the result is
// samples[1] - samples[0]; with SLOPE_WINDOW it is (samples[2] - samples[0]) / 2.
double LocalSlope(const int16_t *samples, int count);

// Time in ms of sample index in a time base of timeCount values: times[index]
// when 0 < index < timeCount, else 0.
double SampleTime(const double *times, int timeCount, int index);

// Lowest index whose time is at or after timeMs, or 0 when no sample is.
int FirstSampleAtOrAfter(const double *times, int timeCount, double timeMs);

// Appends one spike, first growing both arrays by SPIKE_LIST_STEP entries
// when the list is full. Returns 1 on success; 0 when the list cannot grow,
// in which case the spike is not stored and the list keeps its entries.
int AppendSpike(SpikeList *list, float latency, float amplitude);

// Releases the arrays of list and leaves it as a zeroed, empty list.
void SpikeListFree(SpikeList *list);

// The reallocation routine the spike lists grow with (the C library's realloc
// unless replaced). Passing null restores realloc. Returns the previous one.
// Tests use it to make a list unable to grow.
typedef void *(*SpikeListReallocFn)(void *block, size_t bytes);
SpikeListReallocFn SpikeListSetRealloc(SpikeListReallocFn fn);

// Finds the spikes in raw[0..count-1], one sweep of one channel whose user
// values are raw * scale + shift (single precision), and appends each accepted
// spike's latency and amplitude to list. times/timeCount is the sweep's time
// base in ms. noise is the channel's RMS slope times descendingSlopeFactor (RMS
// method only); epochFirst/epochLast are the counting epoch's first and last
// sample (used only when params->stimulusEpoch is 'A'..'F').
// Returns the number of spikes appended to list by this call. A spike that was
// accepted but could not be stored because the list could not grow is counted
// in *lostSpikes (lostSpikes may be null); the rest of the sweep is still
// examined, so the result never exceeds what list holds.
int DetectSpikesInSweep(const int16_t *raw, int count, float scale, float shift,
                        const double *times, int timeCount, const SpikeParams *params,
                        double noise, int epochFirst, int epochLast, SpikeList *list,
                        int *lostSpikes);

// Where each candidate starting in a time base runs into the time limit:
// ends[s] is the first index i >= s with times[i] - times[s] > maxDurationMs,
// or INT32_MAX when none lies in times[0..timeCount-1]. ends holds timeCount
// entries. Returns 0 when the times do not ascend (one goes back, or is not
// a finite number): the table would not be exact then.
int DetectTimeLimits(const double *times, int timeCount, double maxDurationMs, int32_t *ends);

// The slope method follows millions of candidates, most of them into their
// time limit; where each one's limit lies is found once for the time base.
// Returns the table of DetectTimeLimits for params in a block of the C
// library's (to free), or null: for the threshold method, whose candidates
// end within a few samples, without the memory, or for a time base that does
// not ascend. The detections then compare the times themselves.
int32_t *DetectNewTimeLimits(const double *times, int timeCount, const SpikeParams *params);

// DetectSpikesInSweep with the table DetectTimeLimits made for this time base
// and params->maxSpikeDurationMs (null: none). The results are the same; the
// slope method then ends its candidates at the table's index instead of
// comparing times sample by sample, which a recording with long slow
// recoveries after its spikes does millions of times.
int DetectSpikesInSweepWithLimits(const int16_t *raw, int count, float scale, float shift,
                                  const double *times, int timeCount, const SpikeParams *params,
                                  double noise, int epochFirst, int epochLast, SpikeList *list,
                                  int *lostSpikes, const int32_t *timeLimits);

// Why a candidate that crossed the threshold (or the slope criterion) was not
// counted as a spike.
enum RejectReason : int {
    REJECT_TOO_LONG = 0,       // open longer than maxSpikeDurationMs
    REJECT_OUTSIDE_WINDOW = 1, // completed with its peak before the onset or outside the epoch
    REJECT_NOT_REARMED = 2,    // open when the sweep ended, back inside the threshold but
                               // never past the hysteresis level that re-arms the detection
    REJECT_OPEN_AT_END = 3,    // open when the sweep ended, still beyond the threshold
    REJECT_REASON_COUNT = 4,
};

// One candidate that was not counted, in sample indexes of the sweep. A
// candidate that stays beyond the threshold until it outlives the time limit
// starts again on the next sample; those restarts belong to the first
// candidate, which is reported once, as too long (nothing when the last
// restart counted). Its span, start..end, runs to the last sample beyond the
// threshold (threshold method) or to the sample where the slope turned back
// (slope method), or to the end of the sweep; a candidate whose peak lay
// outside the window spans start..its completion.
struct RejectedCandidate {
    int start;
    int end;
    int peakAt;       // the extreme of start..end in the spike's direction
    int reason;       // RejectReason
    float durationMs; // time from start to end
};

// The candidates of one sweep that were not counted, count entries of
// capacity in use, and every one of them counted by reason in reasons, also
// those that could not be stored (unstored of them) because the list could
// not grow. A zeroed record is an empty list; SpikeRejectionsClear empties it
// for the next sweep and keeps its storage.
struct SpikeRejections {
    RejectedCandidate *items;
    int count;
    int capacity;
    int unstored;
    int reasons[REJECT_REASON_COUNT];
};

void SpikeRejectionsClear(SpikeRejections *list);
void SpikeRejectionsFree(SpikeRejections *list);

// The candidates not counted in many sweeps: how many for each reason, and
// the durations of those too long in bins of about 2 % (1 us .. 1000 s), so
// that their median needs no list of them.
constexpr int REJECT_DURATION_BINS_PER_OCTAVE = 32;
constexpr int REJECT_DURATION_BINS = 30 * REJECT_DURATION_BINS_PER_OCTAVE;
struct RejectTotals {
    long long reasons[REJECT_REASON_COUNT];
    long long tooLongTimed;   // too long ones with a duration in the bins
    uint32_t tooLongBins[REJECT_DURATION_BINS];
};

// A zeroed record is empty.
void RejectTotalsAdd(RejectTotals *totals, const SpikeRejections *sweep);
// The median duration of the too long candidates, to about 2 %; -1 when none
// had one.
double RejectTotalsMedianTooLongMs(const RejectTotals *totals);

// DetectSpikesInSweep that also tells what it did not count: the spikes are
// exactly those DetectSpikesInSweep finds, and rejects (not null) receives
// the candidates of this sweep that were not counted, after what it held.
// Measuring each candidate that is not counted costs time, so it is for
// callers that report or draw the misses.
int DetectSpikesInSweepExplained(const int16_t *raw, int count, float scale, float shift,
                                 const double *times, int timeCount, const SpikeParams *params,
                                 double noise, int epochFirst, int epochLast, SpikeList *list,
                                 int *lostSpikes, SpikeRejections *rejects);

// DetectSpikesInSweepExplained with the table DetectTimeLimits made for this
// time base and params->maxSpikeDurationMs (null: none), as
// DetectSpikesInSweepWithLimits takes it. The results are the same.
int DetectSpikesInSweepExplainedWithLimits(const int16_t *raw, int count, float scale, float shift,
                                           const double *times, int timeCount,
                                           const SpikeParams *params, double noise, int epochFirst,
                                           int epochLast, SpikeList *list, int *lostSpikes,
                                           SpikeRejections *rejects, const int32_t *timeLimits);

// The instruction paths DetectSpikesInSweep can take; all give the same results.
enum DetectPath : int {
    DETECT_PATH_BEST = -1, // the widest this build and processor have (the default)
    DETECT_PATH_PLAIN = 0, // one sample at a time
    DETECT_PATH_SSE2 = 1,  // 128-bit vectors
    DETECT_PATH_AVX2 = 2,  // 256-bit vectors
};

// 1 when this build and processor can take path, else 0.
int DetectPathAvailable(int path);

// Makes DetectSpikesInSweep take path from now on, in every thread. Returns 0,
// changing nothing, when the path is not available. Tests use it to check
// every path against the reference.
int DetectSetPath(int path);

// The same detection as a plain visit of every sample with the full test on
// each; DetectSpikesInSweep must give exactly its results. Kept as the
// yardstick for tests and benchmarks.
int DetectSpikesInSweepReference(const int16_t *raw, int count, float scale, float shift,
                                 const double *times, int timeCount,
                                 const SpikeParams *params, double noise, int epochFirst,
                                 int epochLast, SpikeList *list, int *lostSpikes);
