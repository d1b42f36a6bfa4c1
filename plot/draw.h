// The drawing primitives of the plot surface. They use a PlotStyle as their
// drawing state and draw into its canvas (dc), so the same drawing serves the
// window, the printer page, the clipboard picture and image files.
//
// World coordinates of the current panel become device units through the
// style's mapping: device x = x * xScale + xOffset, y = y * yScale + yOffset.
// Pens and brushes are made only when a line or shape needs them and the
// colour changed; the font is re-made on every colour, size or direction
// change and every measurement, which also applies the text colour.
#pragma once

#include "plot/graph.h"

constexpr int PLOT_PALETTE_SIZE = 16;
extern const PlotColor PLOT_PALETTE[PLOT_PALETTE_SIZE];

// The colour of a palette index: black when the index's highest byte is set
// (a negative index); otherwise the low byte indexes the table, and indexes
// from 16 on start again at 1 and cycle through the colours 1..14 (never
// black or white), so every legend entry stays visible.
PlotColor PlotPaletteColor(int32_t index);

// Pen, brush and text colour become the palette colour; the font is re-made.
void PlotSelectColor(int32_t index, PlotStyle *style);
// The font at an explicit nominal size (cell height = size * fontScale).
void PlotSetFont(float size, PlotStyle *style);
// The font at the standard size in a direction (0 horizontal, 1 rotated 90
// degrees reading upwards, 3 rotated 270 degrees).
void PlotSetFontDirection(int32_t direction, PlotStyle *style);
// The standard size: the surface diagonal / 65 with screenFonts, else 14.
float PlotStandardFontSize(const PlotStyle *style);
// Horizontal 0 left, 1 centre, 2 right; vertical 0 bottom, 1 centre, 2 top.
void PlotSetTextAlign(int32_t horizontal, int32_t vertical, PlotStyle *style);

// Text at a device position / a world position.
void PlotDrawText(float x, float y, const char *text, PlotStyle *style);
void PlotDrawTextWorld(float x, float y, const char *text, PlotStyle *style);
// Re-makes the font, then gives the text's width and cell height in device units.
void PlotMeasureText(const char *text, PlotStyle *style, int *width, int *height);

// A line between two device points / two world points.
void PlotLine(float x0, float y0, float x1, float y1, PlotStyle *style);
void PlotLineWorld(float x0, float y0, float x1, float y1, PlotStyle *style);
// A line through count world points.
void PlotPolyline(const float *x, const float *y, int count, PlotStyle *style);
// A filled circle: centre in world coordinates, radius in device units.
void PlotFillCircle(float x, float y, float radius, PlotStyle *style);
// A closed filled polygon through count world points.
void PlotFillPolygon(const float *x, const float *y, int count, PlotStyle *style);
// Fills the surface with the background colour, which also becomes the
// canvas's text background.
void PlotClearSurface(PlotStyle *style);

// Puts the canvas's own tools back into dc, deletes the tools the primitives
// made, and marks everything for re-making. Call before dc is given up.
void PlotReleaseDrawing(PlotStyle *style);
// Releases the tools of the current dc and makes canvas the style's dc.
// Returns the previous dc.
PfCanvas PlotUseCanvas(PlotStyle *style, PfCanvas canvas);

// The world-to-device mapping of the style.
inline float PlotDeviceX(float x, const PlotStyle *style) { return x * style->xScale + style->xOffset; }
inline float PlotDeviceY(float y, const PlotStyle *style) { return y * style->yScale + style->yOffset; }
