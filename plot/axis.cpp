/*
 * Turns a data range into a readable axis and draws it. PlotPanelLayout gives a panel its frame as
 * fractions of the surface. PlotScaleAxis reads that frame to choose the tick count, then the
 * step, limits, display factor and title; PlotDrawAxis puts the resulting limits into the style's
 * world-to-device mapping and draws from there. So the frame and the surface size must be set
 * before an axis is drawn, and the axis must be worked out before anything is placed in world
 * coordinates. PlotUnitPrefix serves the title by moving a power of 1000 into its unit.
 */
#include "plot/axis.h"

#include "paramdlg/format/format.h"
#include "plot/draw.h"
#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Fills a near-square grid row by row from the top left. The column count is the rounded square
// root of the panel count and the rows are rounded up: 5 panels give floor(2.24 + 0.5) = 2 columns
// and (5 + 2 - 1) / 2 = 3 rows, and panel 5 lands in row 2, column 0.
void PlotPanelLayout(int32_t panel, int32_t panelCount, int32_t curveCount, PlotStyle *style)
{
    int n = panelCount < 1 ? 1 : panelCount;
    // A panel number outside 1..n is clamped, so row and col stay inside the grid.
    int p = panel < 1 ? 1 : (panel > n ? n : panel);
    int rows, cols;
    if (n < 3) {
        rows = 1;
        cols = n;
    } else {
        cols = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n)) + 0.5f));
        rows = (n + cols - 1) / cols;
    }
    int row = (p - 1) / cols, col = (p - 1) % cols;
    auto fcols = static_cast<float>(cols), frows = static_cast<float>(rows);
    style->frameLeft = static_cast<float>(col) / fcols + 0.15f;
    style->frameRight = static_cast<float>(col + 1) / fcols - 0.02f;
    // Height fractions count upwards from the bottom edge, so row 0 gets the largest values. The
    // margins are fractions of the whole surface and do not shrink as panels are added.
    style->frameTop = static_cast<float>(rows - row) / frows - 0.07f;
    style->frameBottom = static_cast<float>(rows - row - 1) / frows + 0.1f +
                         static_cast<float>(curveCount / 3 + 1) * 0.04f;
}

// ---- scaling ------------------------------------------------------------------

// v to one significant digit, as the C library rounds it; *lead gets its digit.
static float OneDigit(float v, int *lead)
{
    // "%.0e" prints one digit and an exponent: 416.7 becomes "4e+02", the digit is 4, and reading
    // the text back gives 400.
    char text[32];
    snprintf(text, sizeof text, "%.0e", static_cast<double>(v));
    *lead = text[0] == '-' ? text[1] - '0' : text[0] - '0';
    return strtof(text, nullptr);
}

static int MaxTicks(float min, float max, char axis, const PlotStyle *style)
{
    // The tick count follows the frame's share of the surface: a width of 0.8 gives 0.8 * 16 =
    // 12.8, cut to 12.
    float extent = axis == 'X' ? (style->frameRight - style->frameLeft) * 16.0f
                               : (style->frameTop - style->frameBottom) * 12.0f;
    int n = static_cast<int>(extent);
    if (n < 1)
        n = 1;
    // With zero strictly inside the range, two steps are the least that leave room for a tick at
    // zero between the limits.
    if (max > 0 && min < 0 && n < 2)
        n = 2;
    return n;
}

// Tries tick counts from maxTicks downwards and takes the first whose rounded step starts with 1,
// 2 or 5. For a range of 5000 and 12 ticks, 5000 / 12 rounds to 400 and is refused; 5000 / 11 =
// 454.5 rounds to 500 and is taken. The range must be positive.
static float TickStep(float range, int maxTicks)
{
    // Each round widens the range by a tenth; a range within a factor of ten
    // always meets a 1, 2 or 5, so the bound is never reached in practice.
    for (int round = 0; round < 60; ++round, range *= 1.1f) {
        int n = maxTicks, lead = 0;
        for (; n >= 1; --n) {
            OneDigit(range / static_cast<float>(n), &lead);
            if (lead == 1 || lead == 2 || lead == 5)
                break;
        }
        // When more than three ticks fit, a count of 3 or less is refused as too coarse and the
        // range is widened for another round. When three or fewer fit, a count down to 1 will do.
        if (n > 3 || (maxTicks <= 3 && n >= 1)) {
            int unused;
            return OneDigit(range / static_cast<float>(n), &unused);
        }
    }
    return range;
}

// Replaces the title's unit so that it absorbs the display factor, or adds
// " / 10^exp" when it has none that can.
static void RewriteTitle(char *title, size_t cap, float scale, int exponent)
{
    char suffix[24];
    TextFormat(suffix, sizeof suffix, " / 10^%d", exponent);
    const char *open = strchr(title, '(');
    size_t length = strlen(title);
    // A title without a bracket just gets the suffix, unless it is exactly two characters long:
    // that is taken as a bare unit, such as "mV", and is rewritten from its first character.
    if (!open && length != 2) {
        TextAppend(title, cap, suffix);
        return;
    }
    size_t start = open ? static_cast<size_t>(open - title) + 1 : 0;
    const char *close = strchr(title + start, ')');
    size_t end = close ? static_cast<size_t>(close - title) : length;
    char unit[100];
    // The unit is copied out first because the title is cut at start and rebuilt in the same
    // buffer.
    TextCopy(unit, sizeof unit, title + start);
    unit[end - start < sizeof unit ? end - start : sizeof unit - 1] = '\0';
    // Shown values are data times scale, so the unit must grow by the inverse: a scale of 0.001
    // asks for a factor of 1000 and turns "(Hz)" into "(kHz)".
    const char *prefixed = PlotUnitPrefix(unit, 1.0f / scale);
    title[start] = '\0';
    if (prefixed[0]) {
        TextAppend(title, cap, prefixed);
        if (close)
            TextAppend(title, cap, ")");
    } else {
        TextAppend(title, cap, unit);
        if (close)
            TextAppend(title, cap, ")");
        TextAppend(title, cap, suffix);
    }
}

void PlotScaleAxis(float min, float max, char axis, const char *title, const PlotStyle *style,
                   PlotAxisScale *out)
{
    // A range that is not a number would never find a step.
    if (!std::isfinite(min) || !std::isfinite(max)) {
        min = 0;
        max = 0;
    }
    // An empty range is opened by a tenth either way: 5 becomes 4.5..5.5. For a negative value
    // this leaves max below min, which the swap that follows puts right.
    if (max == min) {
        if (min == 0) {
            min = -1;
            max = 1;
        } else {
            min *= 0.9f;
            max *= 1.1f;
        }
    }
    if (max < min) {
        float t = min;
        min = max;
        max = t;
    }
    out->maxTicks = MaxTicks(min, max, axis, style);
    out->step = TickStep(max - min, out->maxTicks);
    if (!style->exactLimits) {
        // The 0.04 lets data pass a tick slightly without gaining a whole step: with a step of
        // 500, a maximum of 5010 gives ceil(10.02 - 0.04) = 10 and the limit 5000, while 5030
        // gives 11 and 5500.
        min = std::floor(min / out->step + 0.04f) * out->step;
        max = std::ceil(max / out->step - 0.04f) * out->step;
    }
    out->min = min;
    out->max = max;

    float scale = 1;
    int exponent = 0;
    float range = max - min;
    // scale and exponent must move together, so that a shown value times 10^exponent is the data
    // value again.
    while (range * scale > 1000 && exponent < 60) {
        scale /= 1000;
        exponent += 3;
    }
    while (range * scale < 0.001f && exponent > -60) {
        scale *= 1000;
        exponent -= 3;
    }
    out->scale = scale;
    out->exponent = exponent;

    TextCopy(out->title, title ? title : "");
    // scale is either 1 or off by at least a factor of 1000, so this loose comparison is enough.
    if (scale > 1.1f || scale < 0.9f)
        RewriteTitle(out->title, sizeof out->title, scale, exponent);

    out->decimals = 0;
    float shown = out->step * scale;
    // Enough decimals to reach the step's first digit: 0.5 gives -floor(-0.3) = 1 and 0.02 gives
    // -floor(-1.7) = 2.
    if (shown < 1)
        out->decimals = -static_cast<int>(std::floor(std::log10(shown)));
}

void PlotTickLabel(float value, const PlotAxisScale *axis, char *text, size_t cap)
{
    // to_chars ignores the locale and writes no terminator, hence the byte held back for it.
    char digits[64];
    double shown = static_cast<double>(value) * static_cast<double>(axis->scale);
    shown = static_cast<double>(static_cast<float>(shown));
    auto result = std::to_chars(digits, digits + sizeof digits - 1, shown, std::chars_format::fixed,
                                axis->decimals);
    *result.ptr = '\0';
    // A sum of steps that lands a hair below zero is still zero.
    const char *shownText = digits;
    // "-0.0" loses its sign because only zeros and the point follow it; "-0.5" keeps it.
    if (digits[0] == '-' && strspn(digits + 1, "0.") == strlen(digits + 1))
        ++shownText;
    TextCopy(text, cap, shownText);
}

// ---- drawing ------------------------------------------------------------------

namespace {
struct AxisGeometry {
    float line;          // x of a vertical axis line, y of the horizontal one
    float sign;          // towards the labels
    int labelAlign;      // horizontal (vertical axis) or vertical (X axis) alignment
};

// gap moves the line outwards from the frame. Frame heights count from the bottom but device y
// from the top, hence the 1 - fraction.
AxisGeometry PlaceAxis(char axis, const PlotStyle *s, float w, float h, float gap)
{
    if (axis != 'X') {
        if (s->yAxisSide == 'L')
            return {s->frameLeft * w - gap, -1, 2};
        return {s->frameRight * w + gap, 1, 0};
    }
    if (s->xAxisSide == 'B')
        return {(1 - s->frameBottom) * h + gap, 1, 2};
    return {(1 - s->frameTop) * h - gap, -1, 0};
}

// How far a label from first to first + size must move to lie inside
// 0 .. limit: the last tick of a panel at the surface's edge would otherwise
// be cut there.
float InsideBy(float first, float size, float limit)
{
    // The result is a shift to add: a label from 790 of size 20 against a limit of 800 gives -10.
    if (first + size > limit)
        return limit - (first + size);
    if (first < 0)
        return -first;
    return 0;
}

// Maps min and max onto the frame's edges, so the two must differ. yScale is negative because
// device y grows downwards: min lands at (1 - frameBottom) * h and max at (1 - frameTop) * h.
void SetMapping(char axis, float min, float max, PlotStyle *s, float w, float h)
{
    if (axis == 'X') {
        s->xScale = (s->frameRight - s->frameLeft) * w / (max - min);
        s->xOffset = s->frameLeft * w - min * s->xScale;
    } else {
        float scale = (s->frameTop - s->frameBottom) * h / (max - min);
        s->yScale = -scale;
        s->yOffset = h - (s->frameBottom * h - min * scale);
    }
}
} // namespace

void PlotDrawAxis(float min, float max, char axis, char kind, const char *title, PlotStyle *style)
{
    (void)kind;  // every axis is linear
    PlotAxisScale a;
    PlotScaleAxis(min, max, axis, title, style, &a);
    auto w = static_cast<float>(style->surfaceWidth);
    auto h = static_cast<float>(static_cast<int16_t>(style->surfaceHeight));
    auto gap = static_cast<float>(static_cast<int>(0.02f * h));
    // Set before the drawAxes test, so the mapping is ready for curves even when the axis stays
    // undrawn.
    SetMapping(axis, a.min, a.max, style, w, h);

    PlotSetFontDirection(0, style);
    if (!style->drawAxes)
        return;
    int cw, ch;
    PlotMeasureText("A", style, &cw, &ch);
    AxisGeometry g = PlaceAxis(axis, style, w, h, gap);
    bool vertical = axis != 'X';

    PlotSelectColor(style->axisColor, style);
    if (vertical)
        PlotLine(g.line, (1 - style->frameTop) * h, g.line, (1 - style->frameBottom) * h, style);
    else
        PlotLine(style->frameLeft * w, g.line, style->frameRight * w, g.line, style);

    float middle = (a.min + a.max) / 2;
    if (!vertical) {
        PlotSelectColor(style->labelColor, style);
        // The labels start 0.2 of a character height from the line and the title 1.25, which
        // leaves one text row between them.
        PlotSetTextAlign(1, g.sign > 0 ? 2 : 0, style);
        PlotDrawText(PlotDeviceX(middle, style), g.line + 1.25f * static_cast<float>(ch) * g.sign,
                     a.title, style);
    }

    float t0 = a.min;
    if (style->exactLimits) {
        // Exact limits need not lie on a step, so the walk starts at the first whole step inside:
        // min 130 with step 50 gives floor(2.7) * 50 = 100, then 150.
        t0 = std::floor(a.min / a.step + 0.1f) * a.step;
        for (int guard = 0; t0 < a.min && guard < 1000; ++guard)
            t0 += a.step;
    }
    int widest = 0;
    char label[64];
    float tickLength = vertical ? 0.008f * w : 0.012f * h;
    // A step too small to move the sum would never end the walk.
    for (int i = 0; t0 <= a.max + 0.1f * a.step && i < 1000; t0 += a.step, ++i) {
        PlotSelectColor(style->axisColor, style);
        float at = vertical ? PlotDeviceY(t0, style) : PlotDeviceX(t0, style);
        // Ticks point away from the labels, back across the gap towards the frame.
        if (vertical)
            PlotLine(g.line, at, g.line - g.sign * tickLength, at, style);
        else
            PlotLine(at, g.line, at, g.line - g.sign * tickLength, style);
        PlotSelectColor(style->labelColor, style);
        PlotTickLabel(t0, &a, label, sizeof label);
        int lw, lh;
        PlotMeasureText(label, style, &lw, &lh);
        if (vertical) {
            PlotSetTextAlign(g.labelAlign, 1, style);
            float x = g.line + 0.4f * static_cast<float>(cw) * g.sign;
            // InsideBy needs the left edge, which for right-aligned text lies one label width
            // before x.
            float left = g.labelAlign == 2 ? x - static_cast<float>(lw) : x;
            PlotDrawText(x + InsideBy(left, static_cast<float>(lw), w),
                         at + InsideBy(at - 0.5f * static_cast<float>(lh), static_cast<float>(lh), h),
                         label, style);
        } else {
            PlotSetTextAlign(1, g.labelAlign, style);
            PlotDrawText(at + InsideBy(at - 0.5f * static_cast<float>(lw), static_cast<float>(lw), w),
                         g.line + 0.2f * static_cast<float>(ch) * g.sign, label, style);
        }
        if (lw > widest)
            widest = lw;
    }

    // A vertical axis gets its title last, because its distance from the line depends on the
    // widest label.
    if (vertical) {
        PlotSelectColor(style->labelColor, style);
        PlotSetFontDirection(1, style);
        PlotSetTextAlign(1, 0, style);
        PlotDrawText(g.line + g.sign * static_cast<float>(widest + cw), PlotDeviceY(middle, style),
                     a.title, style);
        PlotSetFontDirection(0, style);
    }
}

// ---- unit prefixes ------------------------------------------------------------

static const char PREFIXES[] = {'f', 'p', 'n', '\xB5', 'm', ' ', 'k', 'M', 'g', 't'};
// Entry i of PREFIXES stands for 10^(-15 + 3 * i), so the table's order and this constant must
// change together: 'k' at 6 is 10^3 and the blank at 5 is no prefix.
constexpr int FIRST_PREFIX_EXPONENT = -15;

static int PrefixIndex(char c)
{
    for (int i = 0; i < static_cast<int>(sizeof PREFIXES); ++i)
        if (PREFIXES[i] == c)
            return i;
    return -1;
}

// Takes the prefix off the unit, multiplies its value into the factor and picks the prefix for the
// product: "mV" with 1000 gives 0.001 * 1000 = 1, which leaves the bare "V".
const char *PlotUnitPrefix(const char *unit, float factor)
{
    static char result[17];
    char u[20];
    if (!unit)
        unit = "";
    result[0] = '\0';
    if (unit[0] == ' ')
        return result;
    // A blank goes before a one-letter unit so that the letter is not read as a prefix: "m"
    // becomes " m", whose blank counts as 10^0.
    TextFormat(u, sizeof u, "%s%s", strlen(unit) < 2 ? " " : "", unit);
    if (unit[0] == '%') {
        TextCopy(result, u);
        return result;
    }
    double f = factor;
    int index = PrefixIndex(u[0]);
    const char *bare = u;
    if (index >= 0) {
        f *= std::pow(10.0, FIRST_PREFIX_EXPONENT + 3 * index);
        ++bare;
    }
    if (!(f > 0) || !std::isfinite(f)) {
        TextCopy(result, bare);
        return result;
    }
    // The factor is a power of 1000 held in single precision: its logarithm
    // is a hair off a whole number.
    int e = static_cast<int>(std::floor(std::log10(f) + 1e-4));
    // Rounds down for negative exponents too: -1 gives -3, where integer division would give 0.
    int prefixExponent = 3 * static_cast<int>(std::floor(e / 3.0));
    if (prefixExponent == 0 || prefixExponent < FIRST_PREFIX_EXPONENT || prefixExponent > 12) {
        TextCopy(result, bare);
        return result;
    }
    char prefix[2] = {PREFIXES[(prefixExponent - FIRST_PREFIX_EXPONENT) / 3], '\0'};
    TextFormat(result, sizeof result, "%s%s", prefix, bare);
    return result;
}
