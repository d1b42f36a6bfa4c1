// Frequencies of a sweep, the last-burst measure, the three f/I point sets of
// a file, their straight-line fits, the f/I summary text and the f/I graph.
#pragma once

#include "analysis/params.h"
#include "analysis/progress.h"
#include "plot/plot.h"

#include <cstdint>

struct OutputFile;
struct FixedTextList;
struct FileEvents;

// A fit over points that all share one x value reports this slope.
constexpr double FLAT_FIT_SLOPE = 1e15;
// Points kept per f/I set; further points are not added.
constexpr int FI_POINTS_MAX = 800;
constexpr int FI_SET_COUNT = 3;
// The graph's window height and auto-close time.
constexpr int32_t FI_GRAPH_HEIGHT = 700;
constexpr int32_t FI_GRAPH_AUTOCLOSE_MS = 5000;

// One f/I set: x = the sweep's stimulus level, y = a frequency (Hz).
struct FiPointSet {
    int count;
    float x[FI_POINTS_MAX];
    float y[FI_POINTS_MAX];
    float fitted[FI_POINTS_MAX];  // the fitted line at each x, for the graph
};

// The frequency state of one file: sets 1..3 ("first", "middle", "last") are
// sets[0..2]; everything starts zero for each file.
struct FrequencyState {
    FiPointSet sets[FI_SET_COUNT];
    float largestLastBurstMs;     // 0 at the start of a file
};

struct LineFit {
    float slope;
    float intercept;
    float rSquared;
    int pointsUsed;
    float fittedY;                // slope x atX + intercept
    int hasSlope;                 // 0: no spread in x, slope is FLAT_FIT_SLOPE
};

// Ordinary least squares of y on x over n points, in double precision. With
// no spread in x (including n 0): slope FLAT_FIT_SLOPE, intercept 0. r^2 is 1
// when there is no covariance. Always succeeds; fills *fit.
void FitLine(const float *x, const float *y, int n, float atX, LineFit *fit);

// Adds (x, y) to set unless it is full. Returns 1 when added.
int FiSetAdd(FiPointSet *set, float x, float y);

// The latency of the first spike of the last run of spikesPerBurst spikes
// that spans at most burstWindowMs, scanning from the end; 0 when there is
// none, when spikesPerBurst < 1, and for runs starting at spike 0 or 1.
float LastBurstMs(const float *latencies, int count, int32_t spikesPerBurst, float burstWindowMs);

// The instantaneous frequency (Hz) of interval j of a sweep's latencies (ms):
// 1000 / (t[j] - t[j-1]) in single precision, for 1 <= j < the spike count.
float InstantFrequency(const float *latencies, int j);

// Writes one channel's frequency block of a sweep to the K file and adds the
// sweep's points (x = stimulusLevel) to the three sets. With intervalToMeasure
// < 1 the chosen-interval cell is "\t" and no point is added. latencyTexts,
// when given and ready, holds the latencies already formatted with 1 decimal.
void FrequencyWriteBlock(FrequencyState *state, OutputFile *k, const SpikeParams *params,
                         const float *latencies, int count, float stimulusLevel,
                         const FixedTextList *latencyTexts = nullptr);

// Zeroes graph, sets the analysis preset in style, window height 700, and
// PlotGraphInit with title, 3 panels, the progress record's instance and
// window as owner. The caller frees it with PlotGraphFree.
void FiGraphPrepare(PlotGraph *graph, PlotStyle *style, const char *title,
                    const ProgressInfo *progress);

// After the last sweep: writes the fit table to k, fills the graph's three
// panels, marks it ready, destroys the progress window, shows the graph
// (5000 ms) through events (null: the plot window) and frees it. With a
// progress record, the f/I summary built from pathNoExt becomes its result
// text. Does not close k.
void FrequencyFitAndPlot(FrequencyState *state, OutputFile *k, const char *pathNoExt,
                         PlotGraph *graph, ProgressInfo *progress, FileEvents *events);
