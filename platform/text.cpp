#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

size_t TextCopy(char *dst, size_t cap, const char *src)
{
    if (src == nullptr)
        src = "";
    size_t len = strlen(src);
    if (cap == 0)
        return len;
    size_t n = len < cap ? len : cap - 1;
    memmove(dst, src, n);
    dst[n] = '\0';
    return len;
}

size_t TextFormat(char *dst, size_t cap, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(dst, cap, format, args);
    va_end(args);
    if (n < 0) {
        if (cap > 0)
            dst[0] = '\0';
        return static_cast<size_t>(-1);
    }
    return static_cast<size_t>(n);
}

size_t TextAppend(char *dst, size_t cap, const char *src)
{
    size_t used = cap > 0 ? strnlen(dst, cap) : 0;
    if (used == cap) // not terminated within cap: leave it alone, report the overflow
        return cap + (src ? strlen(src) : 0);
    return used + TextCopy(dst + used, cap - used, src);
}

// Code page 437 bytes 0x80..0xFF in code page 1252.
static const unsigned char OEM_TO_ANSI[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,  // 0x80
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 'P',  0x83,  // 0x90
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAC, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,  // 0xA0
    '#',  '#',  '#',  '|',  '+',  '+',  '+',  '+',  '+',  '+',  '|',  '+',  '+',  '+',  '+',  '+',   // 0xB0 shades, box drawing
    '+',  '+',  '+',  '+',  '-',  '+',  '+',  '+',  '+',  '+',  '+',  '+',  '+',  '-',  '+',  '+',   // 0xC0
    '+',  '+',  '+',  '+',  '+',  '+',  '+',  '+',  '+',  '+',  '+',  '#',  '#',  '#',  '#',  '#',   // 0xD0 box drawing, blocks
    'a',  0xDF, 'G',  'p',  'S',  's',  0xB5, 't',  'F',  'T',  'O',  'd',  '8',  'f',  'e',  'n',   // 0xE0 Greek and signs
    '=',  0xB1, '>',  '<',  '(',  ')',  0xF7, '~',  0xB0, 0xB7, 0xB7, 'v',  'n',  0xB2, '#',  0xA0,  // 0xF0
};

void TextOemToAnsi(char *text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x80)
            text[i] = (char)OEM_TO_ANSI[c - 0x80];
    }
}

// Code page 1252 bytes 0x80..0x9F as Unicode code points; the five bytes the
// code page leaves free stand for the control characters of the same number.
static const unsigned short ANSI_80_9F[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

static unsigned AnsiCodePoint(unsigned char c)
{
    return c >= 0x80 && c < 0xA0 ? ANSI_80_9F[c - 0x80] : c;
}

// Puts code point u as UTF-8 at out[*used] while it fits in cap - 1 bytes;
// counts its bytes in *used either way.
static void PutUtf8(char *out, size_t cap, size_t *used, unsigned u)
{
    unsigned char bytes[3];
    size_t n;
    if (u < 0x80) {
        bytes[0] = (unsigned char)u;
        n = 1;
    } else if (u < 0x800) {
        bytes[0] = (unsigned char)(0xC0 | (u >> 6));
        bytes[1] = (unsigned char)(0x80 | (u & 0x3F));
        n = 2;
    } else {
        bytes[0] = (unsigned char)(0xE0 | (u >> 12));
        bytes[1] = (unsigned char)(0x80 | ((u >> 6) & 0x3F));
        bytes[2] = (unsigned char)(0x80 | (u & 0x3F));
        n = 3;
    }
    for (size_t i = 0; i < n; ++i, ++*used)
        if (cap > 0 && *used < cap - 1)
            out[*used] = (char)bytes[i];
}

// The length of the well-formed UTF-8 sequence at s (up to end), or 0.
static size_t Utf8SequenceLength(const unsigned char *s, const unsigned char *end)
{
    unsigned char c = s[0];
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || (size_t)(end - s) < n)
        return 0;
    for (size_t i = 1; i < n; ++i)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] > 0x9F) || (c == 0xF0 && s[1] < 0x90) ||
        (c == 0xF4 && s[1] > 0x8F))
        return 0;
    return n;
}

static size_t Finish(char *dst, size_t cap, size_t used)
{
    if (cap > 0)
        dst[used < cap ? used : cap - 1] = '\0';
    return used;
}

size_t TextAnsiToUtf8(char *dst, size_t cap, const char *src, size_t length)
{
    size_t used = 0;
    for (size_t i = 0; i < length && src[i] != '\0'; ++i)
        PutUtf8(dst, cap, &used, AnsiCodePoint((unsigned char)src[i]));
    return Finish(dst, cap, used);
}

size_t TextToUtf8(char *dst, size_t cap, const char *src)
{
    const unsigned char *s = (const unsigned char *)src;
    const unsigned char *end = s + strlen(src);
    size_t used = 0;
    while (s < end) {
        size_t n = Utf8SequenceLength(s, end);
        if (n == 0) {
            PutUtf8(dst, cap, &used, AnsiCodePoint(*s++));
            continue;
        }
        for (size_t i = 0; i < n; ++i, ++used)
            if (cap > 0 && used < cap - 1)
                dst[used] = (char)s[i];
        s += n;
    }
    return Finish(dst, cap, used);
}
