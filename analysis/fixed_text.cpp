#include "analysis/fixed_text.h"

#include "platform/text.h"

#include <cstdlib>

size_t OutputFixedText(char *dst, size_t cap, double value, int decimals)
{
    // Only values out of the fast range go to the C library.
    if (!FixedFastRange(value, decimals) || cap < 32)
        return TextFormat(dst, cap, "%.*f", decimals, value);
    size_t n = FixedTextFast(dst, value, decimals);
    dst[n] = '\0';
    return n;
}

// Room for one number and its tab: the longest float in fixed notation has 39
// digits, and FixedDigits may write 8 bytes past its text.
constexpr size_t LIST_NUMBER_ROOM = 64;

static int ListGrow(FixedTextList *list, size_t needed)
{
    size_t capacity = list->capacity ? list->capacity * 2 : 4096;
    while (capacity < needed)
        capacity *= 2;
    char *grown = static_cast<char *>(realloc(list->text, capacity));
    if (!grown)
        return 0;
    list->text = grown;
    list->capacity = capacity;
    return 1;
}

// The loop for one number of decimals, so that each number costs no call and
// no branch on the precision. The list's fields are kept in locals: stores
// into the text could otherwise change them, as far as the compiler knows.
template <int DECIMALS>
static int FormatAll(FixedTextList *list, const float *values, int count)
{
    char *text = list->text;
    size_t length = 0;
    size_t capacity = list->capacity;
    size_t lastStart = 0;
    int ok = 1;
    for (int i = 0; i < count; ++i) {
        if (length + LIST_NUMBER_ROOM > capacity) {
            list->length = length;
            if (!ListGrow(list, length + LIST_NUMBER_ROOM)) {
                ok = 0;
                break;
            }
            text = list->text;
            capacity = list->capacity;
        }
        char *at = text + length;
        size_t n;
        if (FixedFastRange(values[i], DECIMALS))
            n = FixedTextFast(at, values[i], DECIMALS);
        else
            n = OutputFixedText(at, LIST_NUMBER_ROOM, values[i], DECIMALS);
        lastStart = length;
        at[n] = '\t';
        length += n + 1;
    }
    list->length = length;
    list->lastStart = lastStart;
    return ok;
}

int FixedTextListFormat(FixedTextList *list, const float *values, int count, int decimals)
{
    list->length = 0;
    list->lastStart = 0;
    list->ready = 0;
    if (decimals < 0 || decimals > 2)
        return 0;
    int ok = decimals == 0 ? FormatAll<0>(list, values, count)
             : decimals == 1 ? FormatAll<1>(list, values, count)
                             : FormatAll<2>(list, values, count);
    list->ready = ok;
    return list->ready;
}

void FixedTextListFree(FixedTextList *list)
{
    free(list->text);
    *list = FixedTextList{};
}
