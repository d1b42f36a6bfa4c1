/*
 * Turns spike latencies into frequencies and gathers them into three point sets that become f/I
 * lines, table rows and graph panels. For one sweep and channel, FrequencyWriteBlock writes the
 * cells and adds at most one point to each set in the shared FrequencyState. FrequencyFitAndPlot
 * then reads those sets, so it must come after the last block, on a graph that FiGraphPrepare has
 * set up. The state has to be zeroed before the first block, since points are appended at each
 * set's count.
 */
#include "analysis/frequency.h"

#include "analysis/events.h"
#include "analysis/fixed_text.h"
#include "analysis/output_file.h"
#include "platform/text.h"

#include <cstring>

static const char *const SET_NAMES[FI_SET_COUNT] = {"first", "middle", "last"};

void FitLine(const float *x, const float *y, int n, float atX, LineFit *fit)
{
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        double xi = x[i], yi = y[i];
        sx += xi;
        sy += yi;
        sxx += xi * xi;
        syy += yi * yi;
        sxy += xi * yi;
    }
    double count = n;
    // The points (1, 2), (2, 4), (3, 6) give sx 6, sy 12, sxx 14 and sxy 28, so d = 3 * 14 - 6 * 6
    // = 6, slope = (84 - 72) / 6 = 2 and intercept = (168 - 168) / 6 = 0. A single point or equal
    // x values make d zero.
    double d = count * sxx - sx * sx;
    double slope = FLAT_FIT_SLOPE, intercept = 0;
    if (d != 0) {
        slope = (count * sxy - sx * sy) / d;
        intercept = (sxx * sy - sx * sxy) / d;
    }
    double o = count * sxy - sx * sy;
    double r2 = 1;
    // Constant y makes both o and its second denominator zero; the test avoids that 0 / 0 and
    // leaves r2 at 1.
    if (o != 0)
        r2 = (o / (count * sxx - sx * sx)) * (o / (count * syy - sy * sy));
    fit->slope = static_cast<float>(slope);
    fit->intercept = static_cast<float>(intercept);
    fit->rSquared = static_cast<float>(r2);
    fit->pointsUsed = n;
    fit->fittedY = static_cast<float>(atX * slope + intercept);
    fit->hasSlope = d != 0;
}

int FiSetAdd(FiPointSet *set, float x, float y)
{
    // A full set refuses the point. FrequencyWriteBlock ignores the result, so its cells are still
    // written while the fit keeps the first FI_POINTS_MAX points.
    if (set->count >= FI_POINTS_MAX)
        return 0;
    set->x[set->count] = x;
    set->y[set->count] = y;
    ++set->count;
    return 1;
}

float LastBurstMs(const float *latencies, int count, int32_t spikesPerBurst, float burstWindowMs)
{
    // A run of fewer than one spike is no burst; the index below would also
    // point past the sweep's spikes.
    if (spikesPerBurst < 1)
        return 0;
    int b = spikesPerBurst;
    // j is the last spike of a candidate run and j - b + 1 its first. With count 6 and b 3 the
    // pairs tried are (5, 3) and (4, 2), and the latest run that fits the window wins.
    for (int j = count - 1; j > b; --j) {
        if (latencies[j] - latencies[j - b + 1] <= burstWindowMs)
            return latencies[j - b + 1];
    }
    return 0;
}

float InstantFrequency(const float *latencies, int j)
{
    return 1000.0f / (latencies[j] - latencies[j - 1]);
}

void FrequencyWriteBlock(FrequencyState *state, OutputFile *k, const SpikeParams *params,
                         const float *latencies, int count, float stimulusLevel,
                         const FixedTextList *latencyTexts)
{
    if (count >= 2) {
        float f = InstantFrequency(latencies, 1);
        OutputFloat(k, f, 2, '\t');
        FiSetAdd(&state->sets[0], stimulusLevel, f);
    } else {
        OutputWrite(k, "\t");
    }
    int chosen = params->intervalToMeasure;
    // Interval j ends at spike j, counted from 0, so count spikes have the intervals 1 to count -
    // 1.
    if (chosen >= 1 && chosen < count) {
        float f = InstantFrequency(latencies, chosen);
        OutputFloat(k, f, 2, '\t');
        FiSetAdd(&state->sets[1], stimulusLevel, f);
    } else {
        OutputWrite(k, "\t");
    }
    // With exactly two spikes this is interval 1 again, and sets[2] gets the same point as
    // sets[0].
    if (count >= 2) {
        float f = InstantFrequency(latencies, count - 1);
        OutputFloat(k, f, 2, '\t');
        FiSetAdd(&state->sets[2], stimulusLevel, f);
    } else {
        OutputWrite(k, "\t\t");
    }
    if (latencyTexts && latencyTexts->ready)
        OutputWriteSeparated(k, latencyTexts->text, latencyTexts->length, '\t');
    else
        OutputFloats(k, latencies, count, 1, '\t');
    OutputWrite(k, "\n\t\t\t\t\t\t");
    if (params->episodeTimes == 'Y')
        OutputWrite(k, "\t");
    if (params->stimuliOutput == 'Y')
        OutputWrite(k, "\t");
    // The frequencies are made a block at a time and written as a list.
    constexpr int BLOCK = 256;
    float frequencies[BLOCK];
    // first is an interval number: a count of 300 gives 299 frequencies, 256 from first = 1 and 43
    // from first = 257.
    for (int first = 1; first < count; first += BLOCK) {
        int n = count - first < BLOCK ? count - first : BLOCK;
        for (int i = 0; i < n; ++i)
            frequencies[i] = InstantFrequency(latencies, first + i);
        OutputFloats(k, frequencies, n, 2, '\t');
    }
}

void FiGraphPrepare(PlotGraph *graph, PlotStyle *style, const char *title,
                    const ProgressInfo *progress)
{
    PlotStyleSetAnalysisPreset(style);
    memset(graph, 0, sizeof *graph);
    graph->windowHeight = FI_GRAPH_HEIGHT;
    PlotGraphInit(graph, title, FI_SET_COUNT, progress ? progress->instance : nullptr,
                  progress ? progress->window : nullptr, style);
}

// Fits one set, adds its points and fitted line to panel `number`, and writes
// its fit table row and summary line.
static void FitAndAddSet(FiPointSet *set, int number, OutputFile *k, PlotGraph *graph,
                         char *summary, size_t summaryCap)
{
    float lastStimulus = set->count > 0 ? set->x[set->count - 1] : 0.0f;
    LineFit fit;
    FitLine(set->x, set->y, set->count, lastStimulus, &fit);
    // Solves slope * x + intercept = 0: slope 2 and intercept -10 give 5. Without spread in x the
    // intercept is 0 and FLAT_FIT_SLOPE keeps the divisor nonzero.
    float xIntercept = -fit.intercept / fit.slope;
    // Without a slope there is no line to draw: its entry only says so, and
    // the points themselves stand in for it where the axes are scaled.
    for (int i = 0; i < set->count; ++i)
        set->fitted[i] = fit.hasSlope ? fit.slope * set->x[i] + fit.intercept : set->y[i];

    char legend[64];
    TextFormat(legend, sizeof legend, "%s Intvl", SET_NAMES[number - 1]);
    PlotAddCurve(graph, number, set->count, set->x, "Stimulus current", set->y, "Frequency (Hz)",
                 legend, "M", "N", "N", 0, 0, 0, 0, 1, 1);
    if (fit.hasSlope)
        TextFormat(legend, sizeof legend, "f/I slope %0.2f", fit.slope);
    else
        TextCopy(legend, sizeof legend, "f/I slope n/a");
    PlotAddOverlay(graph, number, set->fitted, legend, fit.hasSlope ? "L" : "");

    OutputFormat(k, "%d\t%.2f\t%.2f\t%.2f\t%.2f\t%d\t%.2f\t%.2f\n", number, fit.slope,
                 fit.intercept, xIntercept, fit.rSquared, set->count, lastStimulus, fit.fittedY);
    char line[160];
    TextFormat(line, sizeof line, "%d\t%.2f\t%.2f\t%.2f\n", number, fit.slope, xIntercept,
               fit.rSquared);
    TextAppend(summary, summaryCap, line);
}

void FrequencyFitAndPlot(FrequencyState *state, OutputFile *k, const char *pathNoExt,
                         PlotGraph *graph, ProgressInfo *progress, FileEvents *events)
{
    OutputWrite(k, "Interval Number\tSlope\tY Intercept\tX intercept\tR sq\tn\tLast Stim\t"
                   "fit Y (last stim)\n");
    char summary[PROGRESS_RESULT_TEXT_MAX];
    TextFormat(summary, sizeof summary, "File: %s\n\nIntrvl\tF/I slp\tX int\tR sq\n", pathNoExt);
    for (int i = 0; i < FI_SET_COUNT; ++i)
        FitAndAddSet(&state->sets[i], i + 1, k, graph, summary, sizeof summary);

    graph->contentReady = 1;
    graph->panelLayout = 1;
    if (progress)
        DestroyProgressWindow(progress);
    TellGraph(events, graph, FI_GRAPH_AUTOCLOSE_MS);
    PlotGraphFree(graph);
    // summary is local, so its text is copied into the record before resultText points there. The
    // record itself must outlive DestroyProgressWindow.
    if (progress) {
        TextCopy(progress->resultBuffer, summary);
        progress->resultText = progress->resultBuffer;
    }
}
