/*
 * Builds, shows and releases the graph record. A graph passes through PlotGraphInit, then
 * PlotAddCurve and PlotAddOverlay calls, PlotShow and at last PlotGraphFree. Both adders copy the
 * strings and grow the columns first, and raise the count and fill the new slot only when all of
 * that has worked. The freeing code relies on this: each slot below a count holds valid string
 * copies.
 */
#include "plot/graph.h"

#include "plot/window.h"
#include "platform/text.h"

#include <cstdlib>
#include <cstring>

void PlotStyleSetAnalysisPreset(PlotStyle *style)
{
    // This also forgets the canvas and any tools held in the style, so a style that has been drawn
    // with needs PlotReleaseDrawing first.
    memset(style, 0, sizeof *style);
    style->backgroundColor = 15;
    style->markerColor = 1;
    style->markerSymbol = 0;
    style->hollowMarkers = 1;
    style->drawAxes = 1;
    style->lineColor = 0;
    style->labelColor = 0;
    style->axisColor = 0;
    style->yAxisSide = 'L';
    style->xAxisSide = 'B';
    style->frameLeft = 0.17f;
    style->frameTop = 0.98f;
    style->frameRight = 0.97f;
    style->frameBottom = 0.16f;
    style->brushColor = 0x00FFFF00;
    style->penWidth = 1;
    style->penStyle = 0;
    style->penColor = 0x00FFFF00;
    style->textColor = 0x00FFFF00;
    style->fontSize = 14.0f;
    style->fontScale = 1.4f;
    style->penStale = 1;
    style->brushStale = 1;
}

static char *CopyString(const char *text)
{
    // Null becomes "", so a null result can only mean that memory ran out; the adders test for
    // that.
    if (!text)
        text = "";
    size_t length = strlen(text);
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy)
        memcpy(copy, text, length + 1);
    return copy;
}

// Grows one column to count slots. On failure the column is left as it was.
template <typename T> static int GrowColumn(T **column, int32_t count)
{
    // realloc acts as malloc on the null column of an empty graph. At least one slot is requested,
    // since a size of zero has no dependable result.
    void *grown = realloc(*column, sizeof(T) * static_cast<size_t>(count > 0 ? count : 1));
    if (!grown)
        return 0;
    *column = static_cast<T *>(grown);
    return 1;
}

void PlotGraphInit(PlotGraph *graph, const char *title, int32_t panelCount, void *instance,
                   PfWindow ownerWindow, PlotStyle *style)
{
    // The old title and curve columns are overwritten, not freed, so a used graph must go through
    // PlotGraphFree first. The title is null if its copy failed.
    graph->title = CopyString(title);
    graph->curveCount = 0;
    memset(&graph->curves, 0, sizeof graph->curves);
    graph->panelCount = panelCount;
    graph->instance = instance;
    graph->ownerWindow = ownerWindow;
    graph->style = style;
}

static int GrowCurveColumns(PlotCurveColumns *c, int32_t count)
{
    // The chain stops at the first failure. Every column still holds a valid pointer then, grown
    // or not, so the graph can be used and freed as before. A new curve field needs its line here
    // and in FreeCurves.
    return GrowColumn(&c->pointCount, count) && GrowColumn(&c->xValues, count) &&
           GrowColumn(&c->xLabel, count) && GrowColumn(&c->yValues, count) &&
           GrowColumn(&c->xMax, count) && GrowColumn(&c->yMax, count) &&
           GrowColumn(&c->xMin, count) && GrowColumn(&c->yMin, count) &&
           GrowColumn(&c->xAutoscale, count) && GrowColumn(&c->yAutoscale, count) &&
           GrowColumn(&c->yLabel, count) && GrowColumn(&c->name, count) &&
           GrowColumn(&c->drawStyle, count) && GrowColumn(&c->spareText1, count) &&
           GrowColumn(&c->spareText2, count) && GrowColumn(&c->panel, count);
}

void PlotAddCurve(PlotGraph *graph, int32_t panel, int32_t pointCount, float *xValues,
                  const char *xLabel, float *yValues, const char *yLabel, const char *name,
                  const char *drawStyle, const char *spareText1, const char *spareText2,
                  float xMin, float xMax, float yMin, float yMax, int32_t xAutoscale,
                  int32_t yAutoscale)
{
    char *texts[6] = {CopyString(xLabel),    CopyString(yLabel),     CopyString(name),
                      CopyString(drawStyle), CopyString(spareText1), CopyString(spareText2)};
    // All six copies are checked together, so a single failure drops the whole curve; free accepts
    // the null entries among them.
    int copied = 1;
    for (char *t : texts)
        copied = copied && t;
    // Columns that grew before a failed one keep their larger size; the count
    // alone says how many slots are in use.
    if (!copied || !GrowCurveColumns(&graph->curves, graph->curveCount + 1)) {
        for (char *t : texts)
            free(t);
        return;
    }
    PlotCurveColumns *c = &graph->curves;
    // From here on nothing can fail, and the graph owns the six copies.
    int32_t i = graph->curveCount++;
    c->pointCount[i] = pointCount;
    c->xValues[i] = xValues;
    // The indexes follow the order of the texts array: 0 X label, 1 Y label, 2 name, 3 draw style,
    // 4 and 5 the spare texts.
    c->xLabel[i] = texts[0];
    c->yValues[i] = yValues;
    c->xMax[i] = xMax;
    c->yMax[i] = yMax;
    c->xMin[i] = xMin;
    c->yMin[i] = yMin;
    c->xAutoscale[i] = xAutoscale;
    c->yAutoscale[i] = yAutoscale;
    c->yLabel[i] = texts[1];
    c->name[i] = texts[2];
    c->drawStyle[i] = texts[3];
    c->spareText1[i] = texts[4];
    c->spareText2[i] = texts[5];
    c->panel[i] = panel;
}

void PlotAddOverlay(PlotGraph *graph, int32_t panel, float *overlayY, const char *name,
                    const char *drawStyle)
{
    char *nameCopy = CopyString(name);
    char *styleCopy = CopyString(drawStyle);
    PlotOverlayColumns *o = &graph->overlays;
    int32_t count = graph->overlayCount + 1;
    // The copies are tested before any column grows, and the count is still unchanged if one of
    // the steps fails.
    if (!nameCopy || !styleCopy || !GrowColumn(&o->overlayY, count) ||
        !GrowColumn(&o->panel, count) || !GrowColumn(&o->name, count) ||
        !GrowColumn(&o->drawStyle, count)) {
        free(nameCopy);
        free(styleCopy);
        return;
    }
    int32_t i = graph->overlayCount++;
    o->overlayY[i] = overlayY;
    o->panel[i] = panel;
    o->name[i] = nameCopy;
    o->drawStyle[i] = styleCopy;
}

static void FreeCurves(PlotGraph *graph)
{
    PlotCurveColumns *c = &graph->curves;
    // The strings go before the columns, because the columns hold the only pointers to them.
    for (int32_t i = 0; i < graph->curveCount; ++i) {
        free(c->xLabel[i]);
        free(c->yLabel[i]);
        free(c->spareText1[i]);
        free(c->spareText2[i]);
        free(c->drawStyle[i]);
        free(c->name[i]);
    }
    // For xValues and yValues only the column of pointers is freed; the arrays it points to belong
    // to the caller.
    void *columns[] = {c->pointCount, c->xValues, c->xLabel,     c->yValues,    c->xMax,
                       c->yMax,       c->xMin,    c->yMin,       c->xAutoscale, c->yAutoscale,
                       c->yLabel,     c->name,    c->drawStyle,  c->spareText1, c->spareText2,
                       c->panel};
    for (void *column : columns)
        free(column);
}

static void FreeOverlays(PlotGraph *graph)
{
    PlotOverlayColumns *o = &graph->overlays;
    for (int32_t i = 0; i < graph->overlayCount; ++i) {
        free(o->name[i]);
        free(o->drawStyle[i]);
    }
    free(o->overlayY);
    free(o->panel);
    free(o->name);
    free(o->drawStyle);
}

void PlotGraphFree(PlotGraph *graph)
{
    FreeCurves(graph);
    FreeOverlays(graph);
    free(graph->title);
    // Clears the counts and pointers, so a second call finds nothing to free. It also wipes result
    // and the window settings, so read those beforehand.
    memset(graph, 0, sizeof *graph);
}

int32_t PlotShow(PlotGraph *graph, int32_t autoCloseMs)
{
    // Clears a stop result left by an earlier showing, even when no window opens this time.
    graph->result = 0;
    return PfWinRunning() ? PlotShowWindow(graph, autoCloseMs) : 0;
}
