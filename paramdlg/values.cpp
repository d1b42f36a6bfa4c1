// Conversion between a row's stored value and its text, and the check of a
// number typed into a value box.
#include "paramdlg/paramdlg.h"

#include "platform/text.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

// Converts between the typed values in the parameter table and the text shown for them, and checks
// typed numbers. CheckFieldText judges the text without storing it; ParseValue stores it without
// checking characters or bounds, so the check has to come first. Both read numbers through
// LeadingInteger and LeadingDecimal, which take the longest leading number and ignore what
// follows. A failed check fills a FieldError, which ReportFieldError turns into a message or a
// beep.
static int IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Leading blanks and one sign, as the standard conversions skip them.
static const char *SkipSign(const char *p, int *negative)
{
    while (IsSpace(*p))
        ++p;
    *negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    return p;
}

int32_t LeadingInteger(const char *text)
{
    // Null text counts as empty, and text without leading digits gives 0.
    int negative = 0;
    const char *p = SkipSign(text ? text : "", &negative);
    // Saturates like the platform's conversion instead of overflowing.
    int64_t v = 0;
    for (; IsDigit(*p); ++p) {
        v = v * 10 + (*p - '0');
        // The limit is one above INT32_MAX so that "-2147483648" survives the negation below; a
        // positive value that reaches it is brought down to 2147483647. Clamping at each digit
        // also keeps v from overflowing on long input.
        if (v > (int64_t)INT32_MAX + 1)
            v = (int64_t)INT32_MAX + 1;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX)
        v = INT32_MAX;
    return (int32_t)v;
}

// Scans [digits][.digits][(e|E)[sign]digits] from p. Returns the end of the
// number (p itself when there is none); *magnitude receives the power of ten
// of its first significant digit (for telling overflow from underflow).
static const char *ScanDecimal(const char *p, long *magnitude)
{
    const char *q = p;
    long intDigits = 0, zerosAfterPoint = 0;
    int seenNonZero = 0, digits = 0;
    // Leading zeros do not count towards the magnitude: "250" has three integer digits and gives
    // 2, while "0.004" has two zeros after the point and gives -3.
    for (; IsDigit(*q); ++q, ++digits)
        if (seenNonZero || *q != '0') {
            seenNonZero = 1;
            ++intDigits;
        }
    if (*q == '.') {
        ++q;
        for (; IsDigit(*q); ++q, ++digits)
            if (!seenNonZero) {
                if (*q == '0')
                    ++zerosAfterPoint;
                else
                    seenNonZero = 1;
            }
    }
    // A lone point, or an exponent with no digits before it, is no number.
    if (digits == 0)
        return p;
    long exponent = 0;
    if (*q == 'e' || *q == 'E') {
        const char *e = q + 1;
        int negative = *e == '-';
        if (*e == '-' || *e == '+')
            ++e;
        // An exponent mark without digits is left outside the number, so "5e" and "5e-" both read
        // as 5.
        if (IsDigit(*e)) {
            // The exponent stops growing once it reaches 100000, which keeps it within a long
            // however many digits follow. All digits are still consumed, so the end of the number
            // stays right.
            for (; IsDigit(*e); ++e)
                if (exponent < 100000)
                    exponent = exponent * 10 + (*e - '0');
            q = e;
            exponent = negative ? -exponent : exponent;
        }
    }
    *magnitude = (intDigits > 0 ? intDigits - 1 : -(zerosAfterPoint + 1)) + exponent;
    return q;
}

double LeadingDecimal(const char *text)
{
    int negative = 0;
    const char *p = SkipSign(text ? text : "", &negative);
    long magnitude = 0;
    // Scanning first means from_chars sees plain digits only: it accepts no plus sign, which
    // SkipSign has removed, and it would otherwise read words such as "inf" and "nan".
    const char *end = ScanDecimal(p, &magnitude);
    if (end == p)
        return 0;
    // from_chars reads C-locale digits whatever locale the process has set.
    double v = 0;
    std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
    // from_chars leaves v unchanged when the result is out of range and does not say in which
    // direction. The magnitude settles it: "1e400" has 400 and becomes infinity, "1e-400" has -400
    // and becomes zero.
    if (r.ec == std::errc::result_out_of_range)
        v = magnitude > 0 ? HUGE_VAL : 0.0;
    return negative ? -v : v;
}

// Converting a double beyond float range is undefined in C++, so such values, infinity included,
// stop at the largest float of their sign.
static float ToFloat(double v)
{
    if (v > FLT_MAX)
        return FLT_MAX;
    if (v < -FLT_MAX)
        return -FLT_MAX;
    return (float)v;
}

static uint32_t KindOf(const ParamItem *item)
{
    return item->flags & PARAM_KIND_MASK;
}

// Flags and integers are stored as 32-bit integers and reals as float, so value must point at
// storage of that type. For a flag, any nonzero number becomes 1. Other kinds leave the stored
// value as it was.
void ParseValue(TabDialogSpec *desc, const char *text, int row)
{
    ParamItem *item = &desc->items[row];
    uint32_t kind = KindOf(item);
    if (kind & PARAM_FLAG)
        *(int32_t *)item->value = LeadingInteger(text) != 0 ? 1 : 0;
    else if (kind & PARAM_INT)
        *(int32_t *)item->value = LeadingInteger(text);
    else if (kind & PARAM_REAL)
        *(float *)item->value = ToFloat(LeadingDecimal(text));
}

static size_t TextCapacityOf(const ParamItem *item)
{
    // A capacity of zero stands for the default size.
    return item->textCapacity ? item->textCapacity : PARAM_DEFAULT_TEXT_CAP;
}

// The row's text, read no further than its buffer even if it is unterminated.
static void CopyRowText(const ParamItem *item, char *dst, size_t cap)
{
    if (cap == 0)
        return;
    const char *src = (const char *)item->value;
    size_t len = strnlen(src, TextCapacityOf(item));
    // Text longer than the destination is cut to leave room for the terminator: with cap 8, at
    // most 7 bytes are copied.
    if (len >= cap)
        len = cap - 1;
    memcpy(dst, src, len);
    dst[len] = '\0';
}

void FormatValue(const TabDialogSpec *desc, char *dst, size_t cap, int row)
{
    const ParamItem *item = &desc->items[row];
    uint32_t kind = KindOf(item);
    if (cap == 0)
        return;
    if (kind & PARAM_TEXT)
        CopyRowText(item, dst, cap < PARAM_TEXT_CAP ? cap : PARAM_TEXT_CAP);
    else if (kind & PARAM_REAL)
        TextCopy(dst, cap < PARAM_TEXT_CAP ? cap : PARAM_TEXT_CAP,
                 FormatNumber(*(const float *)item->value, 4));
    else if (kind & PARAM_INT)
        TextFormat(dst, cap, "%d", (int)*(const int32_t *)item->value);
    else if (kind & PARAM_FLAG)
        TextCopy(dst, cap, *(const int32_t *)item->value ? "1" : "0");
    else if (kind & PARAM_YES_NO)
        TextCopy(dst, cap, *(const char *)item->value == 'Y' ? "1" : "0");
    else
        dst[0] = '\0';
}

static int IsAcceptedChar(char c, int real)
{
    return IsDigit(c) || c == '-' || c == 'E' || c == 'e' || (real && c == '.');
}

// Returns 1 for acceptable text and for rows that are not numeric. The stored value is not changed
// either way.
int CheckFieldText(const TabDialogSpec *desc, int row, int position, const char *text,
                   FieldError *error)
{
    const ParamItem *item = &desc->items[row];
    uint32_t kind = KindOf(item);
    if (!(kind & (PARAM_INT | PARAM_REAL)))
        return 1;
    int real = (kind & PARAM_REAL) != 0;
    int wrong = 0;
    for (const char *p = text; *p && !wrong; ++p)
        wrong = !IsAcceptedChar(*p, real);
    if (!wrong && (item->flags & PARAM_BOUNDED)) {
        // Empty text passes the character test and counts as 0, so it fails when the bounds are 1
        // to 10. Both bounds are themselves allowed, and an integer is compared after it has been
        // saturated.
        double v = real ? LeadingDecimal(text) : (double)LeadingInteger(text);
        wrong = v < item->lowerBound || v > item->upperBound;
    }
    if (!wrong)
        return 1;
    if (error) {
        int bounded = (item->flags & PARAM_BOUNDED) != 0;
        error->label = item->label;
        error->flags = item->flags;
        error->lowerBound = bounded ? item->lowerBound : 0;
        error->upperBound = bounded ? item->upperBound : 0;
        // The text comes from the stored value, which the rejected input has not replaced, so it
        // can be used to restore the box.
        FormatValue(desc, error->lastGoodText, sizeof error->lastGoodText, row);
        error->position = position;
    }
    return 0;
}

void FieldErrorMessage(const FieldError *error, char *dst, size_t cap)
{
    TextCopy(dst, cap, error->label);
    TextAppend(dst, cap, "\nmust be a");
    // The endings complete the "a" already written, giving "must be a number" or "must be an
    // integer".
    TextAppend(dst, cap, (error->flags & PARAM_REAL) ? " number" : "n integer");
    if (error->flags & PARAM_BOUNDED) {
        TextAppend(dst, cap, " between ");
        TextAppend(dst, cap, FormatNumber(ToFloat(error->lowerBound), 4));
        TextAppend(dst, cap, " and ");
        TextAppend(dst, cap, FormatNumber(ToFloat(error->upperBound), 4));
    }
    TextAppend(dst, cap, "!");
}

void ReportFieldError(const TabDialogSpec *desc, PfWindow owner, const FieldError *error)
{
    // The message box takes precedence over the beep. Under the standard defaults boxes are off
    // and the beep is on; with both off the error passes silently.
    if (desc->messageBoxes) {
        char message[PARAM_TEXT_CAP + 100];
        FieldErrorMessage(error, message, sizeof message);
        PfMessageBox(owner, message, "Parameter Error", PF_BOX_OK | PF_ICON_WARNING);
    } else if (desc->beepOnError) {
        PfBeep(PF_BEEP_QUESTION);
    }
}
