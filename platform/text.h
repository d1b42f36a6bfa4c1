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

// Converts the Windows-1252 text src (length bytes, or up to its first zero
// byte) into UTF-8 in dst (capacity cap, always terminated when cap > 0).
// The five bytes that code page leaves free become the control characters of
// the same number. Returns the length the whole text needs (>= cap: cut, and
// then possibly in the middle of a character).
size_t TextAnsiToUtf8(char *dst, size_t cap, const char *src, size_t length);

// Copies the terminated text src into dst as UTF-8: well-formed UTF-8 as it
// stands, every other byte read as Windows-1252 (for names from the system,
// which are bytes without a declared encoding). Returns as TextAnsiToUtf8.
size_t TextToUtf8(char *dst, size_t cap, const char *src);
