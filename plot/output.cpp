#include "plot/output.h"

#include "plot/draw.h"
#include "plot/render.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/window.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// ---- plot file ---------------------------------------------------------------

void PlotDefaultFileName(const PlotGraph *graph, char *name, size_t cap)
{
    TextFormat(name, cap, "%s.TXT", graph->heading ? graph->heading : "plotfile");
}

// The folder of the data file whose graph this is (the analysis titles its
// graph with the file's path), for the file dialogs to start in; null when the
// title names none.
static const char *DataFolder(const PlotGraph *graph, char *folder, size_t cap)
{
    if (graph->title && PfFolderOf(graph->title, folder, cap) && PfFolderExists(folder))
        return folder;
    return nullptr;
}

void PlotFormatNumber(float value, char *text, size_t cap)
{
    // One byte is held back because to_chars writes no terminator. General format with precision 3
    // picks plain or exponent form by magnitude: 123.4 gives 123, while 12345 gives 1.23e+04.
    char digits[48];
    auto result = std::to_chars(digits, digits + sizeof digits - 1, static_cast<double>(value),
                                std::chars_format::general, 3);
    *result.ptr = '\0';
    // The exponent has at least three digits: e+04 becomes e+004.
    char *e = strchr(digits, 'e');
    // e + 2 skips the letter and the sign. For 1e-05 that leaves 05, which atoi and %03d turn into
    // 005; cutting at e[2] leaves 1e- to append it to. Infinity and NaN contain no e and pass
    // unchanged.
    if (e && strlen(e + 2) < 3) {
        char exponent[8];
        TextFormat(exponent, sizeof exponent, "%03d", atoi(e + 2));
        e[2] = '\0';
        TextAppend(digits, sizeof digits, exponent);
    }
    TextCopy(text, cap, digits);
}

namespace {

// The file's text, built whole and written at once.
struct PlotFileText {
    std::string text;
    void Add(const char *s) { text += s; }
    void Number(float v)
    {
        char n[48];
        PlotFormatNumber(v, n, sizeof n);
        text += n;
    }
    // Line ends are stored as carriage return and line feed.
    void EndLine() { text += "\r\n"; }
};

int32_t FirstCurveOfPanel(const PlotGraph *g, int32_t panel)
{
    for (int32_t i = 0; i < g->curveCount; ++i)
        if (g->curves.panel[i] == panel)
            return i;
    // WriteLine tests for this -1 before it uses the result as an index.
    return -1;
}

int32_t LastCurveOfPanel(const PlotGraph *g, int32_t panel)
{
    // Stays -1 exactly when FirstCurveOfPanel also finds nothing, so WriteLine needs to test only
    // one of the two.
    int32_t last = -1;
    for (int32_t i = 0; i < g->curveCount; ++i)
        if (g->curves.panel[i] == panel)
            last = i;
    return last;
}

// Walks the columns in file order: per panel its curves, with the panel's
// overlays after its first curve. row < 0 writes the header line.
void WriteLine(const PlotGraph *g, int32_t row, PlotFileText *out)
{
    const PlotCurveColumns &c = g->curves;
    const PlotOverlayColumns &o = g->overlays;
    // Spans all panels, so a tab precedes each curve except the first one on the line.
    bool first = true;
    for (int32_t p = 1; p <= g->panelCount; ++p) {
        int32_t head = FirstCurveOfPanel(g, p);
        // An overlay holds as many values as the last curve of its panel.
        int32_t last = LastCurveOfPanel(g, p);
        // Overlay values sit beside the first curve's X, so they stop where either curve runs out:
        // with 100 points in the first curve and 80 in the last, rows 0 to 79 carry them.
        int32_t overlayRows = head < 0 ? 0 : std::min(c.pointCount[head], c.pointCount[last]);
        for (int32_t i = 0; i < g->curveCount; ++i) {
            if (c.panel[i] != p)
                continue;
            if (!first)
                out->Add("\t");
            first = false;
            if (row < 0) {
                out->text += std::string(c.xLabel[i]) + "\t" + c.yLabel[i] + "-" + c.name[i];
            } else if (row < c.pointCount[i]) {
                out->Number(c.xValues[i][row]);
                out->Add("\t");
                out->Number(c.yValues[i][row]);
            } else {
                // A curve that has run out still takes its two cells, both empty; without this tab
                // the later columns would shift left.
                out->Add("\t");
            }
            if (i != head)
                continue;
            for (int32_t k = 0; k < g->overlayCount; ++k) {
                if (o.panel[k] != p)
                    continue;
                // Written even when no value follows, for the same alignment.
                out->Add("\t");
                if (row < 0)
                    out->text += std::string(c.yLabel[head]) + "-" + o.name[k];
                else if (row < overlayRows)
                    out->Number(o.overlayY[k][row]);
            }
        }
    }
    out->EndLine();
}

// Counts only curves in panels that WriteLine visits; a long curve with a panel number outside 1
// to panelCount would otherwise add rows of empty cells.
int32_t RowCount(const PlotGraph *g)
{
    int32_t rows = 0;
    for (int32_t i = 0; i < g->curveCount; ++i)
        if (g->curves.panel[i] >= 1 && g->curves.panel[i] <= g->panelCount &&
            g->curves.pointCount[i] > rows)
            rows = g->curves.pointCount[i];
    return rows;
}

} // namespace

int PlotWriteFileTo(const PlotGraph *graph, const char *path)
{
    PlotFileText out;
    if (graph->heading) {
        out.Add(graph->heading);
        out.EndLine();
    }
    WriteLine(graph, -1, &out);
    int32_t rows = RowCount(graph);
    for (int32_t r = 0; r < rows; ++r)
        WriteLine(graph, r, &out);
    return PfWriteBytes(path, reinterpret_cast<const unsigned char *>(out.text.data()),
                        out.text.size());
}

void PlotWriteFile(PlotGraph *graph)
{
    char name[260], title[260] = "";
    PlotDefaultFileName(graph, name, sizeof name);
    PfFileDialog dialog = {};
    dialog.owner = graph->window;
    dialog.filter = "Tab Separated Text Files (*.txt)\0*.txt\0";
    dialog.file = name;
    dialog.fileCap = sizeof name;
    dialog.fileTitle = title;
    dialog.fileTitleCap = sizeof title;
    dialog.defaultExtension = "txt";
    dialog.flags = PF_FILE_HIDE_READONLY | PF_FILE_OVERWRITE_PROMPT;
    char folder[260];
    dialog.initialFolder = DataFolder(graph, folder, sizeof folder);
    if (!PfSaveFileDialog(&dialog))
        return;
    PlotWriteFileTo(graph, name);
}

// ---- rendering onto other canvases ---------------------------------------------

namespace {

// Renders the graph onto canvas at width x height, then gives the style its
// own canvas and surface size back.
void RenderOnto(PlotGraph *graph, PfCanvas canvas, int width, int height)
{
    PlotStyle *st = graph->style;
    int keptWidth = st->surfaceWidth, keptHeight = st->surfaceHeight;
    // PlotUseCanvas returns the canvas it replaces, which the last call hands back. The size must
    // be set before PlotRender, which reads it for marker sizes and text positions.
    PfCanvas kept = PlotUseCanvas(st, canvas);
    st->surfaceWidth = width;
    st->surfaceHeight = height;
    PlotRender(graph);
    st->surfaceWidth = keptWidth;
    st->surfaceHeight = keptHeight;
    PlotUseCanvas(st, kept);
}

// Owns a buffer released with free. Null bytes mean that no picture was made, which callers test.
// Pass it by pointer, since a copy would free the same bytes again.
struct Block {
    unsigned char *bytes = nullptr;
    size_t size = 0;
    ~Block() { free(bytes); }
};

void RenderMetafile(PlotGraph *graph, int width, int height, Block *out)
{
    // The frame is a physical size, separate from the width and height that the drawing uses. The
    // style's own dc is read here, before RenderOnto swaps it.
    const int32_t frame[4] = {0, 0, PLOT_PICTURE_FRAME_WIDTH, PLOT_PICTURE_FRAME_HEIGHT};
    PfCanvas emf = PfCanvasCreateMetafile(graph->style->dc, width, height, frame,
                                          PLOT_PICTURE_DESCRIPTION);
    if (!emf)
        return;
    RenderOnto(graph, emf, width, height);
    PfMetafileFinish(emf, &out->bytes, &out->size);
}

void RenderSvg(PlotGraph *graph, int width, int height, Block *out)
{
    PfCanvas svg = PfCanvasCreateSvg(width, height, graph->title);
    if (!svg)
        return;
    RenderOnto(graph, svg, width, height);
    PfSvgFinish(svg, &out->bytes, &out->size);
}

void RenderPng(PlotGraph *graph, int width, int height, Block *out)
{
    PfCanvas image = PfCanvasCreateImage(width, height);
    if (!image)
        return;
    RenderOnto(graph, image, width, height);
    PfImageEncodePng(image, &out->bytes, &out->size);
    // Released only after encoding, which still needs the image.
    PfCanvasRelease(image);
}

} // namespace

// No input reaches the window while the graph is drawn elsewhere.
static void EnableWindow(const PlotGraph *graph, int enabled)
{
    // A graph may have no window, and then there is nothing to block.
    if (graph->window)
        PfEnableWindow(graph->window, enabled);
}

int PlotCopyToClipboard(PlotGraph *graph)
{
    PlotStyle *st = graph->style;
    int width = st->surfaceWidth, height = st->surfaceHeight;
    // The blocks live to the end of the function, so the pointers placed in picture stay valid
    // during the clipboard call.
    Block emf, svg, png;
    EnableWindow(graph, 0);
    RenderMetafile(graph, width, height, &emf);
    RenderSvg(graph, width, height, &svg);
    RenderPng(graph, width, height, &png);
    EnableWindow(graph, 1);
    PfPicture picture = {emf.bytes, emf.size, svg.bytes, svg.size, png.bytes, png.size};
    // One successful format is enough; a failed one is passed as null with size 0.
    if (emf.bytes || svg.bytes || png.bytes)
        PfSetClipboardPicture(&picture);
    return 1;
}

PfCanvas PlotDefaultPrinterDC() { return PfCanvasCreateDefaultPrinter(); }

// While the page is sent, the rest of the program keeps answering; the job
// is never cancelled from here.
static int KeepPrinting(PfCanvas, int)
{
    PfProcessPending();
    return 1;
}

// Where the system has no printer the user is told so and may print into a
// PDF file instead; null when the user declines.
static PfCanvas PdfPrinterFromUser(PlotGraph *graph)
{
    PfMessageBox(graph->window, "No printer is available.", PLOT_PRINT_DOCUMENT, PF_BOX_OK | PF_ICON_INFORMATION);
    char name[260], folder[260];
    TextFormat(name, sizeof name, "%s.pdf", graph->heading ? graph->heading : "plotfile");
    PfFileDialog dialog = {};
    dialog.owner = graph->window;
    dialog.file = name;
    dialog.fileCap = sizeof name;
    dialog.initialFolder = DataFolder(graph, folder, sizeof folder);
    if (!PfPrintToFileDialog(&dialog))
        return nullptr;
    PfPrinterUsePdf(name);
    PfCanvas printer = PlotDefaultPrinterDC();
    PfPrinterUsePdf(nullptr);
    return printer;
}

int PlotPrint(PlotGraph *graph)
{
    PfCanvas printer = PlotDefaultPrinterDC();
    if (!printer)
        printer = PdfPrinterFromUser(graph);
    if (!printer)
        return 0;
    int pageWidth, pageHeight;
    PfCanvasSize(printer, &pageWidth, &pageHeight);
    int printed = 0;
    EnableWindow(graph, 0);
    PfPrintSetAbortProc(printer, KeepPrinting);
    if (PfPrintStartDocument(printer, PLOT_PRINT_DOCUMENT)) {
        if (PfPrintStartPage(printer)) {
            RenderOnto(graph, printer, pageWidth, pageHeight / 2);
            printed = PfPrintEndPage(printer) && PfPrintEndDocument(printer);
        } else {
            PfPrintEndDocument(printer);
        }
    }
    EnableWindow(graph, 1);
    PfCanvasRelease(printer);
    return printed;
}

// ---- image files ------------------------------------------------------------

void PlotWindowClientSize(const PlotGraph *graph, int *width, int *height)
{
    // The window's frame takes 16 units across and 38 down (caption and borders).
    int w = graph->windowWidth > 0 ? graph->windowWidth : PLOT_DEFAULT_WIDTH;
    // Sizes of zero or less take the defaults. A 600 x 400 window gives 584 x 362, and a width of
    // 10 gives 1 instead of -6.
    int h = graph->windowHeight > 0 ? graph->windowHeight : PLOT_DEFAULT_HEIGHT;
    *width = w - 16 > 1 ? w - 16 : 1;
    *height = h - 38 > 1 ? h - 38 : 1;
}

int PlotWriteImage(PlotGraph *graph, PlotImageFormat format, int width, int height,
                   const char *path)
{
    PlotStyle *st = graph->style;
    if (!st)
        return 0;
    // Restored at the end on success and failure alike, so no return may be added in between.
    int keptScreenFonts = st->screenFonts;
    st->screenFonts = 1;
    Block block;
    int ok = 0;
    // The PDF canvas takes the path itself and bypasses the block. An 800 x 600 picture gets a 200
    // x 150 mm page.
    if (format == PLOT_IMAGE_PDF) {
        // A page of the picture's proportions, 200 mm wide.
        double widthMm = 200.0, heightMm = 200.0 * height / width;
        PfCanvas pdf = PfCanvasCreatePdf(path, width, height, widthMm, heightMm, graph->title);
        if (pdf) {
            RenderOnto(graph, pdf, width, height);
            ok = PfPdfFinish(pdf);
        }
    } else {
        if (format == PLOT_IMAGE_SVG)
            RenderSvg(graph, width, height, &block);
        else
            RenderPng(graph, width, height, &block);
        // If the canvas could not be made, bytes is still null: nothing is written and the result
        // is 0.
        ok = block.bytes && PfWriteBytes(path, block.bytes, block.size);
    }
    st->screenFonts = keptScreenFonts;
    return ok;
}
