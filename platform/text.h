// Bounded text helpers. Every fixed character buffer of the program is filled
// through these two functions: they always terminate the destination (when its
// capacity is above zero) and report truncation.
#pragma once

#include <cstddef>

// Copies src into dst, whose capacity is cap bytes including the terminator.
// Returns the length of src; a result >= cap means the copy was cut short.
// A null src copies as the empty text. With cap 0 nothing is written.
size_t TextCopy(char *dst, size_t cap, const char *src);

// Formats like snprintf into dst (capacity cap, always terminated when cap > 0).
// Returns the length the full text needed (>= cap means truncated), or -1
// cast to size_t on a format error, in which case dst holds the empty text.
size_t TextFormat(char *dst, size_t cap, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Appends src to the terminated text in dst. Returns the length the whole text
// needed; a result >= cap means the append was cut short.
size_t TextAppend(char *dst, size_t cap, const char *src);

// Fixed-capacity overloads that take the capacity from the array type.
template <size_t N> size_t TextCopy(char (&dst)[N], const char *src) { return TextCopy(dst, N, src); }
template <size_t N> size_t TextAppend(char (&dst)[N], const char *src) { return TextAppend(dst, N, src); }

// Converts length bytes of text in place from the OEM character set (code
// page 437) to the ANSI one (code page 1252): letters keep their identity,
// signs without an ANSI form become their nearest plain character. Bytes
// below 0x80 and zero bytes stay as they are.
void TextOemToAnsi(char *text, size_t length);
