#include "paramdlg/format/format.h"

#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <cstring>

// More significant digits than a float can carry are never useful; the cap
// keeps every intermediate text inside the scratch buffers.
static constexpr int MAX_DIGITS = 60;
static constexpr int SCRATCH = 256;

// The n most significant decimal digits of |v|, rounded, with dec such that
// |v| = 0.d1 d2 ... dn x 10^dec (zero: all "0" and dec 0).
struct DecimalDigits {
    char digits[MAX_DIGITS + 1];
    int dec;
    int negative;
};

static void ToDigits(double v, int n, DecimalDigits *out)
{
    out->negative = v < 0;
    out->dec = 0;
    if (v == 0) {
        memset(out->digits, '0', (size_t)n);
        out->digits[n] = '\0';
        return;
    }
    // to_chars is locale-independent and rounds exactly, which is what the
    // classic digit-string conversion does.
    char text[MAX_DIGITS + 16];
    std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, std::fabs(v),
                                           std::chars_format::scientific, n - 1);
    *r.ptr = '\0';
    int count = 0;
    const char *p = text;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9' && count < n)
            out->digits[count++] = *p;
    out->digits[count] = '\0';
    int exponent = 0;
    if (*p == 'e')
        std::from_chars(p[1] == '+' ? p + 2 : p + 1, r.ptr, exponent);
    out->dec = exponent + 1;
}

static void Repeat(char *s, int *len, char c, int count)
{
    for (int i = 0; i < count; ++i)
        s[(*len)++] = c;
}

static void Scientific(const DecimalDigits *d, int n, int w, char *s)
{
    char body[SCRATCH];
    int len = 0;
    if (d->negative)
        body[len++] = '-';
    body[len++] = d->digits[0];
    if (n > 1) {
        body[len++] = '.';
        for (int i = 1; i < n; ++i)
            body[len++] = d->digits[i];
    }
    body[len++] = 'e';
    std::to_chars_result r = std::to_chars(body + len, body + sizeof body - 1, d->dec - 1);
    len = (int)(r.ptr - body);
    int pad = w > len ? w - len : 0;
    int out = 0;
    Repeat(s, &out, ' ', pad);
    memcpy(s + out, body, (size_t)len);
    s[out + len] = '\0';
}

// Leading spaces of the fixed form; for a negative value the last of them is
// the minus sign. When no space is left for it the sign still goes in front,
// so the text overflows the field and fewer digits are tried: a negative
// value never loses its sign.
static void FixedLead(const DecimalDigits *d, int p, char *s, int *len)
{
    int lead = p - d->dec;
    if (lead > p - 1)
        lead = p - 1;
    if (lead < 0)
        lead = 0;
    Repeat(s, len, ' ', lead);
    if (!d->negative)
        return;
    if (lead > 0)
        s[*len - 1] = '-';
    else
        s[(*len)++] = '-';
}

static void Fixed(const DecimalDigits *d, int n, int w, int p, char *s)
{
    int len = 0;
    FixedLead(d, p, s, &len);
    if (d->dec < 1) {
        s[len++] = '0';
        s[len++] = '.';
        Repeat(s, &len, '0', -d->dec);
        for (int i = 0; i < n; ++i)
            s[len++] = d->digits[i];
        if (len > w)
            len = w;
    } else {
        for (int i = 0; i < n; ++i) {
            if (len == p)
                s[len++] = '.';
            s[len++] = d->digits[i];
        }
        while (len < p)
            s[len++] = '0';
        while (len < w)
            s[len++] = ' ';
    }
    s[len] = '\0';
}

static void Asterisks(int w, char *s)
{
    memset(s, '*', (size_t)w);
    s[w] = '\0';
}

static void NotANumber(float v, int w, char *s)
{
    const char *word = std::isnan(v) ? "nan" : v < 0 ? "-inf" : "inf";
    int len = (int)strlen(word);
    if (len > w) {
        Asterisks(w, s);
        return;
    }
    int out = 0;
    Repeat(s, &out, ' ', w - len);
    memcpy(s + out, word, (size_t)len + 1);
}

// One attempt with n digits; the caller retries with fewer while it is too long.
static void FixedAttempt(double v, int n, int w, char *s)
{
    DecimalDigits d;
    ToDigits(v, n, &d);
    int neg = d.negative;
    int scientific;
    int p = w + d.dec - n - 1;
    if (d.dec < 1) {
        scientific = d.dec < n + 2 - w + neg;
    } else {
        scientific = d.dec > w - neg;
        if (d.dec >= n)
            p = w;
    }
    if (scientific)
        Scientific(&d, n, w, s);
    else
        Fixed(&d, n, w, p, s);
}

const char *FormatFixed(float value, int digits, int width)
{
    static char result[FORMAT_MAX_WIDTH + 1];
    int w = width < 0 ? 0 : width > FORMAT_MAX_WIDTH ? FORMAT_MAX_WIDTH : width;
    int n = digits > MAX_DIGITS ? MAX_DIGITS : digits;
    if (!std::isfinite(value)) {
        NotANumber(value, w, result);
        return result;
    }
    char s[SCRATCH];
    for (; n >= 1; --n) {
        FixedAttempt((double)value, n, w, s);
        if ((int)strlen(s) <= w) {
            TextCopy(result, s);
            return result;
        }
    }
    Asterisks(w, result);
    return result;
}

const char *FormatDigits(float value, int digits)
{
    return FormatFixed(value, digits, digits + 6);
}

const char *FormatDigitsTrimmed(float value, int digits)
{
    static char result[FORMAT_MAX_WIDTH + 1];
    TextCopy(result, FormatDigits(value, digits));
    return TrimSpaces(result);
}

static void DropZerosBefore(char *text, size_t end)
{
    while (end > 0 && text[end - 1] == '0')
        DeleteChar(text, --end);
    if (end > 0 && text[end - 1] == '.')
        DeleteChar(text, end - 1);
}

const char *FormatNumber(float value, int digits)
{
    static char result[FORMAT_MAX_WIDTH + 1];
    if (std::fabs(value) < 1e-35f)
        value = 0;
    TextCopy(result, FormatDigitsTrimmed(value, digits));
    if (value == 0) {
        TextCopy(result, "0");
        return result;
    }
    if (char *e = strchr(result, 'e'))
        DropZerosBefore(result, (size_t)(e - result));
    else if (strchr(result, '.'))
        DropZerosBefore(result, strlen(result));
    return result;
}

char *InsertChar(char *text, size_t cap, size_t position, char c)
{
    size_t len = strlen(text);
    if (len + 2 > cap)
        return nullptr;
    if (position > len)
        position = len;
    memmove(text + position + 1, text + position, len - position + 1);
    text[position] = c;
    return text + position;
}

void DeleteChar(char *text, size_t position)
{
    size_t len = strlen(text);
    if (position >= len)
        return;
    memmove(text + position, text + position + 1, len - position);
}

char *TrimSpaces(char *text)
{
    size_t len = strlen(text);
    while (len > 1 && text[len - 1] == ' ')
        text[--len] = '\0';
    while (text[0] == ' ')
        DeleteChar(text, 0);
    return text;
}
