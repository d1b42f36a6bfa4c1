// Rendering a whole graph onto its style's canvas: the background, then each
// panel (frame, axes, curves and overlays with their legend entries), then
// the heading. The window, the clipboard picture, the printed page and the
// image files all come from PlotRender; only the canvas and the surface size
// differ.
#pragma once

#include "plot/graph.h"

void PlotRender(PlotGraph *graph);

// Draws one curve or overlay in the current panel with the letters of
// drawStyle (L lines, M markers, S trimmed lines, X exclusive-or, E error
// bars with W caps, U upper only, D lower only, H histogram outline) and its
// legend entry number entryIndex (0-based) of entryCount below the panel.
// The legend shows name up to its first line break; name is cut there.
void PlotDrawCurve(const float *x, const float *y, int32_t count, const char *drawStyle,
                   char *name, int32_t entryCount, int32_t entryIndex, PlotStyle *style);

// Marker sizes in world units, each shape with the area of the circle of
// radius s device units.
struct PlotMarkerSize {
    float s, sx, sy;
    float ax, ay;        // square half sides
    float hx, hy;        // triangle half sides
    float ti, tc;        // triangle centre to base and to apex
    float dx, dy;        // diamond half diagonals
};
void PlotMarkerDimensions(float s, const PlotStyle *style, PlotMarkerSize *size);

// Marker shapes: code % 10 of markerSymbol.
enum PlotMarkerShape : int {
    PLOT_MARKER_CIRCLE,
    PLOT_MARKER_SQUARE,
    PLOT_MARKER_TRIANGLE_UP,
    PLOT_MARKER_TRIANGLE_DOWN,
    PLOT_MARKER_DIAMOND
};
PlotMarkerShape PlotMarkerShapeOf(int symbol);

// Draws a marker at the world point with the fill the caller set up.
void PlotDrawMarker(float x, float y, PlotMarkerShape shape, const PlotMarkerSize *size,
                    PlotStyle *style);
