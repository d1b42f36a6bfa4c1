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
