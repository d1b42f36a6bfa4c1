/*
 * Draws text, lines, circles and polygons into the canvas held by a PlotStyle, turning world
 * points into whole device units on the way. Choosing a colour only records the wanted pen and
 * brush; the next line or shape makes them through EnsurePen and EnsureBrush, while a font is made
 * at once. Replace remembers the canvas's own tool at the first swap, and PutBack selects it again
 * when the canvas is given up. This bookkeeping fits one canvas at a time, so dc should change
 * through PlotUseCanvas. Without a canvas the drawing calls do nothing.
 */
#include "plot/draw.h"

#include "platform/text.h"

#include <cmath>

const PlotColor PLOT_PALETTE[PLOT_PALETTE_SIZE] = {
    PfRgb(0, 0, 0),       PfRgb(0, 0, 255),     PfRgb(0, 255, 0),     PfRgb(0, 255, 255),
    PfRgb(255, 0, 0),     PfRgb(255, 0, 255),   PfRgb(153, 102, 41),  PfRgb(204, 204, 204),
    PfRgb(128, 128, 128), PfRgb(204, 204, 255), PfRgb(204, 255, 204), PfRgb(204, 255, 255),
    PfRgb(255, 204, 204), PfRgb(255, 204, 255), PfRgb(255, 255, 0),   PfRgb(255, 255, 255),
};

// Index 5 gives entry 5, 16 gives 1 + 0 = 1, 29 gives 1 + 13 = 14, and 30 is back at 1. Bits 8 to
// 23 are ignored, so 256 gives entry 0.
PlotColor PlotPaletteColor(int32_t index)
{
    auto word = static_cast<uint32_t>(index);
    if (word & 0xFF000000u)
        return PLOT_PALETTE[0];
    uint32_t low = word & 0xFF;
    if (low < PLOT_PALETTE_SIZE)
        return PLOT_PALETTE[low];
    return PLOT_PALETTE[1 + (low - PLOT_PALETTE_SIZE) % 14];
}

// Device units as the canvas takes them: rounded (+0.5, then truncated) or
// truncated. A point far outside any surface (a value that is not a number,
// or one mapped from an axis it does not belong to) is held at a distance
// that every canvas can still draw towards.
static int Device(float v, float add)
{
    constexpr float FAR = 1e7f;
    // NaN is the one value that differs from itself. It would pass both limit comparisons below
    // and reach the cast, so it is caught first.
    if (!(v == v))
        return 0;
    v += add;
    // Converting a float beyond the range of int is undefined, so the limit has to be applied
    // before the cast.
    return static_cast<int>(v > FAR ? FAR : (v < -FAR ? -FAR : v));
}

static int Round(float v) { return Device(v, 0.5f); }
static int Truncate(float v) { return Device(v, 0.0f); }

// ---- tools ------------------------------------------------------------------

// Selects tool into dc, remembering the canvas's own tool the first time and
// deleting the replaced tool when the primitives made it.
static void Replace(PlotStyle *s, PfTool tool, PfTool *current, PfTool *previous, int32_t *created)
{
    PfTool replaced = PfSelectTool(s->dc, tool);
    // A null *previous marks the first swap, where the replaced tool is the canvas's own and must
    // survive. Later swaps delete the replaced tool only if it is the one recorded in *current;
    // the new tool is already selected by then, so the canvas no longer uses the old one.
    if (!*previous)
        *previous = replaced;
    else if (*created && replaced == *current)
        PfDeleteTool(replaced);
    *current = tool;
    *created = 1;
}

static void EnsurePen(PlotStyle *s)
{
    // Without a canvas the flag stays set, so the pen is still made once there is one.
    if (!s->dc || !s->penStale)
        return;
    s->penStale = 0;
    PfToolInfo made;
    // A colour that changed and came back before the next line still matches the existing pen,
    // which is then kept.
    if (s->penCreated && PfToolInfoOf(s->pen, &made) && made.color == s->penColor &&
        made.penWidth == s->penWidth && made.penStyle == s->penStyle)
        return;
    PfTool pen = PfCreatePen(s->penStyle, s->penWidth, s->penColor);
    if (pen)
        Replace(s, pen, &s->pen, &s->previousPen, &s->penCreated);
}

static void EnsureBrush(PlotStyle *s)
{
    if (!s->dc || !s->brushStale)
        return;
    s->brushStale = 0;
    PfToolInfo made;
    // A hollow brush matches whatever its colour, a solid one only in the wanted colour.
    // PlotSelectColor clears brushHollow, so a hollow shape must set it after choosing the colour.
    if (s->brushCreated && PfToolInfoOf(s->brush, &made) && made.hollow == (s->brushHollow != 0) &&
        (s->brushHollow || made.color == s->brushColor))
        return;
    PfTool brush = s->brushHollow ? PfCreateHollowBrush() : PfCreateSolidBrush(s->brushColor);
    if (brush)
        Replace(s, brush, &s->brush, &s->previousBrush, &s->brushCreated);
}

static void RemakeFont(PlotStyle *s)
{
    if (!s->dc)
        return;
    PfFontRequest request = {};
    // The height is cut to a whole number: 14 x 1.4 = 19.6 gives 19. The escapement counts tenths
    // of a degree, so direction 3 becomes 2700.
    request.height = static_cast<int32_t>(s->fontSize * s->fontScale);
    request.escapement = s->textDirection * 900;
    request.clipPrecision = PF_CLIP_ROTATES;
    TextCopy(request.face, "ARIAL");
    PfTool font = PfCreateFontTool(&request);
    // If no font can be made, the selected one stays and the text colour below is still applied.
    if (font)
        Replace(s, font, &s->font, &s->previousFont, &s->fontCreated);
    s->fontStale = 0;
    PfSetTextColor(s->dc, s->textColor);
}

void PlotSelectColor(int32_t index, PlotStyle *style)
{
    PlotColor c = PlotPaletteColor(index);
    style->penColor = c;
    style->brushColor = c;
    style->brushHollow = 0;
    style->textColor = c;
    style->penStale = 1;
    style->brushStale = 1;
    RemakeFont(style);
}

void PlotSetFont(float size, PlotStyle *style)
{
    style->fontSize = size;
    RemakeFont(style);
}

float PlotStandardFontSize(const PlotStyle *style)
{
    if (!style->screenFonts)
        return 14.0f;
    // A surface of 800 x 500 has a diagonal of about 943, which gives a size of about 14.5.
    float w = static_cast<float>(style->surfaceWidth);
    float h = static_cast<float>(style->surfaceHeight);
    return std::sqrt(w * w + h * h) / 65.0f;
}

// Returns to the standard size, so a special size must be set with PlotSetFont after this call;
// PlotSetFont in turn keeps the direction.
void PlotSetFontDirection(int32_t direction, PlotStyle *style)
{
    style->fontSize = PlotStandardFontSize(style);
    style->textDirection = direction;
    RemakeFont(style);
}

void PlotSetTextAlign(int32_t horizontal, int32_t vertical, PlotStyle *style)
{
    style->textAlignH = horizontal;
    style->textAlignV = vertical;
}

// ---- text -------------------------------------------------------------------

void PlotMeasureText(const char *text, PlotStyle *style, int *width, int *height)
{
    *width = 0;
    *height = 0;
    if (!style->dc)
        return;
    RemakeFont(style);
    PfTextExtent(style->dc, text, width, height);
}

void PlotDrawText(float x, float y, const char *text, PlotStyle *style)
{
    if (!style->dc)
        return;
    int flags = style->textAlignH == 1   ? PF_ALIGN_CENTER
                : style->textAlignH == 2 ? PF_ALIGN_RIGHT
                                         : PF_ALIGN_LEFT;
    flags |= style->textAlignV == 2 ? PF_ALIGN_TOP : PF_ALIGN_BOTTOM;
    // Vertical centring is bottom alignment moved down by half the cell height, 9 units for a
    // height of 19. The height of rotated text runs across the surface, so it gets no such shift.
    if (style->textAlignV == 1 && style->textDirection == 0) {
        int w, h;
        PlotMeasureText(text, style, &w, &h);
        y += static_cast<float>(h / 2);
    }
    PfSetTextAlign(style->dc, flags);
    PfTextOut(style->dc, Truncate(x), Truncate(y), text);
}

void PlotDrawTextWorld(float x, float y, const char *text, PlotStyle *style)
{
    PlotDrawText(PlotDeviceX(x, style), PlotDeviceY(y, style), text, style);
}

// ---- lines and shapes -------------------------------------------------------



void PlotLine(float x0, float y0, float x1, float y1, PlotStyle *style)
{
    if (!style->dc)
        return;
    EnsurePen(style);
    PfMoveTo(style->dc, Round(x0), Round(y0));
    PfLineTo(style->dc, Round(x1), Round(y1));
}

void PlotLineWorld(float x0, float y0, float x1, float y1, PlotStyle *style)
{
    PlotLine(PlotDeviceX(x0, style), PlotDeviceY(y0, style), PlotDeviceX(x1, style),
             PlotDeviceY(y1, style), style);
}

void PlotPolyline(const float *x, const float *y, int count, PlotStyle *style)
{
    if (!style->dc || count <= 0)
        return;
    EnsurePen(style);
    // The first point only places the pen, so a single point draws no line.
    PfMoveTo(style->dc, Round(PlotDeviceX(x[0], style)), Round(PlotDeviceY(y[0], style)));
    for (int i = 1; i < count; ++i)
        PfLineTo(style->dc, Round(PlotDeviceX(x[i], style)), Round(PlotDeviceY(y[i], style)));
}

void PlotFillCircle(float x, float y, float radius, PlotStyle *style)
{
    if (!style->dc)
        return;
    EnsurePen(style);
    EnsureBrush(style);
    // Only the centre goes through the mapping; the radius is added afterwards, which keeps the
    // circle round when the two axes have different scales.
    float cx = PlotDeviceX(x, style), cy = PlotDeviceY(y, style);
    PfEllipse(style->dc, Round(cx - radius), Round(cy - radius), Round(cx + radius),
              Round(cy + radius));
}

void PlotFillPolygon(const float *x, const float *y, int count, PlotStyle *style)
{
    if (!style->dc || count <= 0)
        return;
    EnsurePen(style);
    EnsureBrush(style);
    PfPoint points[16];
    // The point buffer is fixed, so points after the sixteenth are dropped.
    if (count > 16)
        count = 16;
    for (int i = 0; i < count; ++i)
        points[i] = PfPoint{Truncate(PlotDeviceX(x[i], style)), Truncate(PlotDeviceY(y[i], style))};
    PfPolygon(style->dc, points, count);
}

void PlotClearSurface(PlotStyle *style)
{
    if (!style->dc)
        return;
    PlotColor c = PlotPaletteColor(style->backgroundColor);
    // Temporary tools leave the style's pen and brush records untouched. The pen has the fill
    // colour so that the rectangle shows no outline.
    PfTool pen = PfCreatePen(PF_PEN_SOLID, 0, c);
    PfTool brush = PfCreateSolidBrush(c);
    if (!pen || !brush) {
        PfDeleteTool(pen);
        PfDeleteTool(brush);
        return;
    }
    PfSetBackColor(style->dc, c);
    PfTool oldPen = PfSelectTool(style->dc, pen);
    PfTool oldBrush = PfSelectTool(style->dc, brush);
    PfRectangle(style->dc, 0, 0, style->surfaceWidth, style->surfaceHeight);
    // The earlier tools go back first, so that the temporary ones are no longer selected when they
    // are deleted.
    PfSelectTool(style->dc, oldPen);
    PfSelectTool(style->dc, oldBrush);
    PfDeleteTool(pen);
    PfDeleteTool(brush);
}

// ---- giving a canvas up ----------------------------------------------------

static void PutBack(PlotStyle *s, PfTool *current, PfTool *previous, int32_t *created)
{
    // The canvas's own tool must be selected before the made one is deleted. Clearing the three
    // records then lets Replace treat the next swap as a first one.
    if (s->dc && *previous)
        PfSelectTool(s->dc, *previous);
    if (*created)
        PfDeleteTool(*current);
    *current = nullptr;
    *previous = nullptr;
    *created = 0;
}

void PlotReleaseDrawing(PlotStyle *style)
{
    PutBack(style, &style->pen, &style->previousPen, &style->penCreated);
    PutBack(style, &style->brush, &style->previousBrush, &style->brushCreated);
    PutBack(style, &style->font, &style->previousFont, &style->fontCreated);
    // Pen and brush return with the next line or shape; the font returns with the next colour,
    // size, direction or measuring call.
    style->penStale = 1;
    style->brushStale = 1;
    style->fontStale = 1;
}

PfCanvas PlotUseCanvas(PlotStyle *style, PfCanvas canvas)
{
    PfCanvas previous = style->dc;
    // Must run while dc is still the old canvas, or the old canvas's tools would be selected into
    // the new one.
    PlotReleaseDrawing(style);
    style->dc = canvas;
    return previous;
}
