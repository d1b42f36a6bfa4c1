// Drawing: canvases (surfaces that can be drawn on) and the tools they draw
// with (pens, brushes, fonts).
//
// The model is procedural and integer-based. A tool is created on its own and
// selected into a canvas; selecting returns the tool it replaced. Every canvas
// starts with its own tools selected (a black pen of width 1, a white brush,
// the system font); those belong to the canvas and are never deleted by the
// caller. A tool the caller created must be deleted by the caller once no
// canvas has it selected.
//
// Coordinates are device units of the canvas: x to the right, y downwards.
// Texts are 8-bit Windows-1252 (the byte 0xB5 is the micro sign); each
// surface converts them when it draws.
//
// Surfaces:
//   - recording (no pixels; logs every call, for tests),
//   - enhanced metafile (the EMF record format, written by this layer),
//   - raster image (PNG), SVG, PDF file, the default printer (Qt side),
//   - a window (the window system's surface).
// The Qt surfaces need a graphical application object; when the program has
// none yet, the first Qt surface creates one on the offscreen platform.
#pragma once

#include "platform/ui.h"

#include <cstddef>
#include <cstdint>

struct PfCanvasRecord;
using PfCanvas = PfCanvasRecord *;
struct PfToolRecord;
using PfTool = PfToolRecord *;

// A colour word: 0x00BBGGRR.
using PfColor = uint32_t;
constexpr PfColor PfRgb(int r, int g, int b)
{
    return static_cast<PfColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

struct PfPoint {
    int32_t x, y;
};

// A vertical run of pixels: column x, rows top..bottom-1.
struct PfRun {
    int32_t x, top, bottom;
};

// Pen styles.
enum PfPenStyle : int { PF_PEN_SOLID = 0, PF_PEN_DASH = 1, PF_PEN_DOT = 2, PF_PEN_NONE = 5 };

// Text alignment: one horizontal and one vertical flag, or-ed. The reference
// point is the given position; vertical flags name the line of the text cell
// that passes through it.
enum PfTextAlignFlags : int {
    PF_ALIGN_LEFT = 0,
    PF_ALIGN_RIGHT = 2,
    PF_ALIGN_CENTER = 6,
    PF_ALIGN_TOP = 0,
    PF_ALIGN_BOTTOM = 8,
    PF_ALIGN_BASELINE = 24,
};

// Background mode of text cells.
enum PfBackMode : int { PF_BACK_TRANSPARENT = 1, PF_BACK_OPAQUE = 2 };

// Pen mix: how a line's colour combines with what is under it.
enum PfMix : int { PF_MIX_XOR = 7, PF_MIX_COPY = 13 };

// Clip precision bit: clipping rotates with the text.
constexpr int PF_CLIP_ROTATES = 0x10;

// A font request. height > 0 asks for that cell height (ascent plus descent)
// in device units; width 0 keeps the face's own aspect; escapement is the
// text direction in tenths of a degree, counter-clockwise.
struct PfFontRequest {
    int32_t height;
    int32_t width;
    int32_t escapement;
    int32_t orientation;
    int32_t weight;            // 0 = default (normal)
    uint8_t italic, underline, strikeOut, charSet;
    uint8_t outPrecision, clipPrecision, quality, pitchAndFamily;
    char face[32];
};

// ---- tools ----------------------------------------------------------------

// A pen; width 0 draws one device unit wide.
PfTool PfCreatePen(int style, int width, PfColor color);
PfTool PfCreateSolidBrush(PfColor color);
// A brush that fills nothing (shapes are drawn as outlines).
PfTool PfCreateHollowBrush();
PfTool PfCreateFontTool(const PfFontRequest *request);
// Deletes a tool the caller created. Refused (0) for a tool that is selected
// into a live canvas or that belongs to a canvas; 1 when deleted. Null: 0.
int PfDeleteTool(PfTool tool);

// What a pen or brush draws with. Returns 0 for a null tool.
struct PfToolInfo {
    int isPen, isBrush, isFont;
    int penStyle, penWidth;
    PfColor color;
    int hollow;
};
int PfToolInfoOf(PfTool tool, PfToolInfo *info);

// Counts of tools created and deleted since the last reset, by kind; live is
// created minus deleted over all kinds.
struct PfToolCounts {
    int pensCreated, brushesCreated, fontsCreated;
    int pensDeleted, brushesDeleted, fontsDeleted;
    int live;
};
PfToolCounts PfToolCountsNow();
void PfToolCountsReset();

// ---- canvas state and drawing -----------------------------------------------

// Selects tool into canvas and returns the tool of the same kind it replaced.
PfTool PfSelectTool(PfCanvas canvas, PfTool tool);
PfColor PfSetTextColor(PfCanvas canvas, PfColor color);  // returns the previous
PfColor PfSetBackColor(PfCanvas canvas, PfColor color);  // returns the previous
int PfSetTextAlign(PfCanvas canvas, int flags);         // returns the previous
int PfSetMix(PfCanvas canvas, int mix);                 // returns the previous
// Whether lines and shapes are drawn with smoothed (anti-aliased) edges: 1,
// every canvas's start, or 0, crisp pixels, for strokes that lie on the pixel
// grid already and lose nothing by it. Text is always smoothed. Returns the
// previous setting. The recording canvas logs it ("smooth 0"); the metafile
// format has no record for it (whoever plays a metafile draws it crisp).
int PfSetSmoothEdges(PfCanvas canvas, int smooth);

void PfMoveTo(PfCanvas canvas, int x, int y);
// A line from the current position to (x, y), which becomes the current
// position; the end point itself is not drawn.
void PfLineTo(PfCanvas canvas, int x, int y);
// Each run as a line from (x, top) to (x, bottom) with the selected pen, in
// one call: many thousands of short strokes on the pixel grid (a trace's
// range in each pixel column) are drawn far faster than as lines. An image
// canvas sets the runs' pixels to the pen's colour (crisp, one pixel wide,
// copied whatever the mix).
void PfDrawRuns(PfCanvas canvas, const PfRun *runs, int count);
// Outline with the pen, inside filled with the brush (odd-even rule).
// Lines through count points (the last point itself not drawn), in one call:
// a trace of thousands of points is drawn far faster than line by line.
void PfPolyline(PfCanvas canvas, const PfPoint *points, int count);
void PfPolygon(PfCanvas canvas, const PfPoint *points, int count);
// The ellipse inside the box left..right-1, top..bottom-1.
void PfEllipse(PfCanvas canvas, int left, int top, int right, int bottom);
void PfRectangle(PfCanvas canvas, int left, int top, int right, int bottom);
// Draws text at the reference point with the selected font, text colour,
// alignment and (when opaque) background colour.
void PfTextOut(PfCanvas canvas, int x, int y, const char *text);
// Width (advance) and cell height of text in the selected font.
void PfTextExtent(PfCanvas canvas, const char *text, int *width, int *height);

// Size of the drawing area in device units (a page's printable area).
void PfCanvasSize(PfCanvas canvas, int *width, int *height);
// Frees the canvas. Tools selected into it stay alive (the caller deletes its
// own afterwards); the canvas's own tools go with it. Null is ignored.
void PfCanvasRelease(PfCanvas canvas);

// ---- recording canvas (no Qt) ---------------------------------------------

// A canvas of the given size that draws nothing and logs every call, one line
// each ("line 1 2 3 4", "select pen 3", "text 5 6 |abc|", ...). Text extents
// are fixed: each character is (cell height * 6 / 10) wide, and the cell is
// the font's height (16 for the canvas's own font).
PfCanvas PfCanvasCreateRecording(int width, int height);
// The log so far (valid until the next call on the canvas). Null for a canvas
// that does not record.
const char *PfRecordingLog(PfCanvas canvas);

// ---- enhanced metafile (no Qt) ---------------------------------------------

// A canvas that writes the EMF record format. Drawing is in the device units
// of the reference canvas (measuring text asks the reference); the picture
// frame is given in units of 0.01 mm and the drawing area of width x height
// device units is mapped onto it. The description is stored as the picture's
// description. reference may be null (fixed text extents as in recording).
PfCanvas PfCanvasCreateMetafile(PfCanvas reference, int width, int height, const int32_t frame[4],
                                const char *description);
// Ends the metafile and releases the canvas. On success *bytes is a malloc'd
// block of *size bytes (free it with free()) and the result is 1.
int PfMetafileFinish(PfCanvas canvas, unsigned char **bytes, size_t *size);

// ---- Qt surfaces -----------------------------------------------------------

// Sets up what the surfaces below draw with, so that a program that will
// draw pictures once its work is done need not wait for it then: the window
// system's drawing here (call it on the main thread), its fonts on a thread
// of their own while the caller goes on.
void PfDrawingPrepare();
// Waits for that thread: call it before drawing, and before the process may end.
void PfDrawingWaitPrepared();

// A raster image of width x height pixels, white.
PfCanvas PfCanvasCreateImage(int width, int height);
// The same image with its pixels left as they come, for a caller that makes
// every row white itself (PfImageClearRows), on bands each on the thread
// that paints it, so that the image's memory is first touched there.
PfCanvas PfCanvasCreateImageUncleared(int width, int height);
// Makes rows top .. top + height - 1 of an image canvas, or of a band or part
// of one, white (those that lie in it); a part clears its own pixels only.
void PfImageClearRows(PfCanvas canvas, int top, int height);
// A canvas that paints on an image canvas, in its coordinates, but only on
// rows top .. top + height - 1 of it; null when they lie outside it. Bands of
// one image that do not overlap may be painted on different threads at once,
// while nothing else paints the image; release them before the image.
PfCanvas PfCanvasImageBand(PfCanvas image, int top, int height);
// The same on the rectangle left .. left + width - 1 of those rows only: parts
// of one image that do not overlap may be painted on different threads at once.
PfCanvas PfCanvasImagePart(PfCanvas image, int left, int top, int width, int height);
// Encodes an image canvas as PNG into a malloc'd block; 1 on success.
int PfImageEncodePng(PfCanvas canvas, unsigned char **bytes, size_t *size);
// An image canvas holding the PNG file at path; null when it cannot be read.
PfCanvas PfCanvasLoadPng(const char *path);
// Colour of one pixel of an image canvas (0 outside or not an image).
PfColor PfImagePixel(PfCanvas canvas, int x, int y);

// An SVG picture of width x height user units.
PfCanvas PfCanvasCreateSvg(int width, int height, const char *title);
// Ends the SVG and releases the canvas; a malloc'd block on success (1).
int PfSvgFinish(PfCanvas canvas, unsigned char **bytes, size_t *size);

// A one-page PDF file at path whose page is widthMm x heightMm and whose
// drawing area is width x height device units. Null when it cannot be made.
// The file is put in place whole by PfPdfFinish (as PfWriteBytes writes).
PfCanvas PfCanvasCreatePdf(const char *path, int width, int height, double widthMm,
                           double heightMm, const char *title);
// Ends the PDF file and releases the canvas; 1 when the file was written.
int PfPdfFinish(PfCanvas canvas);

// ---- windows ------------------------------------------------------------------

// A canvas on the client area of a window, width x height (the client size).
// The window shows what is drawn on it from its next paint on; drawing done
// while the window handles its paint message shows in that paint. A new
// canvas for a window replaces the surface of the previous one, which must
// be released first. Null when the window does not exist.
PfCanvas PfWindowCanvas(PfWindow window, int width, int height);

// Pictures of the screen (for documentation runs on a display): saves the
// screen's rectangle as a PNG file (1 on success); closes every open popup menu.
int PfSaveScreenImage(int left, int top, int width, int height, const char *path);
void PfCloseMenus();

// ---- printing ---------------------------------------------------------------

// Where the default printer goes: with a path set (tests, headless runs) it
// is a PDF file there (an A4 page at 600 units per inch); with none, the
// system's default printer, when there is one.
void PfPrinterUsePdf(const char *path);
// A canvas on the default printer; null when there is no printer.
PfCanvas PfCanvasCreateDefaultPrinter();
// Called while a page is being sent; return 0 to cancel the job.
using PfPrintAbortProc = int (*)(PfCanvas canvas, int code);
void PfPrintSetAbortProc(PfCanvas canvas, PfPrintAbortProc proc);
// The print job of a printer canvas. Each returns 1 on success.
int PfPrintStartDocument(PfCanvas canvas, const char *documentName);
int PfPrintStartPage(PfCanvas canvas);
int PfPrintEndPage(PfCanvas canvas);
int PfPrintEndDocument(PfCanvas canvas);

// Writes bytes to path (the picture writers' common end) by replacing what
// stands there (PfReplaceFile, never through a link); 1 on success.
int PfWriteBytes(const char *path, const unsigned char *bytes, size_t size);
