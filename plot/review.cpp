#include "plot/review.h"

#include "platform/file.h"
#include "platform/text.h"
#include "platform/worker.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- reasons ------------------------------------------------------------------

const char *ReviewReasonText(int32_t reason)
{
    switch (reason) {
    case REVIEW_TOO_LONG:
        return "longer than the maximum spike duration";
    case REVIEW_OUTSIDE_WINDOW:
        return "before the onset or outside the epoch";
    case REVIEW_NEVER_REARMED:
        return "crossed again before the detection re-armed";
    case REVIEW_OPEN_AT_END:
        return "still open at the end of the sweep";
    default:
        return "";
    }
}

// The legend's and the header's short words for a reason.
static const char *ShortReasonText(int32_t reason)
{
    switch (reason) {
    case REVIEW_TOO_LONG:
        return "too long";
    case REVIEW_OUTSIDE_WINDOW:
        return "outside the window";
    case REVIEW_NEVER_REARMED:
        return "crossed again before re-arming";
    case REVIEW_OPEN_AT_END:
        return "open at the end";
    default:
        return "";
    }
}

PfColor ReviewReasonColor(int32_t reason)
{
    switch (reason) {
    case REVIEW_TOO_LONG:
        return PfRgb(235, 120, 0);
    case REVIEW_OUTSIDE_WINDOW:
        return PfRgb(110, 110, 110);
    case REVIEW_NEVER_REARMED:
        return PfRgb(200, 0, 200);
    default:
        return PfRgb(0, 150, 150);
    }
}

// ---- building -----------------------------------------------------------------

ReviewColumns ReviewColumnsOf(int gapFree, double spanMs, int columns)
{
    return ReviewColumns{columns > 8 ? columns : 8, spanMs > 0 && std::isfinite(spanMs) ? spanMs : 1.0, gapFree};
}

void ReviewBegin(ReviewPicture *picture, const char *dataFile, const char *settings, int gapFree,
                 double spanMs, int columns, int traceHeight)
{
    *picture = ReviewPicture{};
    TextCopy(picture->dataFile, dataFile ? dataFile : "");
    TextCopy(picture->settings, settings ? settings : "");
    ReviewColumns axis = ReviewColumnsOf(gapFree, spanMs, columns);
    picture->gapFree = axis.gapFree;
    picture->spanMs = axis.spanMs;
    picture->columns = axis.columns;
    picture->traceHeight = traceHeight > 40 ? traceHeight : 40;
}

int ReviewAddChannel(ReviewPicture *picture, int32_t channel, const char *name, const char *unit,
                     float scale, float shift, char method, float thresholdLevel,
                     float hysteresisLevel, double slopeCriterion)
{
    if (picture->channelCount >= REVIEW_MAX_CHANNELS)
        return -1;
    int index = picture->channelCount++;
    ReviewChannel *c = &picture->channels[index];
    *c = ReviewChannel{};
    c->channel = channel;
    TextCopy(c->name, name ? name : "");
    TextCopy(c->unit, unit ? unit : "");
    c->scale = scale;
    c->shift = shift;
    c->method = method;
    c->thresholdLevel = thresholdLevel;
    c->hysteresisLevel = hysteresisLevel;
    c->slopeCriterion = slopeCriterion;
    c->windowFirstMs = NAN;
    c->windowLastMs = NAN;
    c->traceStride = 1;
    c->markStride = 1;
    return index;
}

void ReviewSetEpochs(ReviewPicture *picture, const ReviewEpoch *epochs, int count)
{
    count = std::clamp(count, 0, REVIEW_MAX_EPOCHS);
    memcpy(picture->epochs, epochs, sizeof *epochs * (size_t)count);
    picture->epochCount = count;
}

// Grows *items (of *capacity entries of size bytes) to hold need entries.
static int Reserve(void **items, int32_t *capacity, int32_t need, size_t size)
{
    if (need <= *capacity)
        return 1;
    int32_t grown = std::max(need, *capacity < 64 ? 64 : *capacity * 2);
    void *more = realloc(*items, (size_t)grown * size);
    if (!more)
        return 0;
    *items = more;
    *capacity = grown;
    return 1;
}

static int16_t *TraceAt(const ReviewPicture *picture, const ReviewChannel *c, int trace)
{
    return c->traces + (size_t)trace * (size_t)picture->columns * 2;
}

// A new trace with every column empty (minimum above maximum).
static int NewTrace(const ReviewPicture *picture, ReviewChannel *c)
{
    size_t columnBytes = (size_t)picture->columns * 2 * sizeof(int16_t);
    if (c->traceCount >= c->traceCapacity) {
        int32_t grown = c->traceCapacity < 8 ? 8 : c->traceCapacity * 2;
        grown = std::min<int32_t>(grown, REVIEW_MAX_TRACES);
        void *more = realloc(c->traces, (size_t)grown * columnBytes);
        if (!more)
            return -1;
        c->traces = (int16_t *)more;
        c->traceCapacity = grown;
    }
    int16_t *t = TraceAt(picture, c, c->traceCount);
    for (int col = 0; col < picture->columns; ++col) {
        t[2 * col] = INT16_MAX;
        t[2 * col + 1] = INT16_MIN;
    }
    return c->traceCount++;
}

// Keeps every other trace (those of every 2 x traceStride-th sweep), so that
// the traces stay spread over the whole recording in a bounded memory.
static void HalveTraces(const ReviewPicture *picture, ReviewChannel *c)
{
    size_t columnValues = (size_t)picture->columns * 2;
    for (int t = 0; 2 * t < c->traceCount; ++t)
        memmove(TraceAt(picture, c, t), TraceAt(picture, c, 2 * t), columnValues * sizeof(int16_t));
    c->traceCount = (c->traceCount + 1) / 2;
    c->traceStride *= 2;
    for (int r = 0; r < c->rowCount; ++r)
        c->rows[r].trace = r % c->traceStride == 0 ? r / c->traceStride : -1;
}

static ReviewColumns AxisOf(const ReviewPicture *picture)
{
    return ReviewColumns{picture->columns, picture->spanMs, picture->gapFree};
}

static int ColumnOf(const ReviewColumns *axis, double timeMs)
{
    double at = timeMs / axis->spanMs * axis->columns;
    if (!(at >= 0))
        return 0;
    return at >= axis->columns ? axis->columns - 1 : (int)at;
}

// The minimum and the maximum of raw[first, end) folded into *lo and *hi: a
// loop the compiler turns into vector instructions.
static void FoldRangeNarrow(const int16_t *raw, int32_t first, int32_t end, int16_t *lo, int16_t *hi)
{
    int16_t l = *lo, h = *hi;
    for (int32_t i = first; i < end; ++i) {
        l = std::min(l, raw[i]);
        h = std::max(h, raw[i]);
    }
    *lo = l;
    *hi = h;
}

// The same loop in 256-bit vectors, for processors that have them: a
// gap-free recording's columns each fold hundreds of thousands of samples,
// which otherwise cost more than searching them.
__attribute__((target("avx2"))) static void FoldRangeWide(const int16_t *raw, int32_t first, int32_t end,
                                                          int16_t *lo, int16_t *hi)
{
    int16_t l = *lo, h = *hi;
    for (int32_t i = first; i < end; ++i) {
        l = std::min(l, raw[i]);
        h = std::max(h, raw[i]);
    }
    *lo = l;
    *hi = h;
}

static void FoldRange(const int16_t *raw, int32_t first, int32_t end, int16_t *lo, int16_t *hi)
{
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide && end - first >= 256)
        FoldRangeWide(raw, first, end, lo, hi);
    else
        FoldRangeNarrow(raw, first, end, lo, hi);
}

// Folds the samples into the columns of minmax. The times rise through the
// sweep, so a column's last sample is found by bisection, and only the
// samples themselves are read one by one.
static void FoldSamples(const ReviewColumns *axis, const ReviewSweepInput *s, int16_t *minmax)
{
    double offset = axis->gapFree ? s->startMs : 0.0;
    double perColumn = axis->spanMs / axis->columns;
    const double *times = s->times;
    for (int32_t i = 0; i < s->count;) {
        int col = ColumnOf(axis, offset + times[i]);
        double end = col + 1 < axis->columns ? (col + 1) * perColumn - offset : INFINITY;
        // The column takes sample i and every later one before end.
        int32_t next = (int32_t)(std::lower_bound(times + i + 1, times + s->count, end) - times);
        FoldRange(s->raw, i, next, &minmax[2 * col], &minmax[2 * col + 1]);
        i = next;
    }
}

void ReviewReduceSamples(const ReviewColumns *axis, const ReviewSweepInput *s, int16_t *minmax, int32_t *first,
                         int32_t *last)
{
    *first = 0;
    *last = -1;
    if (!s->raw || !s->times || s->count < 1)
        return;
    double offset = axis->gapFree ? s->startMs : 0.0;
    *first = ColumnOf(axis, offset + s->times[0]);
    *last = ColumnOf(axis, offset + s->times[s->count - 1]);
    for (int col = *first; col <= *last; ++col) {
        minmax[2 * col] = INT16_MAX;
        minmax[2 * col + 1] = INT16_MIN;
    }
    FoldSamples(axis, s, minmax);
}

// Folds columns first to last of a sweep reduced elsewhere into the trace.
static void FoldReduced(int16_t *trace, const int16_t *reduced, int32_t first, int32_t last)
{
    for (int32_t col = first; col <= last; ++col) {
        trace[2 * col] = std::min(trace[2 * col], reduced[2 * col]);
        trace[2 * col + 1] = std::max(trace[2 * col + 1], reduced[2 * col + 1]);
    }
}

int ReviewRowGetsTrace(int gapFree, int32_t row)
{
    if (gapFree)
        return 1;
    // The traces are halved each time REVIEW_MAX_TRACES are kept (HalveTraces),
    // which happens at rows 128, 256, 512, ...: rows from MAX x stride on
    // keep every 2 x stride-th one.
    int64_t stride = 1;
    while (row >= REVIEW_MAX_TRACES * stride)
        stride *= 2;
    return row % stride == 0;
}

// Keeps the marks of every other sweep that has them, as the traces are halved,
// so that the marks kept stay spread over the recording.
static void HalveMarks(ReviewChannel *c)
{
    c->markStride *= 2;
    int kept = 0;
    for (int m = 0; m < c->markCount; ++m)
        if (c->marks[m].row % c->markStride == 0)
            c->marks[kept++] = c->marks[m];
    c->marksLeftOut += c->markCount - kept;
    c->markCount = kept;
}

static void AddMark(ReviewChannel *c, float timeMs, float value, int32_t row, int32_t reason)
{
    // A gap-free recording is one row: its first marks are kept.
    if (c->markCount >= REVIEW_MAX_MARKS && c->rowCount > 1 && c->markStride < c->rowCount)
        HalveMarks(c);
    if (row % c->markStride != 0 || c->markCount >= REVIEW_MAX_MARKS ||
        !Reserve((void **)&c->marks, &c->markCapacity, c->markCount + 1, sizeof *c->marks)) {
        c->marksLeftOut++;
        return;
    }
    c->marks[c->markCount++] = ReviewMark{timeMs, value, row, reason};
}

// 1 when AddMark would leave out every mark of the row and change nothing
// else (the marks kept are not halved for it): a long recording's sweeps
// then count theirs at once, not one call a mark.
static int RowLeavesOutItsMarks(const ReviewChannel *c, int32_t row)
{
    if (c->markCount < REVIEW_MAX_MARKS)
        return row % c->markStride != 0;
    return !(c->rowCount > 1 && c->markStride < c->rowCount);
}

int ReviewAddSweep(ReviewPicture *picture, int index, const ReviewSweepInput *s)
{
    if (index < 0 || index >= picture->channelCount)
        return 0;
    ReviewChannel *c = &picture->channels[index];
    int32_t rowIndex = c->rowCount;
    if (!Reserve((void **)&c->rows, &c->rowCapacity, rowIndex + 1, sizeof *c->rows)) {
        picture->outOfMemory = 1;
        return 0;
    }
    c->rowCount++;
    ReviewRow *row = &c->rows[rowIndex];
    // A gap-free recording's counting window starts at the onset of each frame.
    float offset = picture->gapFree ? (float)s->startMs : 0.0f;
    float windowLast = std::isfinite(s->windowLastMs) || !s->times || s->count < 1 ? s->windowLastMs
                                                                                    : (float)s->times[s->count - 1];
    *row = ReviewRow{s->sweep, s->stimulusLevel, s->spikeCount, s->rejectedCount, -1,
                     offset + s->windowFirstMs, offset + windowLast, s->unread != 0};
    if (rowIndex == 0) {
        c->windowFirstMs = s->windowFirstMs;
        c->windowLastMs = s->windowLastMs;
    }
    // A gap-free recording's frames all go into its one trace; of other
    // recordings every traceStride-th sweep keeps its trace.
    if (picture->gapFree && c->traceCount > 0) {
        row->trace = 0;
    } else if (picture->gapFree || rowIndex % c->traceStride == 0) {
        if (c->traceCount >= REVIEW_MAX_TRACES)
            HalveTraces(picture, c);
        if (rowIndex % c->traceStride == 0) {
            row->trace = NewTrace(picture, c);
            if (row->trace < 0)
                picture->outOfMemory = 1;
        }
    }
    ReviewColumns axis = AxisOf(picture);
    if (row->trace >= 0 && s->raw && s->times)
        FoldSamples(&axis, s, TraceAt(picture, c, row->trace));
    else if (row->trace >= 0 && s->reduced)
        FoldReduced(TraceAt(picture, c, row->trace), s->reduced, std::max(s->reducedFirst, 0),
                    std::min(s->reducedLast, picture->columns - 1));
    int keepsMarks = !RowLeavesOutItsMarks(c, rowIndex);
    for (int32_t i = 0; keepsMarks && i < s->spikeCount; ++i)
        AddMark(c, offset + (float)(s->latencies[i] + s->latencyOriginMs), s->amplitudes[i], rowIndex,
                -1);
    for (int32_t i = 0; i < s->rejectedCount; ++i) {
        const ReviewCandidate *r = &s->rejected[i];
        if (keepsMarks)
            AddMark(c, offset + r->timeMs, r->value, rowIndex, r->reason);
        if (!s->rejectedByReason && r->reason >= 0 && r->reason < REVIEW_REASONS)
            c->rejected[r->reason]++;
    }
    if (!keepsMarks)
        c->marksLeftOut += s->spikeCount + s->rejectedCount;
    int64_t rejected = s->rejectedByReason ? 0 : s->rejectedCount;
    for (int r = 0; s->rejectedByReason && r < REVIEW_REASONS; ++r) {
        c->rejected[r] += s->rejectedByReason[r];
        rejected += s->rejectedByReason[r];
    }
    row->rejected = (int32_t)rejected;
    c->counted += s->spikeCount;
    return 1;
}

void ReviewFree(ReviewPicture *picture)
{
    for (int k = 0; k < picture->channelCount; ++k) {
        ReviewChannel *c = &picture->channels[k];
        free(c->rows);
        free(c->traces);
        free(c->marks);
    }
    *picture = ReviewPicture{};
}

int64_t ReviewCounted(const ReviewPicture *picture)
{
    int64_t n = 0;
    for (int k = 0; k < picture->channelCount; ++k)
        n += picture->channels[k].counted;
    return n;
}

int64_t ReviewRejected(const ReviewPicture *picture, int32_t reason)
{
    int64_t n = 0;
    for (int k = 0; k < picture->channelCount; ++k)
        if (reason >= 0 && reason < REVIEW_REASONS)
            n += picture->channels[k].rejected[reason];
    return n;
}

// ---- layout -------------------------------------------------------------------

namespace {

constexpr int MARGIN_LEFT = 190;   // room for the rows' texts and the Y labels
constexpr int MARGIN_RIGHT = 24;
constexpr int HEADER_HEIGHT = 78;
constexpr int TITLE_HEIGHT = 26;
constexpr int AXIS_HEIGHT = 40;
constexpr int LEGEND_HEIGHT = 24;
constexpr int ROWS_GAP = 10;
constexpr int BLOCK_GAP = 24;
constexpr int ROW_TEXT_MIN = 12;   // rows at least this high carry their texts
constexpr int ROWS_MAX_HEIGHT = 800;
constexpr int FONT_HEIGHT = 14;

struct Block {
    int top, traceTop, traceBottom, legendTop, rowsTop, rowHeight, rows, bottom;
};

int RowsDrawn(const ReviewPicture *picture, const ReviewChannel *c)
{
    if (picture->gapFree)
        return 0;
    return std::min(c->rowCount, REVIEW_MAX_ROWS);
}

int RowHeight(int rows)
{
    if (rows <= 0)
        return 0;
    return std::clamp(ROWS_MAX_HEIGHT / rows, 3, 18);
}

Block BlockAt(const ReviewPicture *picture, const ReviewChannel *c, int top)
{
    Block b;
    b.top = top;
    b.traceTop = top + TITLE_HEIGHT;
    b.traceBottom = b.traceTop + picture->traceHeight;
    b.legendTop = b.traceBottom + AXIS_HEIGHT;
    b.rows = RowsDrawn(picture, c);
    b.rowHeight = RowHeight(b.rows);
    b.rowsTop = b.legendTop + LEGEND_HEIGHT + (b.rows ? ROWS_GAP : 0);
    b.bottom = b.rowsTop + b.rows * b.rowHeight + BLOCK_GAP;
    return b;
}

} // namespace

void ReviewPictureSize(const ReviewPicture *picture, int *width, int *height)
{
    *width = MARGIN_LEFT + picture->columns + MARGIN_RIGHT;
    int top = HEADER_HEIGHT;
    for (int k = 0; k < picture->channelCount; ++k)
        top = BlockAt(picture, &picture->channels[k], top).bottom;
    *height = top;
}

// ---- drawing ------------------------------------------------------------------

namespace {

// The canvas with the tools of the moment; every tool it made is deleted at the end.
struct Painter {
    PfCanvas canvas;
    PfTool ownPen, ownBrush, ownFont;
    PfTool pen, brush, font;
    // What the pen and the brush of the moment are, so that thousands of
    // marks drawn alike make no tool each: the tools are shared by every
    // thread that draws, and making them took most of a picture's marks.
    int penStyle, penWidth;
    PfColor penColor;
    int brushHollow;
    PfColor brushColor;
    // The columns a part of the image paints on: marks wholly outside them
    // are not drawn there at all.
    int cullLeft, cullRight;
};

// How far a mark's pixels reach from its point, its pen's width included.
constexpr int MARK_REACH = 8;

int MarkOutside(const Painter *p, int x) { return x + MARK_REACH < p->cullLeft || x - MARK_REACH > p->cullRight; }

void UsePen(Painter *p, int style, int width, PfColor color)
{
    if (p->pen && style == p->penStyle && width == p->penWidth && color == p->penColor)
        return;
    PfTool pen = PfCreatePen(style, width, color);
    PfSelectTool(p->canvas, pen);
    if (p->pen)
        PfDeleteTool(p->pen);
    p->pen = pen;
    p->penStyle = style;
    p->penWidth = width;
    p->penColor = color;
}

void UseBrush(Painter *p, int hollow, PfColor color)
{
    if (p->brush && hollow == p->brushHollow && (hollow || color == p->brushColor))
        return;
    PfTool brush = hollow ? PfCreateHollowBrush() : PfCreateSolidBrush(color);
    PfSelectTool(p->canvas, brush);
    if (p->brush)
        PfDeleteTool(p->brush);
    p->brush = brush;
    p->brushHollow = hollow;
    p->brushColor = color;
}

void UseSolidBrush(Painter *p, PfColor color) { UseBrush(p, 0, color); }
void UseHollowBrush(Painter *p) { UseBrush(p, 1, 0); }

void UseFont(Painter *p, int height, int weight)
{
    PfFontRequest request = {};
    request.height = height;
    request.weight = weight;
    TextCopy(request.face, "ARIAL");
    PfTool font = PfCreateFontTool(&request);
    PfSelectTool(p->canvas, font);
    if (p->font)
        PfDeleteTool(p->font);
    p->font = font;
}

void StartPainting(Painter *p, PfCanvas canvas)
{
    *p = Painter{};
    p->canvas = canvas;
    p->cullLeft = INT_MIN;
    p->cullRight = INT_MAX;
    PfTool pen = PfCreatePen(PF_PEN_SOLID, 1, 0);
    p->ownPen = PfSelectTool(canvas, pen);
    p->pen = pen;
    p->penStyle = PF_PEN_SOLID;
    p->penWidth = 1;
    p->penColor = 0;
    PfTool brush = PfCreateSolidBrush(PfRgb(255, 255, 255));
    p->ownBrush = PfSelectTool(canvas, brush);
    p->brush = brush;
    p->brushColor = PfRgb(255, 255, 255);
    PfFontRequest request = {};
    request.height = FONT_HEIGHT;
    TextCopy(request.face, "ARIAL");
    PfTool font = PfCreateFontTool(&request);
    p->ownFont = PfSelectTool(canvas, font);
    p->font = font;
    // Texts stand on white cells, so that a label over a trace stays readable.
    PfSetBackColor(canvas, PfRgb(255, 255, 255));
}

void EndPainting(Painter *p)
{
    PfSelectTool(p->canvas, p->ownPen);
    PfSelectTool(p->canvas, p->ownBrush);
    PfSelectTool(p->canvas, p->ownFont);
    PfDeleteTool(p->pen);
    PfDeleteTool(p->brush);
    PfDeleteTool(p->font);
}

void Text(Painter *p, int x, int y, int align, PfColor color, const char *text)
{
    PfSetTextAlign(p->canvas, align);
    PfSetTextColor(p->canvas, color);
    PfTextOut(p->canvas, x, y, text);
}

void FillRect(Painter *p, int left, int top, int right, int bottom, PfColor color)
{
    UsePen(p, PF_PEN_NONE, 0, color);
    UseSolidBrush(p, color);
    PfRectangle(p->canvas, left, top, right + 1, bottom + 1);
}

void Line(Painter *p, int x0, int y0, int x1, int y1)
{
    PfMoveTo(p->canvas, x0, y0);
    PfLineTo(p->canvas, x1, y1);
}

// A step of 1, 2 or 5 times a power of ten giving about ticks ticks over span.
double NiceStep(double span, int ticks)
{
    if (!(span > 0) || !std::isfinite(span))
        return 1.0;
    double raw = span / ticks;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    double f = raw / power;
    return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * power;
}

void FormatValue(char *text, size_t cap, double value, double step)
{
    int decimals = step >= 1 ? 0 : std::min(6, (int)std::ceil(-std::log10(step) - 1e-9));
    TextFormat(text, cap, "%.*f", decimals, std::fabs(value) < step * 1e-6 ? 0.0 : value);
}

// Blue for the lowest stimulus level, through violet, to red for the highest.
PfColor LevelColor(float level, float lowest, float highest)
{
    float f = highest > lowest ? (level - lowest) / (highest - lowest) : 0.0f;
    f = std::clamp(f, 0.0f, 1.0f);
    return PfRgb((int)(30 + 200 * f), 40, (int)(220 - 190 * f));
}

// World to device inside one trace panel.
struct Frame {
    int left, top, right, bottom;
    double xMin, xMax, yMin, yMax;
    int X(double x) const
    {
        return left + (int)std::lround((x - xMin) / (xMax - xMin) * (right - left));
    }
    int Y(double y) const
    {
        double at = bottom - (y - yMin) / (yMax - yMin) * (bottom - top);
        return (int)std::lround(std::clamp(at, (double)top - 4, (double)bottom + 4));
    }
};

// Seconds for a gap-free recording longer than ten seconds, else ms.
int AxisInSeconds(const ReviewPicture *picture) { return picture->gapFree && picture->spanMs > 10000; }

void ValueRange(const ReviewPicture *picture, const ReviewChannel *c, double *lo, double *hi)
{
    int16_t rawLo = INT16_MAX, rawHi = INT16_MIN;
    for (int t = 0; t < c->traceCount; ++t) {
        const int16_t *trace = TraceAt(picture, c, t);
        for (int col = 0; col < picture->columns; ++col) {
            if (trace[2 * col] > trace[2 * col + 1])
                continue;
            rawLo = std::min(rawLo, trace[2 * col]);
            rawHi = std::max(rawHi, trace[2 * col + 1]);
        }
    }
    double a = rawLo <= rawHi ? rawLo * (double)c->scale + c->shift : 0.0;
    double b = rawLo <= rawHi ? rawHi * (double)c->scale + c->shift : 1.0;
    if (c->method != 'R') {
        a = std::min({a, (double)c->thresholdLevel, (double)c->hysteresisLevel});
        b = std::max({b, (double)c->thresholdLevel, (double)c->hysteresisLevel});
    }
    if (a > b)
        std::swap(a, b);
    double pad = b > a ? (b - a) * 0.04 : 1.0;
    *lo = a - pad;
    *hi = b + pad;
}

// The epochs' bars and letters take the panel's top rows: the value range
// grows upwards so that no trace or mark is drawn under them.
constexpr int EPOCH_STRIP = 6 + FONT_HEIGHT + 2;
void KeepTheEpochStripClear(const ReviewPicture *picture, Frame *f)
{
    int height = f->bottom - f->top;
    if (picture->gapFree || picture->epochCount == 0 || height <= 2 * EPOCH_STRIP)
        return;
    f->yMax = f->yMin + (f->yMax - f->yMin) * height / (height - EPOCH_STRIP);
}

void DrawAxes(Painter *p, const ReviewPicture *picture, const ReviewChannel *c, const Frame &f)
{
    PfColor black = 0, grey = PfRgb(225, 225, 225);
    char text[64];
    double yStep = NiceStep(f.yMax - f.yMin, 6);
    for (double y = std::ceil(f.yMin / yStep) * yStep; y <= f.yMax; y += yStep) {
        UsePen(p, PF_PEN_SOLID, 1, grey);
        Line(p, f.left, f.Y(y), f.right, f.Y(y));
        FormatValue(text, sizeof text, y, yStep);
        Text(p, f.left - 6, f.Y(y) - FONT_HEIGHT / 2, PF_ALIGN_RIGHT | PF_ALIGN_TOP, black, text);
    }
    int seconds = AxisInSeconds(picture);
    double unit = seconds ? 1000.0 : 1.0;
    double xStep = NiceStep((f.xMax - f.xMin) / unit, 10) * unit;
    for (double x = 0; x <= f.xMax + xStep * 1e-6; x += xStep) {
        UsePen(p, PF_PEN_SOLID, 1, black);
        Line(p, f.X(x), f.bottom, f.X(x), f.bottom + 5);
        FormatValue(text, sizeof text, x / unit, xStep / unit);
        Text(p, f.X(x), f.bottom + 6, PF_ALIGN_CENTER | PF_ALIGN_TOP, black, text);
    }
    Text(p, f.right, f.bottom + 22, PF_ALIGN_RIGHT | PF_ALIGN_TOP, black, seconds ? "time (s)" : "time (ms)");
    Text(p, 8, (f.top + f.bottom) / 2 - FONT_HEIGHT / 2, PF_ALIGN_LEFT | PF_ALIGN_TOP, black, c->unit);
    UsePen(p, PF_PEN_SOLID, 1, black);
    UseHollowBrush(p);
    PfRectangle(p->canvas, f.left, f.top, f.right + 1, f.bottom + 1);
}

constexpr PfColor WINDOW_SHADE = PfRgb(238, 244, 226);

// The counting window of each frame, from its onset to its end; windows
// that meet on the screen are shaded as one.
void ShadeFrameWindows(Painter *p, const ReviewChannel *c, const Frame &f)
{
    int open = 0, x0 = 0, x1 = 0;
    for (int r = 0; r < c->rowCount; ++r) {
        const ReviewRow *row = &c->rows[r];
        if (!std::isfinite(row->windowFirstMs) || !std::isfinite(row->windowLastMs) ||
            row->windowLastMs < row->windowFirstMs)
            continue;
        int a = f.X(std::clamp<double>(row->windowFirstMs, 0, f.xMax));
        int b = f.X(std::clamp<double>(row->windowLastMs, 0, f.xMax));
        if (b < a)
            continue;
        if (open && a <= x1 + 1) {
            x1 = std::max(x1, b);
            continue;
        }
        if (open)
            FillRect(p, x0, f.top + 1, x1, f.bottom - 1, WINDOW_SHADE);
        open = 1;
        x0 = a;
        x1 = b;
    }
    if (open)
        FillRect(p, x0, f.top + 1, x1, f.bottom - 1, WINDOW_SHADE);
}

void DrawWindowAndEpochs(Painter *p, const ReviewPicture *picture, const ReviewChannel *c, const Frame &f)
{
    if (picture->gapFree) {
        ShadeFrameWindows(p, c, f);
        return;
    }
    // Only what of the window lies on the time axis: an onset past the end of
    // the sweeps shades nothing.
    double first = std::max<double>(c->windowFirstMs, f.xMin);
    double last = std::min<double>(std::isfinite(c->windowLastMs) ? c->windowLastMs : f.xMax, f.xMax);
    if (std::isfinite(c->windowFirstMs) && first < last)
        FillRect(p, f.X(first), f.top + 1, f.X(last), f.bottom - 1, WINDOW_SHADE);
    for (int e = 0; e < picture->epochCount; ++e) {
        const ReviewEpoch *epoch = &picture->epochs[e];
        int x0 = f.X(epoch->firstMs), x1 = f.X(epoch->lastMs);
        FillRect(p, x0, f.top + 1, std::max(x0, x1), f.top + 5, e % 2 ? PfRgb(150, 150, 150) : PfRgb(90, 90, 90));
        char letter[2] = {epoch->letter, '\0'};
        Text(p, (x0 + x1) / 2, f.top + 6, PF_ALIGN_CENTER | PF_ALIGN_TOP, PfRgb(90, 90, 90), letter);
    }
}

void LevelRange(const ReviewChannel *c, float *lowest, float *highest)
{
    *lowest = 0;
    *highest = 0;
    for (int r = 0; r < c->rowCount; ++r) {
        float level = c->rows[r].stimulusLevel;
        if (r == 0 || level < *lowest)
            *lowest = level;
        if (r == 0 || level > *highest)
            *highest = level;
    }
}

// The line through a trace's columns as one vertical run of pixels in each:
// from where the line came in over the column's whole range. The line leaves
// a column at the end of its range farther from where it came in (over the
// nearer end first), so that it runs on from there into the next column. Every
// run stands on the pixel grid, so the line is drawn crisp and never aslant;
// a column without samples (samples wider apart than the columns) is passed
// over, the line running on to the next one. Returns the runs, at most one
// per column.
int TraceRuns(const int16_t *trace, int columns, const ReviewChannel *c, const Frame &f, PfRun *runs)
{
    int n = 0, in = 0;
    for (int col = 0; col < columns; ++col) {
        if (trace[2 * col] > trace[2 * col + 1])
            continue;
        int bottom = f.Y(trace[2 * col] * (double)c->scale + c->shift);
        int top = f.Y(trace[2 * col + 1] * (double)c->scale + c->shift);
        if (n == 0)
            in = bottom;
        runs[n++] = PfRun{f.left + col, std::min(in, top), std::max(in, bottom) + 1};
        if (in > top && in < bottom)
            in = in - top < bottom - in ? bottom : top;
        else
            in = in <= top ? bottom : top;
    }
    return n;
}

void DrawTraces(Painter *p, const ReviewPicture *picture, const ReviewChannel *c, const Frame &f)
{
    float lowest, highest;
    LevelRange(c, &lowest, &highest);
    PfRun *runs = (PfRun *)malloc(sizeof(PfRun) * (size_t)picture->columns);
    if (!runs)
        return;
    // The strokes stand on the pixel grid: smoothing their edges would only
    // cost time (most of the picture's drawing, with many sweeps overlaid).
    int smooth = PfSetSmoothEdges(p->canvas, 0);
    for (int r = 0; r < c->rowCount; ++r) {
        const ReviewRow *row = &c->rows[r];
        if (row->trace < 0 || (picture->gapFree && r > 0))
            continue;
        UsePen(p, PF_PEN_SOLID, 1,
                   picture->gapFree ? PfRgb(30, 40, 200) : LevelColor(row->stimulusLevel, lowest, highest));
        const int16_t *trace = TraceAt(picture, c, row->trace);
        int n = TraceRuns(trace, picture->columns, c, f, runs);
        PfDrawRuns(p->canvas, runs, n);
    }
    PfSetSmoothEdges(p->canvas, smooth);
    free(runs);
}

void DrawLevels(Painter *p, const ReviewChannel *c, const Frame &f)
{
    char text[80];
    if (c->method == 'R') {
        // A slope, not a level: it is said, not drawn.
        TextFormat(text, sizeof text, "slope criterion %.4g %s/ms (RMS noise x factor)", c->slopeCriterion,
                   c->unit);
        Text(p, f.left + 8, f.top + 20, PF_ALIGN_LEFT | PF_ALIGN_TOP, PfRgb(220, 0, 0), text);
        return;
    }
    int thresholdY = f.Y(c->thresholdLevel), hysteresisY = f.Y(c->hysteresisLevel);
    // Each label on the outer side of its line (the threshold's above, the
    // hysteresis level's below), unless that would run over the panel's
    // edge: then on the inner side, and on the left when the two lines lie
    // too close for both labels on the right.
    int close = std::abs(hysteresisY - thresholdY) < FONT_HEIGHT + 4;
    int thresholdAbove = thresholdY - 2 - FONT_HEIGHT > f.top;
    int hysteresisBelow = hysteresisY + 2 + FONT_HEIGHT < f.bottom;
    UsePen(p, PF_PEN_DASH, 1, PfRgb(220, 0, 0));
    Line(p, f.left, thresholdY, f.right, thresholdY);
    TextFormat(text, sizeof text, "threshold %g %s", c->thresholdLevel, c->unit);
    int thresholdLeft = !thresholdAbove && close;
    Text(p, thresholdLeft ? f.left + 4 : f.right - 4, thresholdAbove ? thresholdY - 2 : thresholdY + 2,
         (thresholdLeft ? PF_ALIGN_LEFT : PF_ALIGN_RIGHT) | (thresholdAbove ? PF_ALIGN_BOTTOM : PF_ALIGN_TOP),
         PfRgb(220, 0, 0), text);
    UsePen(p, PF_PEN_DOT, 1, PfRgb(0, 140, 0));
    Line(p, f.left, hysteresisY, f.right, hysteresisY);
    TextFormat(text, sizeof text, "hysteresis %g %s", c->hysteresisLevel, c->unit);
    int hysteresisLeft = !hysteresisBelow && close && !thresholdLeft;
    Text(p, hysteresisLeft ? f.left + 4 : f.right - 4, hysteresisBelow ? hysteresisY + 2 : hysteresisY - 2,
         (hysteresisLeft ? PF_ALIGN_LEFT : PF_ALIGN_RIGHT) | (hysteresisBelow ? PF_ALIGN_TOP : PF_ALIGN_BOTTOM),
         PfRgb(0, 140, 0), text);
}

void DrawCross(Painter *p, int x, int y, int r)
{
    Line(p, x - r, y - r, x + r + 1, y + r + 1);
    Line(p, x - r, y + r, x + r + 1, y - r - 1);
}

void DrawMarks(Painter *p, const ReviewChannel *c, const Frame &f)
{
    for (int pass = 0; pass < 2; ++pass) {
        // Rejected candidates first, so that a counted spike stays on top.
        for (int m = 0; m < c->markCount; ++m) {
            const ReviewMark *mark = &c->marks[m];
            if ((mark->reason < 0) != (pass == 1))
                continue;
            int x = f.X(mark->timeMs), y = f.Y(mark->value);
            if (MarkOutside(p, x))
                continue;
            if (mark->reason < 0) {
                UsePen(p, PF_PEN_SOLID, 1, 0);
                UseSolidBrush(p, PfRgb(255, 230, 0));
                PfEllipse(p->canvas, x - 3, y - 3, x + 4, y + 4);
            } else {
                UsePen(p, PF_PEN_SOLID, 2, ReviewReasonColor(mark->reason));
                DrawCross(p, x, y, 4);
            }
        }
    }
}

void DrawLegend(Painter *p, const ReviewChannel *c, int left, int top)
{
    char text[160];
    int x = left;
    UsePen(p, PF_PEN_SOLID, 1, 0);
    UseSolidBrush(p, PfRgb(255, 230, 0));
    PfEllipse(p->canvas, x, top + 4, x + 7, top + 11);
    TextFormat(text, sizeof text, "counted %lld", (long long)c->counted);
    Text(p, x + 12, top, PF_ALIGN_LEFT | PF_ALIGN_TOP, 0, text);
    x += 130;
    for (int r = 0; r < REVIEW_REASONS; ++r) {
        if (c->rejected[r] == 0)
            continue;
        UsePen(p, PF_PEN_SOLID, 2, ReviewReasonColor(r));
        DrawCross(p, x + 4, top + 7, 4);
        TextFormat(text, sizeof text, "%lld %s", (long long)c->rejected[r], ShortReasonText(r));
        Text(p, x + 14, top, PF_ALIGN_LEFT | PF_ALIGN_TOP, ReviewReasonColor(r), text);
        int width = 0, height = 0;
        PfTextExtent(p->canvas, text, &width, &height);
        x += 30 + width;
    }
}

// The row of sweep r among rows rows drawn for count sweeps.
int RowOf(int r, int count, int rows) { return count <= rows ? r : (int)((int64_t)r * rows / count); }

void DrawRows(Painter *p, const ReviewChannel *c, const Block &b, const Frame &f)
{
    float lowest, highest;
    LevelRange(c, &lowest, &highest);
    char text[96];
    int labelEvery = b.rowHeight >= ROW_TEXT_MIN ? 1 : (ROW_TEXT_MIN + b.rowHeight - 1) / b.rowHeight;
    Text(p, 8, b.rowsTop - ROWS_GAP - 2, PF_ALIGN_LEFT | PF_ALIGN_BOTTOM, 0,
         c->rowCount > b.rows || labelEvery > 1 ? "sweeps  level  count" : "sweep  level  count");
    for (int at = 0; at < b.rows; at += 2) {
        int y = b.rowsTop + at * b.rowHeight;
        FillRect(p, f.left, y, f.right, y + b.rowHeight - 1, PfRgb(246, 246, 246));
    }
    // A text stands at every labelEvery-th row and speaks for the sweeps of
    // the rows down to the next one: their first and last sweep, the first's
    // level and their count, so that the counts shown add up to the channel's.
    for (int r = 0; r < c->rowCount;) {
        int group = RowOf(r, c->rowCount, b.rows) / labelEvery;
        long long counted = 0;
        int read = 0, last = r;
        for (; last < c->rowCount && RowOf(last, c->rowCount, b.rows) / labelEvery == group; ++last) {
            counted += c->rows[last].counted;
            read += !c->rows[last].unread;
        }
        const ReviewRow *row = &c->rows[r];
        char sweeps[32], count[24];
        if (last - 1 > r)
            TextFormat(sweeps, sizeof sweeps, "%d-%d", row->sweep, c->rows[last - 1].sweep);
        else
            TextFormat(sweeps, sizeof sweeps, "%d", row->sweep);
        if (read > 0)
            TextFormat(count, sizeof count, "%lld", counted);
        else
            TextCopy(count, "not read");
        TextFormat(text, sizeof text, "%s  %g  %s", sweeps, row->stimulusLevel, count);
        int textY = b.rowsTop + group * labelEvery * b.rowHeight + b.rowHeight / 2 - FONT_HEIGHT / 2;
        Text(p, 8, textY, PF_ALIGN_LEFT | PF_ALIGN_TOP, LevelColor(row->stimulusLevel, lowest, highest), text);
        r = last;
    }
    int tick = std::max(1, b.rowHeight - 2);
    for (int m = 0; m < c->markCount; ++m) {
        const ReviewMark *mark = &c->marks[m];
        int y = b.rowsTop + RowOf(mark->row, c->rowCount, b.rows) * b.rowHeight + 1;
        int x = f.X(mark->timeMs);
        if (MarkOutside(p, x))
            continue;
        UsePen(p, PF_PEN_SOLID, mark->reason < 0 ? 1 : 2, mark->reason < 0 ? 0 : ReviewReasonColor(mark->reason));
        Line(p, x, y, x, y + tick);
    }
    UsePen(p, PF_PEN_SOLID, 1, PfRgb(160, 160, 160));
    UseHollowBrush(p);
    PfRectangle(p->canvas, f.left, b.rowsTop, f.right + 1, b.rowsTop + b.rows * b.rowHeight + 1);
}

// "st" for 1, 21, ..., "nd" for 2, 22, ..., "rd" for 3, 23, ..., else "th".
const char *OrdinalSuffix(int n)
{
    if (n % 100 >= 11 && n % 100 <= 13)
        return "th";
    switch (n % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
    }
}

void DrawChannel(Painter *p, const ReviewPicture *picture, const ReviewChannel *c, const Block &b)
{
    char text[200];
    UseFont(p, FONT_HEIGHT + 2, 700);
    TextFormat(text, sizeof text, "Channel %d  %s  (%s)  %d %s", c->channel, c->name, c->unit, c->rowCount,
               picture->gapFree ? (c->rowCount == 1 ? "frame" : "frames") : c->rowCount == 1 ? "sweep" : "sweeps");
    Text(p, 8, b.top, PF_ALIGN_LEFT | PF_ALIGN_TOP, 0, text);
    UseFont(p, FONT_HEIGHT, 0);
    Frame f = {MARGIN_LEFT, b.traceTop, MARGIN_LEFT + picture->columns, b.traceBottom, 0.0, picture->spanMs, 0, 1};
    ValueRange(picture, c, &f.yMin, &f.yMax);
    KeepTheEpochStripClear(picture, &f);
    DrawWindowAndEpochs(p, picture, c, f);
    DrawAxes(p, picture, c, f);
    DrawTraces(p, picture, c, f);
    DrawLevels(p, c, f);
    DrawMarks(p, c, f);
    DrawLegend(p, c, MARGIN_LEFT, b.legendTop);
    // What the picture leaves out of a long recording, said in one line.
    text[0] = '\0';
    if (c->traceStride > 1 && !picture->gapFree)
        TextFormat(text, sizeof text, "traces of every %d%s sweep", c->traceStride, OrdinalSuffix(c->traceStride));
    if (c->marksLeftOut > 0) {
        char marks[100];
        TextFormat(marks, sizeof marks, "%s%lld marks not drawn", text[0] ? ", " : "", (long long)c->marksLeftOut);
        TextAppend(text, marks);
    }
    if (text[0])
        Text(p, f.right, b.top, PF_ALIGN_RIGHT | PF_ALIGN_TOP, PfRgb(110, 110, 110), text);
    if (b.rows > 0)
        DrawRows(p, c, b, f);
}

void DrawHeader(Painter *p, const ReviewPicture *picture, int width)
{
    char text[400];
    UseFont(p, FONT_HEIGHT + 3, 700);
    Text(p, 8, 6, PF_ALIGN_LEFT | PF_ALIGN_TOP, 0, picture->dataFile);
    UseFont(p, FONT_HEIGHT, 0);
    Text(p, 8, 30, PF_ALIGN_LEFT | PF_ALIGN_TOP, PfRgb(60, 60, 60), picture->settings);
    int64_t rejected = 0;
    for (int r = 0; r < REVIEW_REASONS; ++r)
        rejected += ReviewRejected(picture, r);
    long long counted = (long long)ReviewCounted(picture);
    TextFormat(text, sizeof text, "%lld %s counted, %lld %s not counted", counted, counted == 1 ? "spike" : "spikes",
               (long long)rejected, rejected == 1 ? "candidate" : "candidates");
    const char *separator = ": ";
    for (int r = 0; r < REVIEW_REASONS; ++r) {
        int64_t n = ReviewRejected(picture, r);
        if (n == 0)
            continue;
        char part[100];
        TextFormat(part, sizeof part, "%s%lld %s", separator, (long long)n, ShortReasonText(r));
        TextAppend(text, part);
        separator = ", ";
    }
    Text(p, 8, 50, PF_ALIGN_LEFT | PF_ALIGN_TOP, 0, text);
    if (picture->outOfMemory)
        Text(p, width - 8, 6, PF_ALIGN_RIGHT | PF_ALIGN_TOP, PfRgb(200, 0, 0), "not every sweep could be kept");
}

// The white ground of the whole picture and the data file's header.
void DrawGroundAndHeader(Painter *p, const ReviewPicture *picture)
{
    int width, height;
    ReviewPictureSize(picture, &width, &height);
    FillRect(p, 0, 0, width, height, PfRgb(255, 255, 255));
    DrawHeader(p, picture, width);
}

} // namespace

void ReviewDraw(const ReviewPicture *picture, PfCanvas canvas)
{
    Painter p;
    StartPainting(&p, canvas);
    DrawGroundAndHeader(&p, picture);
    int top = HEADER_HEIGHT;
    for (int k = 0; k < picture->channelCount; ++k) {
        Block b = BlockAt(picture, &picture->channels[k], top);
        DrawChannel(&p, picture, &picture->channels[k], b);
        top = b.bottom;
    }
    EndPainting(&p);
}

// ---- image files ----------------------------------------------------------------

namespace {

// The channels of a raster picture, each drawn on its own band of the image:
// their marks, rows and texts are most of the picture's drawing, and the
// bands are drawn at once on the helpers the processors leave room for.
// Each channel's block of the image is drawn on its own, and the blocks
// of a picture of few channels in parts side by side, on the helpers the
// processors leave room for: the marks are most of the drawing, and a part
// draws only those that reach into its columns.
constexpr int MAX_PARTS = 4;

struct PartDrawing {
    const ReviewPicture *picture;
    int partsPerChannel;
    PfCanvas parts[REVIEW_MAX_CHANNELS * MAX_PARTS];
    int lefts[REVIEW_MAX_CHANNELS * MAX_PARTS], rights[REVIEW_MAX_CHANNELS * MAX_PARTS];
    int tops[REVIEW_MAX_CHANNELS];
};

// The image comes uncleared: each part lays its own white ground, on the
// thread that draws it, so that the image's memory is first touched there.
void DrawPart(PartDrawing *d, int i)
{
    int k = i / d->partsPerChannel;
    const ReviewChannel *c = &d->picture->channels[k];
    Block b = BlockAt(d->picture, c, d->tops[k]);
    PfImageClearRows(d->parts[i], b.top, b.bottom - b.top);
    Painter p;
    StartPainting(&p, d->parts[i]);
    p.cullLeft = d->lefts[i];
    p.cullRight = d->rights[i];
    DrawChannel(&p, d->picture, c, b);
    EndPainting(&p);
}

void DrawSharedPart(void *context, int, uint64_t item)
{
    DrawPart(static_cast<PartDrawing *>(context), (int)item - 1);
}

void NoSlots(void *, int) {}

// Draws the picture onto an image canvas as ReviewDraw does, the same pixels.
void DrawImage(const ReviewPicture *picture, PfCanvas image)
{
    int width, height;
    ReviewPictureSize(picture, &width, &height);
    PartDrawing d = {};
    d.picture = picture;
    d.partsPerChannel = std::clamp(MAX_PARTS / std::max(picture->channelCount, 1), 1, MAX_PARTS);
    int count = picture->channelCount * d.partsPerChannel;
    int top = HEADER_HEIGHT, parted = 1;
    for (int k = 0; k < picture->channelCount; ++k) {
        Block b = BlockAt(picture, &picture->channels[k], top);
        d.tops[k] = b.top;
        // The trace panel's columns shared out evenly; the first part takes
        // the margin on the left, the last the one on the right.
        for (int j = 0; j < d.partsPerChannel; ++j) {
            int i = k * d.partsPerChannel + j;
            d.lefts[i] = j == 0 ? 0 : MARGIN_LEFT + picture->columns * j / d.partsPerChannel;
            d.rights[i] = j == d.partsPerChannel - 1 ? width - 1
                                                     : MARGIN_LEFT + picture->columns * (j + 1) / d.partsPerChannel - 1;
            d.parts[i] = PfCanvasImagePart(image, d.lefts[i], b.top, d.rights[i] - d.lefts[i] + 1, b.bottom - b.top);
            parted = parted && d.parts[i];
        }
        top = b.bottom;
    }
    if (!parted) {
        for (PfCanvas part : d.parts)
            PfCanvasRelease(part);
        PfImageClearRows(image, 0, top);
        ReviewDraw(picture, image);
        return;
    }
    PfImageClearRows(image, 0, HEADER_HEIGHT);
    Painter p;
    StartPainting(&p, image);
    DrawHeader(&p, picture, width);
    EndPainting(&p);
    PfWorker *worker = count > 1 ? PfWorkerStart(2, NoSlots, &d, "queldo-draw") : nullptr;
    PfWorkerShare(worker, DrawSharedPart, (uint64_t)count, 1, PF_SHARE_AHEAD_MAX,
                  PfWorkerShareRoom(worker, std::min(count, PF_SHARE_TAKERS_MAX)));
    for (int i = 0; i < count; ++i)
        if (!PfWorkerTakeShared(worker, (uint64_t)i + 1))
            DrawPart(&d, i);
    PfWorkerStop(worker);
    for (int i = 0; i < count; ++i)
        PfCanvasRelease(d.parts[i]);
}

} // namespace

// The PDF writer writes a file of its own: a temporary file of this program,
// read back, so that the picture goes into place as the other formats do.
static int RenderPdf(const ReviewPicture *picture, int width, int height, unsigned char **bytes, size_t *size)
{
    char temp[PF_PATH_CAP];
    int err = 0;
    if (!PfCreateNamedTemp("queldo-review", temp, sizeof temp, &err))
        return 0;
    PfCanvas pdf = PfCanvasCreatePdf(temp, width, height, 250.0, 250.0 * height / width, picture->dataFile);
    int ok = 0;
    if (pdf) {
        ReviewDraw(picture, pdf);
        PfHandle h;
        int64_t length = 0;
        if (PfPdfFinish(pdf) && PfOpenRead(temp, &h, &err)) {
            ok = PfSize(h, &length, &err) && length > 0 && (*bytes = (unsigned char *)malloc((size_t)length)) &&
                 PfReadExact(h, *bytes, (size_t)length, &err);
            *size = ok ? (size_t)length : 0;
            PfClose(h, &err);
        }
    }
    PfRemove(temp, &err);
    if (!ok) {
        free(*bytes);
        *bytes = nullptr;
    }
    return ok;
}

int ReviewWriteImage(const ReviewPicture *picture, ReviewImageFormat format, const char *path)
{
    int width, height;
    ReviewPictureSize(picture, &width, &height);
    unsigned char *bytes = nullptr;
    size_t size = 0;
    if (format == REVIEW_IMAGE_PDF) {
        if (!RenderPdf(picture, width, height, &bytes, &size))
            return 0;
    } else if (format == REVIEW_IMAGE_SVG) {
        PfCanvas svg = PfCanvasCreateSvg(width, height, picture->dataFile);
        if (!svg)
            return 0;
        ReviewDraw(picture, svg);
        if (!PfSvgFinish(svg, &bytes, &size))
            return 0;
    } else {
        PfCanvas image = PfCanvasCreateImageUncleared(width, height);
        if (!image)
            return 0;
        DrawImage(picture, image);
        int encoded = PfImageEncodePng(image, &bytes, &size);
        PfCanvasRelease(image);
        if (!encoded)
            return 0;
    }
    int err = 0;
    int ok = PfReplaceFile(path, PF_REPLACE_NAME, bytes, size, &err);
    free(bytes);
    return ok;
}
