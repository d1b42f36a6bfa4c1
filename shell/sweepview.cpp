/*
 * Keeps one sweep of one channel ready to paint in a caller's SweepView. Choosing a file resets
 * the selection, refreshing runs the analysis into the stored picture, and drawing paints that
 * picture or a line of text. The step functions move the selection within the counts the last
 * refresh found and leave the picture alone, so a refresh must follow a step that returns 1.
 */
#include "shell/sweepview.h"

#include "abf/abf.h"
#include "analysis/review.h"
#include "platform/text.h"

#include <algorithm>

SweepView gSweepView;

// Room the picture needs around its trace panel: the header, the channel's
// title, axis and legend, and its one row.
constexpr int VIEW_MARGIN_WIDTH = 214;
constexpr int VIEW_MARGIN_HEIGHT = 220;

// Frees the picture before the selection is reset. The width and height stay as they were until
// the next refresh, and the counts stay 0 until then, so a step before it cannot move the view.
void SweepViewChoose(SweepView *view, const char *dataFile)
{
    ReviewFree(&view->picture);
    TextCopy(view->dataFile, dataFile ? dataFile : "");
    view->sweep = 1;
    view->channelIndex = 0;
    view->sweepCount = 0;
    view->channelCount = 0;
    view->readable = 0;
    view->error = 0;
    view->firstCutSweep = 0;
    view->floatSamples = 0;
}

void SweepViewRefresh(SweepView *view, const SpikeParams *params, int width, int height)
{
    ReviewFree(&view->picture);
    view->width = width;
    view->height = height;
    view->readable = 0;
    view->error = 0;
    if (!view->dataFile[0])
        return;
    // First and last sweep are the same, so a single sweep is analysed. The floors keep the trace
    // panel positive in a tiny window: a width of 200 gives -14, raised to 8.
    ReviewRequest request = {view->sweep, view->sweep, view->channelIndex, std::max(width - VIEW_MARGIN_WIDTH, 8),
                             std::max(height - VIEW_MARGIN_HEIGHT, 40)};
    ReviewFileFacts facts = {};
    view->readable = ReviewDataFile(params, view->dataFile, &request, &view->picture, &facts, &view->error) &&
                     view->picture.channelCount > 0;
    // Copied on failure too, because SweepViewDraw picks its message from these facts; they start
    // zeroed in case none were filled in.
    view->sweepCount = facts.sweepCount;
    view->channelCount = facts.channelCount;
    view->firstCutSweep = facts.firstCutSweep;
    view->floatSamples = facts.floatSamples;
    char title[sizeof view->picture.dataFile];
    TextFormat(title, sizeof title, "%s   %s %d of %d   channel %d of %d", view->dataFile,
               facts.gapFree ? "frame" : "sweep", view->sweep, view->sweepCount, view->channelIndex + 1,
               view->channelCount);
    TextCopy(view->picture.dataFile, title);
}

int SweepViewStepSweep(SweepView *view, int delta)
{
    // The inner max keeps the range valid before a count is known: with 0 sweeps the result is 1,
    // and on sweep 3 of 3 a delta of 1 gives 3 again and returns 0.
    int next = std::clamp(view->sweep + delta, 1, std::max(view->sweepCount, 1));
    if (next == view->sweep)
        return 0;
    view->sweep = next;
    return 1;
}

int SweepViewStepChannel(SweepView *view, int delta)
{
    int next = std::clamp(view->channelIndex + delta, 0, std::max(view->channelCount - 1, 0));
    if (next == view->channelIndex)
        return 0;
    view->channelIndex = next;
    return 1;
}

void SweepViewDraw(const SweepView *view, PfCanvas canvas)
{
    if (view->readable) {
        ReviewDraw(&view->picture, canvas);
        return;
    }
    PfTool brush = PfCreateSolidBrush(PfRgb(255, 255, 255));
    PfTool pen = PfCreatePen(PF_PEN_NONE, 0, 0);
    PfTool ownBrush = PfSelectTool(canvas, brush), ownPen = PfSelectTool(canvas, pen);
    PfRectangle(canvas, 0, 0, view->width + 1, view->height + 1);
    // The canvas gets its own tools back before the two made here are deleted.
    PfSelectTool(canvas, ownBrush);
    PfSelectTool(canvas, ownPen);
    PfDeleteTool(brush);
    PfDeleteTool(pen);
    char text[800];
    // The order matters: a cut sweep or a float file gets its specific text before the general
    // error. The test for firstCutSweep > 0 is needed because 0 means none, and every sweep number
    // would pass the comparison with 0.
    if (!view->dataFile[0]) {
        TextCopy(text, "Open a data file (File, Open) to see its sweeps here");
    } else if (view->error && view->firstCutSweep > 0 && (unsigned)view->sweep >= view->firstCutSweep) {
        TextFormat(text, sizeof text, "Sweep %d of %s is not wholly in the file: the recording is cut short",
                   view->sweep, view->dataFile);
    } else if (view->floatSamples) {
        TextFormat(text, sizeof text, "%s is a Floating Point ABF and cannot be read by Queldo", view->dataFile);
    } else if (view->error) {
        char why[600];
        AbfFormatError(view->error, view->dataFile, why, sizeof why);
        TextFormat(text, sizeof text, "%s cannot be shown: %s", view->dataFile, why);
    } else {
        TextFormat(text, sizeof text, "%s cannot be shown with these parameters", view->dataFile);
    }
    PfSetTextColor(canvas, PfRgb(90, 90, 90));
    PfTextOut(canvas, 12, 12, text);
}

void SweepViewFree(SweepView *view) { SweepViewChoose(view, nullptr); }
