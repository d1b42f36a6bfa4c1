#include "analysis/fixed_text.h"

#include "platform/text.h"

#include <bit>
#include <cstdlib>
#include <cstring>

size_t OutputFixedText(char *dst, size_t cap, double value, int decimals)
{
    // Only values out of the fast range go to the C library.
    if (!FixedFastRange(value, decimals) || cap < 32)
        return TextFormat(dst, cap, "%.*f", decimals, value);
    size_t n = FixedTextFast(dst, value, decimals);
    dst[n] = '\0';
    return n;
}

size_t FixedDigitsCall(char *out, uint64_t magnitude, int decimals)
{
    return FixedDigits(out, magnitude, decimals);
}

// The exact rounding error of value * scale (scale a small integer), so that
// value * scale == product + error exactly. Split into two halves of 26 bits,
// every partial product is exact; no fused multiply-add is involved.
static double ProductError(double value, double scale, double product)
{
    double c = 134217729.0 * value;  // 2^27 + 1
    double high = c - (c - value);
    double low = value - high;
    return (high * scale - product) + low * scale;
}

uint64_t RoundNearHalf(double magnitude, double scale)
{
    double scaled = magnitude * scale;
    // Truncation is the floor here (scaled is below 2^53).
    double whole = static_cast<double>(static_cast<int64_t>(scaled));
    double aboveHalf = (scaled - whole) - 0.5;
    uint64_t rounded = static_cast<uint64_t>(whole);
    if (magnitude < 1e-200)  // the error below would be lost beneath the smallest doubles
        return rounded + (aboveHalf > 0);
    double exact = aboveHalf + ProductError(magnitude, scale, scaled);
    return rounded + (exact > 0 || (exact == 0 && (rounded & 1)));
}

// The bits of the floats at and above 1e15 in magnitude start here (infinity
// and NaN above them): 1e15f is the largest float below 1e15.
static_assert(1e15f < 1e15);
constexpr uint32_t FLOAT_FAST_LIMIT_BITS = std::bit_cast<uint32_t>(1e15f) + 1;

FloatsRange FloatsInFastRange(const float *values, int count)
{
    uint32_t outside = 0, signs = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t bits;
        memcpy(&bits, &values[i], sizeof bits);
        outside |= (bits & 0x7fffffffu) >= FLOAT_FAST_LIMIT_BITS;
        signs |= bits;
    }
    if (outside)
        return FLOATS_OUTSIDE;
    return signs >> 31 ? FLOATS_SIGNED : FLOATS_UNSIGNED;
}

// Room for one number and its tab: the longest float in fixed notation has 39
// digits, and FixedDigits may write 8 bytes past its text.
constexpr size_t LIST_NUMBER_ROOM = 64;
static_assert(LIST_NUMBER_ROOM >= FLOAT_TEXT_ROOM);
// Numbers formatted a block at a time: the room of a block is made first.
constexpr int LIST_BLOCK = 256;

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

// One number of a block that has a value out of the fast range, and its tab.
template <int DECIMALS>
static size_t PutAnyFloat(char *at, float value)
{
    size_t n = FixedFastRange(value, DECIMALS) ? FixedTextFloat(at, value, DECIMALS)
                                               : OutputFixedText(at, LIST_NUMBER_ROOM - 1, value, DECIMALS);
    at[n] = '\t';
    return n + 1;
}

// Where the last number of text (numbers each followed by a tab) starts.
static size_t LastNumberStart(const char *text, size_t length)
{
    size_t start = length > 0 ? length - 1 : 0;
    while (start > 0 && text[start - 1] != '\t')
        --start;
    return start;
}

// The loop for one number of decimals, so that each number costs no call and
// no branch on the precision.
template <int DECIMALS>
static int FormatAll(FixedTextList *list, const float *values, int count)
{
    size_t length = 0;
    int ok = 1;
    for (int done = 0; done < count;) {
        int block = count - done < LIST_BLOCK ? count - done : LIST_BLOCK;
        size_t needed = length + static_cast<size_t>(block) * LIST_NUMBER_ROOM;
        if (needed > list->capacity && !ListGrow(list, needed)) {
            ok = 0;
            break;
        }
        char *at = list->text + length;
        FloatsRange range = FloatsInFastRange(values + done, block);
        if (range != FLOATS_OUTSIDE) {
            length += PutFastFloats<DECIMALS>(at, values + done, block, '\t', range);
        } else {
            for (int i = 0; i < block; ++i)
                length += PutAnyFloat<DECIMALS>(list->text + length, values[done + i]);
        }
        done += block;
    }
    list->length = length;
    list->lastStart = LastNumberStart(list->text, length);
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
