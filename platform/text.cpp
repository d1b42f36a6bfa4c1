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
