// The exact text of a number in fixed notation, as "%.<decimals>f" writes it,
// without the C library for the usual values. The hot pieces are inline so
// that the buffered writer formats each per-spike number straight into its
// buffer.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The text OutputFixed writes, into dst (capacity cap, at least 32 for every
// finite value). Returns its length, like TextFormat.
size_t OutputFixedText(char *dst, size_t cap, double value, int decimals);

// "00" to "99", two digits for one division.
inline constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digits of magnitude, most significant first, with a point before the last
// `decimals` digits. Returns the length; up to 8 bytes after the text may be
// overwritten (callers give at least 32 bytes of room). Millions of numbers
// pass through here: the length is found first, so that every digit goes
// straight to its place, two at a time.
inline __attribute__((always_inline)) size_t FixedDigits(char *out, uint64_t magnitude,
                                                               int decimals)
{
    static const uint64_t POWERS_OF_TEN[] = {
        1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
        100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
        10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull,
        100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull};
    // log10 from the bit length (1233 / 4096 just above log10(2)), then one
    // comparison settles the digit count: no branch that depends on the number.
    int bits = 64 - __builtin_clzll(magnitude | 1);
    int power = (bits * 1233) >> 12;
    int digits = power + (magnitude >= POWERS_OF_TEN[power] ? 1 : 0);
    if (digits <= decimals)
        digits = decimals + 1;  // a leading "0" before the point (and "0" for zero)
    size_t n = static_cast<size_t>(digits) + (decimals > 0 ? 1 : 0);
    if (magnitude < 100000000) {
        // The usual latencies and amplitudes: eight digits with leading zeros
        // from two independent halves, and the wanted ones copied out at
        // fixed sizes, with no branch on the number's length (such branches
        // are mispredicted as lengths vary from row to row).
        char eight[16] = {};
        uint32_t high = static_cast<uint32_t>(magnitude) / 10000;
        uint32_t low = static_cast<uint32_t>(magnitude) % 10000;
        memcpy(eight, DIGIT_PAIRS + 2 * (high / 100), 2);
        memcpy(eight + 2, DIGIT_PAIRS + 2 * (high % 100), 2);
        memcpy(eight + 4, DIGIT_PAIRS + 2 * (low / 100), 2);
        memcpy(eight + 6, DIGIT_PAIRS + 2 * (low % 100), 2);
        memcpy(out, eight + 8 - digits, 8);
        if (decimals > 0) {
            int whole = digits - decimals;
            out[whole] = '.';
            memcpy(out + whole + 1, eight + 8 - decimals, 2);
        }
        return n;
    }
    char *p = out + n;
    if (decimals == 2) {
        p -= 2;
        memcpy(p, DIGIT_PAIRS + 2 * (magnitude % 100), 2);
        magnitude /= 100;
    } else {
        for (int i = 0; i < decimals; ++i) {
            *--p = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        }
    }
    if (decimals > 0)
        *--p = '.';
    // Exactly as many places are left as magnitude has digits.
    while (p - out >= 2) {
        p -= 2;
        memcpy(p, DIGIT_PAIRS + 2 * (magnitude % 100), 2);
        magnitude /= 100;
    }
    if (p > out)
        *--p = static_cast<char>('0' + magnitude);
    return n;
}

// The exact rounding error of value * scale (scale a small integer), so that
// value * scale == product + error exactly. Veltkamp's split keeps every
// partial product exact; no fused multiply-add is involved.
inline double ProductError(double value, double scale, double product)
{
    double c = 134217729.0 * value;  // 2^27 + 1
    double high = c - (c - value);
    double low = value - high;
    return (high * scale - product) + low * scale;
}

// The values the fast form below handles; the rest go to the C library.
inline int FixedFastRange(double value, int decimals)
{
    return decimals >= 0 && decimals <= 2 && std::fabs(value) < 1e15;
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

// The text of value with decimals 0..2 (FixedFastRange), without terminator;
// returns its length, at most 20. Inlined with a constant decimals, the
// per-spike numbers cost no call and no branch on the precision.
inline __attribute__((always_inline)) size_t FixedTextFast(char *dst, double value,
                                                                  int decimals)
{
    static const double SCALE[] = {1, 10, 100};
    // Rounding to nearest, ties to even, of the exact decimal value, as the
    // C library does.
    // Rounding is symmetric: work on the magnitude, where every step below is exact.
    double magnitude = std::fabs(value);
    double scale = SCALE[decimals];
    double scaled = magnitude * scale;
    // Truncation is the floor here (scaled is at most 1e17, far inside the
    // integer range), and costs one conversion instead of a library floor.
    double whole = static_cast<double>(static_cast<int64_t>(scaled));
    double aboveHalf = (scaled - whole) - 0.5;
    double slack = scaled * 0x1p-50 + 0x1p-60;
    uint64_t rounded = static_cast<uint64_t>(whole);
    if (std::fabs(aboveHalf) > slack || magnitude < 1e-200) {
        rounded += aboveHalf > 0;
    } else {
        // Near a half the product's own rounding decides nothing: use the exact value.
        double exact = aboveHalf + ProductError(magnitude, scale, scaled);
        rounded += exact > 0 || (exact == 0 && (rounded & 1));
    }
    size_t n = 0;
    if (std::signbit(value))
        dst[n++] = '-';
    return n + FixedDigits(dst + n, rounded, decimals);
}
