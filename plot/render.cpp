/*
 * Draws a complete graph through its PlotStyle: it clears the surface, draws the panels in turn
 * and puts the heading on last. For each panel the data is scanned for axis limits, then the
 * layout and both axes are done, and only then are curves and overlays drawn, each with its legend
 * entry. That order matters because markers, trimmed lines and legend positions are computed from
 * the frame and scale held in the style. Colours and brush settings also travel in the style,
 * while the legend keeps its row ends in a file-level array between calls.
 */
#include "plot/render.h"

#include "plot/axis.h"
#include "plot/draw.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float PI = 3.14159265358979f;

struct Letters {
    bool lines, markers, trim, exclusive, errors, caps, upperOnly, lowerOnly, histogram;
};

// Case and order do not matter, unknown letters are skipped and null counts as empty: "lms" sets
// lines, markers and trim. The cast is needed because toupper is undefined for negative char
// values.
Letters ReadLetters(const char *drawStyle)
{
    Letters l = {};
    for (const char *p = drawStyle ? drawStyle : ""; *p; ++p) {
        switch (toupper(static_cast<unsigned char>(*p))) {
        case 'L': l.lines = true; break;
        case 'M': l.markers = true; break;
        case 'S': l.trim = true; break;
        case 'X': l.exclusive = true; break;
        case 'E': l.errors = true; break;
        case 'W': l.caps = true; break;
        case 'U': l.upperOnly = true; break;
        case 'D': l.lowerOnly = true; break;
        case 'H': l.histogram = true; break;
        default: break;
        }
    }
    return l;
}

// How far a marker reaches above and below its point, in world Y units.
void MarkerExtent(PlotMarkerShape shape, const PlotMarkerSize *m, float *above, float *below)
{
    // A triangle reaches tc towards its tip and ti towards its base, so the two directions swap
    // the values. ErrorBar starts its stems at these distances.
    switch (shape) {
    case PLOT_MARKER_CIRCLE: *above = *below = m->sy; return;
    case PLOT_MARKER_SQUARE: *above = *below = m->ay; return;
    case PLOT_MARKER_TRIANGLE_UP: *above = m->tc; *below = m->ti; return;
    case PLOT_MARKER_TRIANGLE_DOWN: *above = m->ti; *below = m->tc; return;
    case PLOT_MARKER_DIAMOND: *above = *below = m->dy; return;
    }
}

// The fill of markers: outline only (hollow circles), the background colour
// (open symbols) or the marker colour.
void SetMarkerFill(PlotMarkerShape shape, PlotStyle *s)
{
    bool hollow = s->hollowMarkers != 0 && shape == PLOT_MARKER_CIRCLE;
    // Symbols come in pairs, even filled and odd open; PlotMarkerShapeOf halves the number, so 2
    // and 3 are both squares.
    bool open = (s->markerSymbol % 2) != 0;
    if (hollow) {
        s->brushHollow = 1;
    } else {
        s->brushHollow = 0;
        s->brushColor = open ? PlotPaletteColor(s->backgroundColor) : PlotPaletteColor(s->markerColor);
    }
    s->brushStale = 1;
}

float MarkerRadius(const PlotStyle *s)
{
    // The mean of the frame's width and height, as fractions of the surface. A 0.8 by 0.7 frame
    // gives 0.75, damped to 0.675; on a surface 600 high the radius is 6.75.
    float s0 = ((s->frameRight - s->frameLeft) + (s->frameTop - s->frameBottom)) / 2;
    if (s0 > 0.5f)
        s0 *= 0.9f;
    // Cannot follow the reduction above, since a value over 0.5 stays over 0.45.
    if (s0 < 0.3f)
        s0 *= 1.2f;
    float radius = s0 * static_cast<float>(s->surfaceHeight) / 60;
    return radius < 2 ? 2 : radius;
}

// The connecting line from the previous point, stopped short of both
// markers; segments running left (or, when vertical, up) are left out.
void TrimmedSegment(float px, float py, float x, float y, float s, PlotStyle *st)
{
    // Lengths are compared on the device, where the marker radius s is measured; the offsets
    // cancel out in the differences.
    float dX = (x - px) * st->xScale, dY = (y - py) * st->yScale;
    float ox, oy;
    if (dX != 0) {
        float m = dY / dX;
        // r is the horizontal part of a length s along the line. With s = 5 and slope 0.75, r is
        // 4, ox 7.2 and oy 5.4, so the gap is 9, or 1.8 radii, at each end.
        float r = std::sqrt(s * s / (m * m + 1));
        ox = 1.8f * r;
        oy = ox * m;
        // Both gaps must fit, so ox = 7.2 needs dX above 14.4. The negated form also drops
        // segments whose dX is NaN.
        if (!(2 * ox < dX))
            return;
    } else {
        // A vertical line has no finite slope, so its gap is set directly, about 0.78 s. Two
        // coincident points also come here and draw nothing, as dY is 0.
        ox = 0;
        oy = 1.1f * s / std::sqrt(2.0f);
        if (!(2 * oy < dY))
            return;
    }
    PlotLine(PlotDeviceX(px, st) + ox, PlotDeviceY(py, st) + oy, PlotDeviceX(x, st) - ox,
             PlotDeviceY(y, st) - oy, st);
}

void ErrorBar(float x, float y, float err, float above, float below, const Letters &l,
              const PlotMarkerSize *m, PlotStyle *st)
{
    // A bar that would not show beyond the marker is skipped. Without markers above is 0, so any
    // positive error is drawn.
    if (!(err > above))
        return;
    // Each letter suppresses the opposite half: D drops the upper one and U the lower one. Caps
    // reach 0.8 of a marker radius to either side.
    if (l.caps) {
        if (!l.lowerOnly)
            PlotLineWorld(x - 0.8f * m->sx, y + err, x + 0.8f * m->sx, y + err, st);
        if (!l.upperOnly)
            PlotLineWorld(x - 0.8f * m->sx, y - err, x + 0.8f * m->sx, y - err, st);
    }
    // The stem runs from the bar's end to the marker's edge, not to the point, so it does not
    // cross an open marker: err 5 with above 2 draws from y + 5 to y + 2.
    if (!l.lowerOnly)
        PlotLineWorld(x, y + err, x, y + above, st);
    if (!l.upperOnly)
        PlotLineWorld(x, y - err, x, y - below, st);
}

void HistogramOutline(const float *x, const float *y, int32_t count, PlotStyle *st)
{
    // The step width comes from the first two X values.
    if (count < 2)
        return;
    // Two points per value, the left and right end of its step; the polyline through them adds the
    // vertical edges.
    auto *px = static_cast<float *>(malloc(sizeof(float) * 2 * static_cast<size_t>(count)));
    auto *py = static_cast<float *>(malloc(sizeof(float) * 2 * static_cast<size_t>(count)));
    if (px && py) {
        float w = x[1] - x[0];
        for (int32_t i = 0; i < count; ++i) {
            // Steps are placed by index: with X values 0, 0.5 and 1, w is 0.5 and value 2 spans 1
            // to 1.5.
            px[2 * i] = static_cast<float>(i) * w;
            px[2 * i + 1] = static_cast<float>(i + 1) * w;
            py[2 * i] = py[2 * i + 1] = y[i];
        }
        PlotPolyline(px, py, 2 * count, st);
    }
    // Reached also when only one allocation succeeded; free ignores the null one.
    free(px);
    free(py);
}

// Where the legend texts of each row of the current panel end (device x), so
// that an entry whose left neighbour's text is longer than a column moves
// right instead of writing over it. The first entry of a panel starts afresh.
constexpr int LEGEND_ROWS = 64;
// Kept between calls, so a panel's entries must be drawn in index order, starting at 0, without
// another panel's entries in between.
float gLegendRowEnd[LEGEND_ROWS];

void LegendEntry(const Letters &l, char *name, int32_t index, PlotMarkerShape shape,
                 const PlotMarkerSize *m, PlotStyle *st)
{
    if (index == 0)
        for (float &end : gLegendRowEnd)
            end = -1e30f;
    // Three entries to a row: index 4 lands in row 1, column 1. Rows from 64 on share the last
    // slot, which keeps the index inside the array.
    int row = index / 3, column = index % 3;
    float *rowEnd = &gLegendRowEnd[row < LEGEND_ROWS ? row : LEGEND_ROWS - 1];
    auto w = static_cast<float>(st->surfaceWidth), h = static_cast<float>(st->surfaceHeight);
    float w3 = (st->frameRight - st->frameLeft) * w / 3;
    float deviceX = st->frameLeft * w + static_cast<float>(column) * w3;
    // Half the width of the sample. With s = 5 and lines on, reach is 10 and gap 15; if the row's
    // text ended at 200, deviceX moves to at least 225.
    float reach = l.lines ? 2 * m->s : m->s;
    float gap = 3 * m->s;
    if (deviceX - reach < *rowEnd + gap)
        deviceX = *rowEnd + gap + reach;
    // The drawing calls below take world coordinates, so the device position is converted back
    // through the scale and offset.
    float lx = (deviceX - st->xOffset) / st->xScale;
    // Frame fractions count from the bottom while device y grows downwards. The first row lies
    // 0.11 of the height below the frame, each further one 0.04 lower.
    float deviceY = (1 - st->frameBottom + 0.07f + 0.04f * static_cast<float>(row + 1)) * h;
    float ly = (deviceY - st->yOffset) / st->yScale;
    if (l.lines)
        PlotLineWorld(lx - 2 * m->sx, ly, lx + 2 * m->sx, ly, st);
    if (l.markers)
        PlotDrawMarker(lx, ly, shape, m, st);
    *rowEnd = deviceX + reach;
    if (name) {
        // Cuts the caller's string in place at the first line break, so name must be writable; for
        // RenderPanel it is the graph's own name.
        name[strcspn(name, "\r\n")] = '\0';
        PlotSetFontDirection(0, st);
        PlotSetTextAlign(0, 1, st);
        PlotDrawTextWorld(lx + (w3 / 10) / st->xScale, ly, name, st);
        int textWidth, textHeight;
        PlotMeasureText(name, st, &textWidth, &textHeight);
        *rowEnd = deviceX + w3 / 10 + static_cast<float>(textWidth);
    }
}

} // namespace

PlotMarkerShape PlotMarkerShapeOf(int symbol)
{
    static const PlotMarkerShape SHAPES[] = {PLOT_MARKER_CIRCLE, PLOT_MARKER_SQUARE,
                                              PLOT_MARKER_TRIANGLE_UP, PLOT_MARKER_TRIANGLE_DOWN,
                                              PLOT_MARKER_DIAMOND};
    // Gives 0 to 4 for symbols that are not negative: 7 is a downward triangle, and 10 starts
    // again at the circle.
    return SHAPES[(symbol % 10) / 2];
}

void PlotMarkerDimensions(float s, const PlotStyle *style, PlotMarkerSize *m)
{
    m->s = s;
    // s is a device radius, the other fields are world lengths. The minus makes sy positive when
    // yScale is negative, as it is with device y growing downwards.
    m->sx = s / style->xScale;
    m->sy = -s / style->yScale;
    // Half the side of a square with the circle's area: for s = 10 it is 8.86 on the device, and
    // both areas are about 314.
    float root = std::sqrt(PI);
    m->ax = root * m->sx / 2;
    m->ay = root * m->sy / 2;
    // Gives an equilateral triangle that same area: for s = 10 the side is 26.9. ti (7.8) is the
    // distance from its centre to a side and tc (15.6) to a corner.
    float triangle = std::sqrt(PI / (std::sin(PI / 3) / 2));
    m->hx = (m->sx / 2) * triangle;
    m->hy = (m->sy / 2) * triangle;
    m->ti = m->hy * std::tan(PI / 6);
    m->tc = m->hy / std::cos(PI / 6);
    // A square turned by 45 degrees, then narrowed and stretched by 1.2, which leaves the area
    // equal: for s = 10 the half diagonals are 10.4 and 15.0.
    m->dx = m->ax * std::sqrt(2.0f) / 1.2f;
    m->dy = m->ay * std::sqrt(2.0f) * 1.2f;
}

void PlotDrawMarker(float x, float y, PlotMarkerShape shape, const PlotMarkerSize *m,
                    PlotStyle *style)
{
    float px[4], py[4];
    int n = 0;
    switch (shape) {
    case PLOT_MARKER_CIRCLE:
        // The circle takes the device radius; the polygons below use the world lengths, with
        // corners listed in order round the outline.
        PlotFillCircle(x, y, m->s, style);
        return;
    case PLOT_MARKER_SQUARE:
        px[0] = x - m->ax, py[0] = y - m->ay;
        px[1] = x - m->ax, py[1] = y + m->ay;
        px[2] = x + m->ax, py[2] = y + m->ay;
        px[3] = x + m->ax, py[3] = y - m->ay;
        n = 4;
        break;
    case PLOT_MARKER_TRIANGLE_UP:
        px[0] = x - m->hx, py[0] = y - m->ti;
        px[1] = x + m->hx, py[1] = y - m->ti;
        px[2] = x, py[2] = y + m->tc;
        n = 3;
        break;
    case PLOT_MARKER_TRIANGLE_DOWN:
        px[0] = x - m->hx, py[0] = y + m->ti;
        px[1] = x + m->hx, py[1] = y + m->ti;
        px[2] = x, py[2] = y - m->tc;
        n = 3;
        break;
    case PLOT_MARKER_DIAMOND:
        px[0] = x - m->dx, py[0] = y;
        px[1] = x, py[1] = y + m->dy;
        px[2] = x + m->dx, py[2] = y;
        px[3] = x, py[3] = y - m->dy;
        n = 4;
        break;
    }
    PlotFillPolygon(px, py, n, style);
}

void PlotDrawCurve(const float *x, const float *y, int32_t count, const char *drawStyle,
                   char *name, int32_t entryCount, int32_t entryIndex, PlotStyle *st)
{
    Letters l = ReadLetters(drawStyle);
    if (st->dc)
        PfSetMix(st->dc, l.exclusive ? PF_MIX_XOR : PF_MIX_COPY);
    PlotMarkerSize m;
    // Depends on the current scale, so it is worked out anew for each curve, after the axes.
    PlotMarkerDimensions(MarkerRadius(st), st, &m);
    PlotMarkerShape shape = PlotMarkerShapeOf(st->markerSymbol);
    float above = 0, below = 0;
    if (l.markers)
        MarkerExtent(shape, &m, &above, &below);

    for (int32_t i = 0; i < count; ++i) {
        if (l.lines) {
            // Selected again for each point because drawing the previous marker changed the
            // colour.
            PlotSelectColor(st->lineColor, st);
            if (i > 0) {
                if (l.trim)
                    TrimmedSegment(x[i - 1], y[i - 1], x[i], y[i], m.s, st);
                else
                    PlotLineWorld(x[i - 1], y[i - 1], x[i], y[i], st);
            }
        }
        // The marker comes after the segment that leads to it and covers its end; the next segment
        // is drawn over the marker unless S trims it.
        if (l.markers) {
            PlotSelectColor(st->markerColor, st);
            SetMarkerFill(shape, st);
            PlotDrawMarker(x[i], y[i], shape, &m, st);
        }
        // With E, y must hold 2 * count values, the errors following the data: for 3 points, y[3]
        // is the error of point 0.
        if (l.errors)
            ErrorBar(x[i], y[i], y[count + i], above, below, l, &m, st);
    }
    if (l.histogram) {
        PlotSelectColor(st->lineColor, st);
        HistogramOutline(x, y, count, st);
    }
    // An entryCount of 0 draws the curve without a legend entry.
    if (entryCount > 0) {
        // The entry's colour, also when the curve has no points to set it.
        PlotSelectColor(l.markers ? st->markerColor : st->lineColor, st);
        if (l.markers)
            SetMarkerFill(shape, st);
        LegendEntry(l, name, entryIndex, shape, &m, st);
    }
    // Puts back the normal mix, so that an X curve does not affect what is drawn next.
    if (st->dc)
        PfSetMix(st->dc, PF_MIX_COPY);
}

// ---- the whole graph ------------------------------------------------------------

namespace {

struct PanelRange {
    float xMin, xMax, yMin, yMax;
    const char *xTitle, *yTitle;
    int32_t curves, lastCurve;
};

void Widen(float v, float *min, float *max)
{
    // One infinity or NaN would otherwise ruin the scale of the whole panel.
    if (!std::isfinite(v))
        return;
    if (v > *max)
        *max = v;
    if (v < *min)
        *min = v;
}

PanelRange FindPanelRange(const PlotGraph *g, int32_t panel)
{
    // The limits start reversed, so the first finite value replaces both. If none comes, min stays
    // above max, which SettleEmptyRange detects.
    PanelRange r = {1e30f, -1e30f, 1e30f, -1e30f, nullptr, nullptr, 0, -1};
    const PlotCurveColumns &c = g->curves;
    for (int32_t i = 0; i < g->curveCount; ++i)
        if (c.panel[i] == panel)
            r.lastCurve = i;
    // Overlays hold as many values as the last curve of their panel has points.
    int32_t overlayLength = r.lastCurve >= 0 ? c.pointCount[r.lastCurve] : 0;
    for (int32_t i = 0; i < g->curveCount; ++i) {
        if (c.panel[i] != panel)
            continue;
        if (r.curves++ == 0) {
            r.xTitle = c.xLabel[i];
            r.yTitle = c.yLabel[i];
        }
        // Fixed limits replace what earlier curves gave, but later autoscaled curves can still
        // widen them. Fixed 0 to 10 followed by data up to 12 gives 0 to 12; in the opposite order
        // the result is 0 to 10.
        if (c.xAutoscale[i] < 1) {
            r.xMax = c.xMax[i];
            r.xMin = c.xMin[i];
        } else {
            for (int32_t j = 0; j < c.pointCount[i]; ++j)
                Widen(c.xValues[i][j], &r.xMin, &r.xMax);
        }
        if (c.yAutoscale[i] < 1) {
            r.yMax = c.yMax[i];
            r.yMin = c.yMin[i];
            // Skips the overlays too, which widen the range only alongside an autoscaled curve.
            continue;
        }
        for (int32_t j = 0; j < c.pointCount[i]; ++j) {
            Widen(c.yValues[i][j], &r.yMin, &r.yMax);
            // The overlayLength test keeps j inside the overlay's values when this curve is longer
            // than the panel's last one.
            for (int32_t o = 0; o < g->overlayCount && j < overlayLength; ++o)
                if (g->overlays.panel[o] == panel)
                    Widen(g->overlays.overlayY[o][j], &r.yMin, &r.yMax);
        }
    }
    return r;
}

// A curve without finite values leaves its range empty: show 0.
void SettleEmptyRange(float *min, float *max)
{
    if (*min > *max)
        *min = *max = 0;
}

void RenderPanel(PlotGraph *g, int32_t panel)
{
    PlotStyle *st = g->style;
    PanelRange r = FindPanelRange(g, panel);
    // A panel without curves has nothing to scale its axes by.
    if (r.curves == 0)
        return;
    SettleEmptyRange(&r.xMin, &r.xMax);
    SettleEmptyRange(&r.yMin, &r.yMax);
    // Layout and axes come before any curve, which reads the frame and scale from the style.
    PlotPanelLayout(panel, g->panelCount, r.curves, st);
    PlotDrawAxis(r.xMin, r.xMax, 'X', 'N', r.xTitle, st);
    PlotDrawAxis(r.yMin, r.yMax, 'Y', 'N', r.yTitle, st);

    int32_t entries = r.curves;
    for (int32_t o = 0; o < g->overlayCount; ++o)
        entries += g->overlays.panel[o] == panel;
    // Serves as colour number from 1 and, less one, as legend index from 0. Two curves and one
    // overlay get colours 1, 2, 3 and indexes 0, 1, 2.
    int32_t entry = 1;
    const PlotCurveColumns &c = g->curves;
    for (int32_t i = 0; i < g->curveCount; ++i) {
        if (c.panel[i] != panel)
            continue;
        st->markerColor = st->lineColor = static_cast<uint8_t>(entry);
        PlotDrawCurve(c.xValues[i], c.yValues[i], c.pointCount[i], c.drawStyle[i], c.name[i],
                      entries, entry - 1, st);
        ++entry;
    }
    const PlotOverlayColumns &o = g->overlays;
    for (int32_t k = 0; k < g->overlayCount; ++k) {
        if (o.panel[k] != panel)
            continue;
        st->markerColor = st->lineColor = static_cast<uint8_t>(entry);
        // Overlays have no X values of their own and borrow those of the panel's last curve, with
        // its point count. lastCurve is valid here because panels without curves returned early.
        PlotDrawCurve(c.xValues[r.lastCurve], o.overlayY[k], c.pointCount[r.lastCurve],
                      o.drawStyle[k], o.name[k], entries, entry - 1, st);
        ++entry;
    }
}

} // namespace

void PlotRender(PlotGraph *graph)
{
    PlotStyle *st = graph->style;
    if (!st)
        return;
    // Cleared even when the content is not ready, so no older picture remains.
    PlotClearSurface(st);
    if (!graph->contentReady)
        return;
    for (int32_t p = 1; p <= graph->panelCount; ++p)
        RenderPanel(graph, p);
    if (graph->heading) {
        PlotSelectColor(0, st);
        PlotSetFont(12.0f, st);
        PlotSetTextAlign(1, 2, st);
        // Placed in device units at half the surface width, independent of the scale the last
        // panel left behind.
        PlotDrawText(static_cast<float>(st->surfaceWidth / 2), 1, graph->heading, st);
    }
}
