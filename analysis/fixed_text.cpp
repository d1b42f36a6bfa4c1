#include "analysis/fixed_text.h"

#include "platform/text.h"

size_t OutputFixedText(char *dst, size_t cap, double value, int decimals)
{
    // Only values out of the fast range go to the C library.
    if (!FixedFastRange(value, decimals) || cap < 32)
        return TextFormat(dst, cap, "%.*f", decimals, value);
    size_t n = FixedTextFast(dst, value, decimals);
    dst[n] = '\0';
    return n;
}
