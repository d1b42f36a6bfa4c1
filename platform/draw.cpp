/*
 * Keeps the state that canvases share whatever their surface, and passes each drawing call on
 * through the canvas's table of operations. A call updates the canvas's state (selected tools,
 * colours, current position) and then hands it to the surface, which draws with it; operations a
 * surface may leave out are tested for null first. Tools carry a count of the canvases they are
 * selected in, and deletion rests on that count. One lock guards the tool counts, the serial
 * numbers and the list of live canvases. The last part is a surface that writes calls as lines of
 * text.
 */
#include "platform/draw_internal.h"
#include "platform/file.h"

#include "platform/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

// ---- tools ----------------------------------------------------------------

// The tool counts, serial numbers and live canvases are shared by the threads
// that draw the bands of one image at once (PfCanvasImageBand).
static pthread_mutex_t gToolsLock = PTHREAD_MUTEX_INITIALIZER;
static PfToolCounts gCounts = {};
// Raised before it is handed out, so created tools start at 1 and 0 is left for the tools inside
// canvases.
static int gToolSerial = 0;
// Live canvases, so that a deleted tool can be forgotten by the surfaces that
// wrote it out (the metafile keeps an object table).
static std::vector<PfCanvas> &LiveCanvases()
{
    // Built on the first call; callers hold gToolsLock while they use the list.
    static std::vector<PfCanvas> canvases;
    return canvases;
}

// The zeroed record has no owner, is selected nowhere and is not hollow, so the creating functions
// set only what differs. The caller gets a tool that is already counted, and null leaves the
// counts as they were.
static PfTool NewTool(PfToolKind kind)
{
    PfTool tool = static_cast<PfTool>(calloc(1, sizeof(PfToolRecord)));
    if (!tool)
        return nullptr;
    tool->kind = kind;
    pthread_mutex_lock(&gToolsLock);
    tool->serial = ++gToolSerial;
    // The kind is the index here, in PfDeleteTool and in KindName, so all three arrays must keep
    // the order pen, brush, font of PfToolKind.
    int *created[] = {&gCounts.pensCreated, &gCounts.brushesCreated, &gCounts.fontsCreated};
    ++*created[kind];
    ++gCounts.live;
    pthread_mutex_unlock(&gToolsLock);
    return tool;
}

PfTool PfCreatePen(int style, int width, PfColor color)
{
    PfTool pen = NewTool(PF_TOOL_PEN);
    if (pen) {
        pen->penStyle = style;
        // A negative width is taken as 0, so -3 and 0 give the same pen.
        pen->penWidth = width < 0 ? 0 : width;
        pen->color = color;
    }
    return pen;
}

PfTool PfCreateSolidBrush(PfColor color)
{
    PfTool brush = NewTool(PF_TOOL_BRUSH);
    if (brush)
        brush->color = color;
    return brush;
}

PfTool PfCreateHollowBrush()
{
    PfTool brush = NewTool(PF_TOOL_BRUSH);
    if (brush)
        brush->hollow = 1;
    return brush;
}

PfTool PfCreateFontTool(const PfFontRequest *request)
{
    PfTool font = NewTool(PF_TOOL_FONT);
    if (font) {
        font->font = *request;
        // A face that fills all its bytes without a terminator is cut by one character, so later
        // readers find an end.
        font->font.face[sizeof font->font.face - 1] = '\0';
    }
    return font;
}

// Canvases are told to forget the tool before its memory is freed, since a later tool may get the
// same address and be mistaken for it. A surface's forget runs with gToolsLock held, so it must
// not create or delete tools or canvases, which would wait for the same lock.
int PfDeleteTool(PfTool tool)
{
    if (!tool || tool->owner || tool->selectedCount > 0)
        return 0;
    pthread_mutex_lock(&gToolsLock);
    for (PfCanvas c : LiveCanvases())
        if (c->ops->forget)
            c->ops->forget(c->impl, tool);
    int *deleted[] = {&gCounts.pensDeleted, &gCounts.brushesDeleted, &gCounts.fontsDeleted};
    ++*deleted[tool->kind];
    --gCounts.live;
    pthread_mutex_unlock(&gToolsLock);
    free(tool);
    return 1;
}

int PfToolInfoOf(PfTool tool, PfToolInfo *info)
{
    *info = PfToolInfo{};
    if (!tool)
        return 0;
    info->isPen = tool->kind == PF_TOOL_PEN;
    info->isBrush = tool->kind == PF_TOOL_BRUSH;
    info->isFont = tool->kind == PF_TOOL_FONT;
    info->penStyle = tool->penStyle;
    info->penWidth = tool->penWidth;
    info->color = tool->color;
    info->hollow = tool->hollow;
    return 1;
}

PfToolCounts PfToolCountsNow()
{
    pthread_mutex_lock(&gToolsLock);
    PfToolCounts counts = gCounts;
    pthread_mutex_unlock(&gToolsLock);
    return counts;
}

void PfToolCountsReset()
{
    pthread_mutex_lock(&gToolsLock);
    int live = gCounts.live;
    gCounts = PfToolCounts{};
    // Tools still alive stay counted: after 5 created and 2 deleted, a reset leaves every other
    // count at 0 but live at 3, and deleting those three brings it to 0.
    gCounts.live = live;
    pthread_mutex_unlock(&gToolsLock);
}

// ---- canvas ---------------------------------------------------------------

PfCanvas PfCanvasMake(const PfCanvasOps *ops, void *impl, int width, int height)
{
    // On failure impl is not released and still belongs to the caller; on success the canvas
    // destroys it in PfCanvasRelease.
    PfCanvas c = static_cast<PfCanvas>(calloc(1, sizeof(PfCanvasRecord)));
    if (!c)
        return nullptr;
    c->ops = ops;
    c->impl = impl;
    c->width = width;
    c->height = height;
    c->ownPen.kind = PF_TOOL_PEN;
    c->ownPen.penWidth = 1;
    c->ownPen.color = PfRgb(0, 0, 0);
    c->ownBrush.kind = PF_TOOL_BRUSH;
    c->ownBrush.color = PfRgb(255, 255, 255);
    c->ownFont.kind = PF_TOOL_FONT;
    c->ownFont.font.height = 16;
    TextCopy(c->ownFont.font.face, "System");
    // The owner makes PfDeleteTool refuse these tools, which are part of the canvas's record and
    // cannot be freed alone. Selecting and releasing leave their count alone, so it stays 1.
    for (PfToolRecord *own : {&c->ownPen, &c->ownBrush, &c->ownFont}) {
        own->owner = c;
        own->selectedCount = 1;
    }
    // These point into the record itself, so a canvas must not be copied or moved in memory.
    c->state.pen = &c->ownPen;
    c->state.brush = &c->ownBrush;
    c->state.font = &c->ownFont;
    c->state.textColor = PfRgb(0, 0, 0);
    c->state.backColor = PfRgb(255, 255, 255);
    c->state.backMode = PF_BACK_OPAQUE;
    c->state.textAlign = PF_ALIGN_LEFT | PF_ALIGN_TOP;
    c->state.mix = PF_MIX_COPY;
    c->state.smoothEdges = 1;
    pthread_mutex_lock(&gToolsLock);
    // Added last, when the record is complete: from here on a tool deleted on another thread may
    // reach this canvas's forget.
    LiveCanvases().push_back(c);
    pthread_mutex_unlock(&gToolsLock);
    return c;
}

// The address of the operations table serves as the type of the canvas: a surface gets its data
// back only from a canvas made with its own table, and null from others.
void *PfCanvasImpl(PfCanvas canvas, const PfCanvasOps *ops)
{
    return canvas && canvas->ops == ops ? canvas->impl : nullptr;
}

void PfCanvasRelease(PfCanvas canvas)
{
    if (!canvas)
        return;
    // Gives back the canvas's hold on the caller's tools, so that PfDeleteTool accepts them once
    // no other canvas has them.
    for (PfTool t : {canvas->state.pen, canvas->state.brush, canvas->state.font})
        if (t->owner != canvas)
            --t->selectedCount;
    pthread_mutex_lock(&gToolsLock);
    std::vector<PfCanvas> &live = LiveCanvases();
    // Taken off the list before impl is destroyed, so that no deletion calls forget on data that
    // is gone.
    live.erase(std::remove(live.begin(), live.end(), canvas), live.end());
    pthread_mutex_unlock(&gToolsLock);
    if (canvas->ops->destroy)
        canvas->ops->destroy(canvas->impl);
    free(canvas);
}

PfTool PfSelectTool(PfCanvas canvas, PfTool tool)
{
    if (!canvas || !tool)
        return nullptr;
    PfTool *slot = tool->kind == PF_TOOL_PEN     ? &canvas->state.pen
                   : tool->kind == PF_TOOL_BRUSH ? &canvas->state.brush
                                                 : &canvas->state.font;
    PfTool previous = *slot;
    // Selecting the same tool again changes no count and is not passed to the surface.
    if (previous == tool)
        return previous;
    // A pen selected in two canvases has count 2; replacing it in one leaves 1, and it still
    // cannot be deleted. The canvas's own tools are not counted.
    if (previous->owner != canvas)
        --previous->selectedCount;
    if (tool->owner != canvas)
        ++tool->selectedCount;
    *slot = tool;
    if (canvas->ops->select)
        canvas->ops->select(canvas->impl, tool);
    return previous;
}

// The surface is told even when the value is unchanged, and after the field is set.
static int SetAttribute(PfCanvas canvas, int *field, const char *name, int value)
{
    int previous = *field;
    *field = value;
    if (canvas->ops->attribute)
        canvas->ops->attribute(canvas->impl, name, value);
    return previous;
}

static PfColor SetColor(PfCanvas canvas, PfColor *field, const char *name, PfColor color)
{
    PfColor previous = *field;
    *field = color;
    if (canvas->ops->attribute)
        canvas->ops->attribute(canvas->impl, name, static_cast<int>(color));
    return previous;
}

PfColor PfSetTextColor(PfCanvas canvas, PfColor color)
{
    return SetColor(canvas, &canvas->state.textColor, "textcolor", color);
}

PfColor PfSetBackColor(PfCanvas canvas, PfColor color)
{
    return SetColor(canvas, &canvas->state.backColor, "backcolor", color);
}

int PfSetTextAlign(PfCanvas canvas, int flags)
{
    return SetAttribute(canvas, &canvas->state.textAlign, "align", flags);
}

int PfSetMix(PfCanvas canvas, int mix) { return SetAttribute(canvas, &canvas->state.mix, "mix", mix); }

int PfSetSmoothEdges(PfCanvas canvas, int smooth)
{
    return SetAttribute(canvas, &canvas->state.smoothEdges, "smooth", smooth ? 1 : 0);
}

void PfMoveTo(PfCanvas canvas, int x, int y)
{
    canvas->state.x = x;
    canvas->state.y = y;
    if (canvas->ops->moveTo)
        canvas->ops->moveTo(canvas->impl, &canvas->state, x, y);
}

void PfLineTo(PfCanvas canvas, int x, int y)
{
    // The start is the position left by the last move or line, so it must be passed before it is
    // overwritten: after a move to 10,20, a line to 30,40 runs between them and the next starts at
    // 30,40.
    canvas->ops->lineTo(canvas->impl, &canvas->state, canvas->state.x, canvas->state.y, x, y);
    canvas->state.x = x;
    canvas->state.y = y;
}

void PfPolyline(PfCanvas canvas, const PfPoint *points, int count)
{
    // One point makes no line; the current position is neither used nor changed.
    if (count > 1)
        canvas->ops->polyline(canvas->impl, &canvas->state, points, count);
}

void PfDrawRuns(PfCanvas canvas, const PfRun *runs, int count)
{
    if (count <= 0)
        return;
    if (canvas->ops->runs) {
        canvas->ops->runs(canvas->impl, &canvas->state, runs, count);
        return;
    }
    // For surfaces without a runs operation. The run 5,2,9 becomes a line from 5,2 to 5,9 whose
    // end is not drawn, which covers rows 2 to 8. This way also moves the current position to the
    // last run's bottom.
    for (int i = 0; i < count; ++i) {
        PfMoveTo(canvas, runs[i].x, runs[i].top);
        PfLineTo(canvas, runs[i].x, runs[i].bottom);
    }
}

void PfPolygon(PfCanvas canvas, const PfPoint *points, int count)
{
    if (count > 0)
        canvas->ops->polygon(canvas->impl, &canvas->state, points, count);
}

void PfEllipse(PfCanvas canvas, int left, int top, int right, int bottom)
{
    canvas->ops->ellipse(canvas->impl, &canvas->state, left, top, right, bottom);
}

void PfRectangle(PfCanvas canvas, int left, int top, int right, int bottom)
{
    canvas->ops->rectangle(canvas->impl, &canvas->state, left, top, right, bottom);
}

void PfTextOut(PfCanvas canvas, int x, int y, const char *text)
{
    canvas->ops->text(canvas->impl, &canvas->state, x, y, text ? text : "");
}

void PfFixedTextExtent(const PfToolRecord *font, const char *text, int *w, int *h)
{
    // The division is in whole numbers: a cell of 16 gives characters 9 wide, so "abc" measures 27
    // by 16. A height of 0 or less counts as 16. Bytes are characters here, as texts are
    // Windows-1252.
    int cell = font->font.height > 0 ? font->font.height : 16;
    *w = static_cast<int>(strlen(text)) * (cell * 6 / 10);
    *h = cell;
}

void PfTextExtent(PfCanvas canvas, const char *text, int *width, int *height)
{
    if (!text)
        text = "";
    if (canvas->ops->measure)
        canvas->ops->measure(canvas->impl, canvas->state.font, text, width, height);
    else
        PfFixedTextExtent(canvas->state.font, text, width, height);
}

void PfCanvasSize(PfCanvas canvas, int *width, int *height)
{
    *width = canvas->width;
    *height = canvas->height;
}

uint32_t PfCodePoint1252(unsigned char byte)
{
    // 0x80..0x9F differ from Latin-1; undefined slots map to themselves.
    static const uint16_t k80[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Only the 32 bytes from 0x80 to 0x9F index the table: 0x80 gives 0x20AC, while 0xB5 is
    // returned as it is.
    return byte >= 0x80 && byte < 0xA0 ? k80[byte - 0x80] : byte;
}

int PfWriteBytes(const char *path, const unsigned char *bytes, size_t size)
{
    return PfReplaceFile(path, PF_REPLACE_NAME, bytes, size, nullptr);
}

// ---- recording canvas -----------------------------------------------------

namespace {
struct Recording {
    std::string log;
};

const char *KindName(PfToolKind kind)
{
    static const char *const NAMES[] = {"pen", "brush", "font"};
    return NAMES[kind];
}

void Log(void *impl, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Log(void *impl, const char *format, ...)
{
    // A line longer than 511 bytes is cut to that length, long point lists included.
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    static_cast<Recording *>(impl)->log.append(line).append("\n");
}

void RecSelect(void *impl, PfTool tool)
{
    // The canvas's own tools have serial 0.
    Log(impl, "select %s %d", KindName(tool->kind), tool->serial);
}

// Nothing to drop: the log holds serial numbers, not pointers to tools.
void RecForget(void *, PfTool) {}

void RecAttribute(void *impl, const char *name, int value)
{
    // Colours are logged as six hex digits of the colour word, blue first: PfRgb(255, 0, 0)
    // appears as 0000ff.
    if (strcmp(name, "textcolor") == 0 || strcmp(name, "backcolor") == 0)
        Log(impl, "%s %06x", name, static_cast<unsigned>(value));
    else
        Log(impl, "%s %d", name, value);
}

void RecMoveTo(void *impl, const PfCanvasState *, int x, int y) { Log(impl, "move %d %d", x, y); }

void RecLineTo(void *impl, const PfCanvasState *, int x0, int y0, int x1, int y1)
{
    Log(impl, "line %d %d %d %d", x0, y0, x1, y1);
}

void LogPoints(void *impl, const char *what, const PfPoint *p, int n)
{
    std::string line = what;
    for (int i = 0; i < n; ++i)
        line += " " + std::to_string(p[i].x) + "," + std::to_string(p[i].y);
    Log(impl, "%s", line.c_str());
}

void RecPolyline(void *impl, const PfCanvasState *, const PfPoint *p, int n)
{
    LogPoints(impl, "polyline", p, n);
}

void RecPolygon(void *impl, const PfCanvasState *, const PfPoint *p, int n)
{
    LogPoints(impl, "polygon", p, n);
}

void RecEllipse(void *impl, const PfCanvasState *, int l, int t, int r, int b)
{
    Log(impl, "ellipse %d %d %d %d", l, t, r, b);
}

void RecRectangle(void *impl, const PfCanvasState *, int l, int t, int r, int b)
{
    Log(impl, "rectangle %d %d %d %d", l, t, r, b);
}

void RecText(void *impl, const PfCanvasState *, int x, int y, const char *text)
{
    Log(impl, "text %d %d |%s|", x, y, text);
}

void RecRuns(void *impl, const PfCanvasState *, const PfRun *runs, int n)
{
    std::string line = "runs";
    for (int i = 0; i < n; ++i)
        line += " " + std::to_string(runs[i].x) + "," + std::to_string(runs[i].top) + "," +
                std::to_string(runs[i].bottom);
    Log(impl, "%s", line.c_str());
}

void RecDestroy(void *impl) { delete static_cast<Recording *>(impl); }

// The entries go by position and must follow the order of PfCanvasOps. The null one is measure,
// which makes PfTextExtent use the fixed extents.
const PfCanvasOps RECORDING_OPS = {
    RecSelect,  RecForget,   RecAttribute, RecMoveTo, RecLineTo, RecPolyline,
    RecPolygon, RecEllipse,  RecRectangle, RecText,   nullptr,   RecDestroy, RecRuns,
};
} // namespace

PfCanvas PfCanvasCreateRecording(int width, int height)
{
    Recording *r = new Recording;
    PfCanvas c = PfCanvasMake(&RECORDING_OPS, r, width, height);
    // PfCanvasMake did not take over the recording when it failed, so it is freed here.
    if (!c)
        delete r;
    return c;
}

const char *PfRecordingLog(PfCanvas canvas)
{
    auto *r = static_cast<Recording *>(PfCanvasImpl(canvas, &RECORDING_OPS));
    return r ? r->log.c_str() : nullptr;
}
