// Number formatting and small in-place string edits.
//
// Real values are shown and stored as short texts with a fixed number of
// significant digits: fixed-point while the decimal point stays inside a small
// field, a compact scientific form outside it. The digits are always the C
// locale's, whatever locale the process has set.
//
// Each formatter returns a text in a 100-character buffer of its own that
// stays valid until the next call of the same formatter; copy it before
// calling that formatter again. Nothing is allocated.
#pragma once

#include <cstddef>

// Longest text a formatter returns (its buffer holds this plus the terminator).
constexpr int FORMAT_MAX_WIDTH = 99;

// value in a field of at most width characters (right-justified, exactly
// width characters when it fits), with digits significant digits when they
// fit and fewer otherwise; width asterisks when not even one digit fits.
// width is clamped to 0..FORMAT_MAX_WIDTH. Infinities and NaN give "inf",
// "-inf" and "nan" (right-justified, or asterisks when the field is too small).
const char *FormatFixed(float value, int digits, int width);

// FormatFixed with the width digits + 6.
const char *FormatDigits(float value, int digits);

// FormatDigits without its leading and trailing spaces.
const char *FormatDigitsTrimmed(float value, int digits);

// The short form used by dialogs, files and axis labels: FormatDigitsTrimmed
// without the trailing zeros of the mantissa, "0" for zero and for values
// below 1e-35 in magnitude. With 4 digits: 3.14159 -> "3.142",
// 0.000001 -> "1e-6", 99999 -> "100000", -1234567890 -> "-1.235e9".
const char *FormatNumber(float value, int digits);

// Inserts c at position of the terminated text in a buffer of capacity cap
// bytes, moving the rest one place right. A position beyond the end appends.
// Returns the address of the inserted character, or null (text unchanged)
// when the buffer has no room for one more character.
char *InsertChar(char *text, size_t cap, size_t position, char c);

// Removes the character at position, moving the rest one place left; a
// position at or beyond the end changes nothing.
void DeleteChar(char *text, size_t position);

// Removes trailing spaces, then leading spaces; a text of spaces only becomes
// empty. Returns text.
char *TrimSpaces(char *text);
