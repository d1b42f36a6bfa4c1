// The exact text of a number in fixed notation, as "%.<decimals>f" writes it,
// without the C library for the usual values. The hot pieces are inline so
// that the buffered writer formats each per-spike number straight into its
// buffer.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the digits are made in registers and stored in little-endian order");

// The text OutputFixed writes, into dst (capacity cap, at least 32 for every
// finite value). Returns its length, like TextFormat.
size_t OutputFixedText(char *dst, size_t cap, double value, int decimals);

// The eight decimal digits of value (below 10^8), leading zeros included,
// one a byte, the most significant in the lowest byte: stored little-endian
// they read in order. Each step splits every lane in two at once (thousands
// into pairs of hundreds, those into tens and units) with a multiplication
// in place of a division; no table, no store.
inline uint64_t EightDigits(uint32_t value)
{
    uint64_t lanes = value / 10000 | static_cast<uint64_t>(value % 10000) << 32;
    // x * 10486 >> 20 is x / 100 for x below 10000, and x * 103 >> 10 is
    // x / 10 for x below 100; the products stay inside their lanes.
    uint64_t hundreds = (lanes * 10486) >> 20 & 0x0000007F0000007Full;
    lanes = hundreds | (lanes - hundreds * 100) << 16;
    uint64_t tens = (lanes * 103) >> 10 & 0x000F000F000F000Full;
    return tens | (lanes - tens * 10) << 8;
}

constexpr uint64_t ASCII_ZEROS = 0x3030303030303030ull;

// Stores the last `shown` of the eight digits of EightDigits(value) at out
// (up to 8 bytes written).
inline void PutLastDigits(char *out, uint64_t digits, int shown)
{
    uint64_t text = (digits + ASCII_ZEROS) >> (8 * (8 - shown));
    memcpy(out, &text, 8);
}

// How many of the eight digits are shown without leading zeros (1 for zero).
inline int SignificantDigits(uint64_t digits)
{
    return 8 - (__builtin_ctzll(digits | 1ull << 63) >> 3);
}

// Replaces the digit `decimals` places before end with a point and moves the
// last digits of digits (eight, as EightDigits gives them) one place on.
inline void PutPoint(char *end, uint64_t digits, int decimals)
{
    end[-decimals] = '.';
    uint64_t last = (digits + ASCII_ZEROS) >> (64 - 8 * decimals);
    memcpy(end - decimals + 1, &last, 2);
}

// Digits of magnitude, most significant first, with a point before the last
// `decimals` digits (0..2). Returns the length; up to 8 bytes after the text
// may be overwritten (callers give at least 32 bytes of room). Millions of
// numbers pass through here: below 10^16 every digit is made in registers
// and stored eight at a time, with no branch on the number's length (such
// branches are mispredicted as lengths vary from row to row).
inline __attribute__((always_inline)) size_t FixedDigits(char *out, uint64_t magnitude,
                                                               int decimals)
{
    if (magnitude < 100000000) {
        uint64_t digits = EightDigits(static_cast<uint32_t>(magnitude));
        int shown = SignificantDigits(digits);
        if (shown <= decimals)
            shown = decimals + 1;  // a leading "0" before the point (and "0" for zero)
        PutLastDigits(out, digits, shown);
        if (decimals > 0)
            PutPoint(out + shown, digits, decimals);
        return static_cast<size_t>(shown) + (decimals > 0 ? 1 : 0);
    }
    if (magnitude < 10000000000000000ull) {
        uint64_t high = EightDigits(static_cast<uint32_t>(magnitude / 100000000));
        uint64_t low = EightDigits(static_cast<uint32_t>(magnitude % 100000000));
        int shown = SignificantDigits(high);
        PutLastDigits(out, high, shown);
        PutLastDigits(out + shown, low, 8);
        shown += 8;
        if (decimals > 0)
            PutPoint(out + shown, low, decimals);
        return static_cast<size_t>(shown) + (decimals > 0 ? 1 : 0);
    }
    // 17 digits and more: integers of OutputInt, and the largest floats of
    // a float list.
    char reversed[24];
    int count = 0;
    for (; magnitude > 0; magnitude /= 10)
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
    size_t n = 0;
    for (int i = count - 1; i >= 0; --i) {
        if (decimals > 0 && i == decimals - 1)
            out[n++] = '.';
        out[n++] = reversed[i];
    }
    return n;
}

// FixedDigits, not inlined: the rare long numbers of the float loops, which
// stay small without it.
size_t FixedDigitsCall(char *out, uint64_t magnitude, int decimals);

// The round half to even of exact (at least 0, below 2^63), as an integer.
// On x86-64 one conversion does it in the processor's rounding mode, which
// is the default (to nearest, ties to even): nothing in the program changes it.
inline uint64_t RoundHalfEven(double exact)
{
#if defined(__x86_64__)
    return static_cast<uint64_t>(_mm_cvtsd_si64(_mm_set_sd(exact)));
#else
    int64_t whole = static_cast<int64_t>(exact);
    double fraction = exact - static_cast<double>(whole);
    whole += (fraction > 0.5) | ((fraction == 0.5) & whole);
    return static_cast<uint64_t>(whole);
#endif
}

// The texts of the whole numbers below 10000, left-aligned in four bytes (the
// rest zero), and of the pairs "00" to "99": a number's digits are one load.
struct DigitTables {
    uint32_t whole[10000];
    uint16_t pair[100];
};

constexpr DigitTables MakeDigitTables()
{
    DigitTables tables{};
    for (uint32_t i = 0; i < 10000; ++i) {
        uint32_t text = 0;
        int shift = 0;
        for (uint32_t power = i >= 1000 ? 1000 : i >= 100 ? 100 : i >= 10 ? 10 : 1; power > 0;
             power /= 10, shift += 8)
            text |= ('0' + i / power % 10) << shift;
        tables.whole[i] = text;
    }
    for (uint32_t i = 0; i < 100; ++i)
        tables.pair[i] = static_cast<uint16_t>(('0' + i / 10) | ('0' + i % 10) << 8);
    return tables;
}

inline constexpr DigitTables DIGIT_TABLES = MakeDigitTables();

// The text of rounded (the magnitude times 10^decimals, decimals 0..2) at
// out, as FixedDigits writes it. Below 10000 before the point, the text is
// put together in a register and stored at once: the chain from a number to
// its text is short, so that many numbers are under way at a time.
inline __attribute__((always_inline)) size_t RoundedText(char *out, uint64_t rounded,
                                                                int decimals)
{
    static constexpr uint32_t UNIT[] = {1, 10, 100};
    if (rounded >= 10000ull * UNIT[decimals]) [[unlikely]]
        return FixedDigitsCall(out, rounded, decimals);
    uint32_t whole = static_cast<uint32_t>(rounded) / UNIT[decimals];
    uint32_t fraction = static_cast<uint32_t>(rounded) - whole * UNIT[decimals];
    uint32_t wholeText = DIGIT_TABLES.whole[whole];
    // The text's last byte is its highest one that is not zero.
    int lengthBits = ((31 - __builtin_clz(wholeText)) & ~7) + 8;
    uint64_t point = decimals == 0   ? 0
                     : decimals == 1 ? '.' | ('0' + fraction) << 8
                                     : '.' | static_cast<uint32_t>(DIGIT_TABLES.pair[fraction]) << 8;
    uint64_t text = wholeText | point << lengthBits;
    memcpy(out, &text, 8);
    return static_cast<size_t>(lengthBits >> 3) + (decimals > 0 ? 1 + decimals : 0);
}

// The values the fast forms below handle; the rest go to the C library.
// Scaled by 10^decimals they stay below 2^53, where a product is off the
// exact value by at most a half and its whole part is exact.
inline int FixedFastRange(double value, int decimals)
{
    static constexpr double LIMIT[] = {1e15, 9e14, 9e13};
    return decimals >= 0 && decimals <= 2 && std::fabs(value) < LIMIT[decimals];
}

// The round half to even of magnitude * scale (scale 1, 10 or 100) when the
// product lies so near a half that its own rounding may have decided the
// side: from the product's exact error. Not inlined: it is rarely needed.
uint64_t RoundNearHalf(double magnitude, double scale);

// The text of value with decimals 0..2 (FixedFastRange), without terminator;
// returns its length, at most 20. Up to 8 bytes after the text may be
// overwritten. Inlined with a constant decimals, the per-spike numbers cost
// no call and no branch on the precision.
inline __attribute__((always_inline)) size_t FixedTextFast(char *dst, double value,
                                                                  int decimals)
{
    static constexpr double SCALE[] = {1, 10, 100};
    // Rounding to nearest, ties to even, of the exact decimal value, as the
    // C library does. Rounding is symmetric: work on the magnitude.
    double magnitude = std::fabs(value);
    double scaled = magnitude * SCALE[decimals];
    uint64_t rounded = RoundHalfEven(scaled);
    // The product is off the exact value by at most half its last place; only
    // that close to a half can the rounding have gone the wrong way.
    double slack = scaled * 0x1p-50 + 0x1p-60;
    if (std::fabs(scaled - static_cast<double>(rounded)) >= 0.5 - slack) [[unlikely]]
        rounded = RoundNearHalf(magnitude, SCALE[decimals]);
    // The sign without a branch: amplitudes change sign at random.
    dst[0] = '-';
    size_t sign = std::signbit(value) ? 1 : 0;
    return sign + RoundedText(dst + sign, rounded, decimals);
}

// FixedTextFast for a float below 1e15 in magnitude: every float times 1,
// 10 or 100 is exact in double (24 significant bits and at most 7 more), so
// rounding the scaled value half to even is exactly what the C library does,
// with no error term.
inline __attribute__((always_inline)) size_t FixedTextFloat(char *dst, float value,
                                                                   int decimals)
{
    static constexpr double SCALE[] = {1, 10, 100};
    uint64_t rounded = RoundHalfEven(std::fabs(static_cast<double>(value)) * SCALE[decimals]);
    dst[0] = '-';
    size_t sign = std::signbit(value) ? 1 : 0;
    return sign + RoundedText(dst + sign, rounded, decimals);
}

// Room for one float of a float list (below 1e15 in magnitude): sign, 15
// digits, point, 2 decimals and separator, and the 8 bytes FixedTextFloat may
// write past them.
constexpr size_t FLOAT_TEXT_ROOM = 32;

// What FloatsInFastRange finds of a block of floats. A float times 100 is
// exact, so a float list takes every float below 1e15 in magnitude, beyond
// FixedFastRange.
enum FloatsRange {
    FLOATS_OUTSIDE = 0,      // some value is 1e15 or more in magnitude, infinite or NaN
    FLOATS_SIGNED = 1,       // all below 1e15, some with a sign
    FLOATS_UNSIGNED = 2,     // all below 1e15, none with a sign (no -0 either)
};

// Which of the above values[0..count) are. A pass over the bits that the
// compiler does several values at a time, so that the loop below needs no
// test per number.
FloatsRange FloatsInFastRange(const float *values, int count);

// Writes values[0..count), all below 1e15 in magnitude, each followed by separator
// (not a line end), at out, which has room for FLOAT_TEXT_ROOM bytes a number.
// Returns the bytes written. Without signs (latencies, frequencies) the loop
// has no sign to look at.
template <int DECIMALS, bool SIGNED>
inline size_t PutFastFloats(char *out, const float *values, int count, char separator)
{
    static constexpr double SCALE[] = {1, 10, 100};
    size_t length = 0;
    for (int i = 0; i < count; ++i) {
        size_t n;
        if constexpr (SIGNED)
            n = FixedTextFloat(out + length, values[i], DECIMALS);
        else
            n = RoundedText(out + length, RoundHalfEven(static_cast<double>(values[i]) * SCALE[DECIMALS]),
                            DECIMALS);
        out[length + n] = separator;
        length += n + 1;
    }
    return length;
}

// The same for a block FloatsInFastRange found in the range.
template <int DECIMALS>
inline size_t PutFastFloats(char *out, const float *values, int count, char separator,
                            FloatsRange range)
{
    return range == FLOATS_UNSIGNED ? PutFastFloats<DECIMALS, false>(out, values, count, separator)
                                    : PutFastFloats<DECIMALS, true>(out, values, count, separator);
}

// The texts of a list of numbers, each followed by a tab, formatted once for
// every output that writes the same numbers with the same decimals (a tab or a
// comma after each; the texts hold neither). The storage stays from sweep to
// sweep and grows to the longest list. A zeroed record is an empty list.
struct FixedTextList {
    char *text;
    size_t length;
    size_t capacity;
    size_t lastStart;   // where the last number's text starts (0 when empty)
    int ready;          // 1: text holds the numbers last formatted
};

// Formats values[0..count) with decimals 0..2. Returns 1; 0 when the storage
// could not grow (the list is then not ready and the caller formats the
// numbers one by one).
int FixedTextListFormat(FixedTextList *list, const float *values, int count, int decimals);

// Marks the list as not holding any numbers.
inline void FixedTextListClear(FixedTextList *list)
{
    list->ready = 0;
}

// Frees the storage and leaves a zeroed list.
void FixedTextListFree(FixedTextList *list);
