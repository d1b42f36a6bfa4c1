// A small JSON writer (one member a line, two blanks of indentation a level)
// and a checker that copies a JSON text through the writer.
//
// Texts are written as UTF-8. Bytes of a text that do not form UTF-8 (a
// file name on a disk of another system, a channel name stored by the
// recording program) are taken as characters of Windows-1252, the character
// set of the recordings' own texts; its five unused bytes become the control
// characters of the same number. So every text comes out as valid UTF-8 and
// a name that was already UTF-8 stays as it was. Control characters, the
// quote and the backslash are escaped.
#pragma once

#include "batch/buffer.h"

#include <cstddef>
#include <cstdint>

constexpr int JSON_DEPTH_MAX = 32;

struct JsonWriter {
    ByteBuffer *out;
    int depth;
    int count[JSON_DEPTH_MAX + 1];    // members written so far at each open level
    int failed;                       // too deep, or out of memory
};

void JsonInit(JsonWriter *writer, ByteBuffer *out);

// Each value below is a member of the object being written when key is not
// null, else an element of the array being written (or the whole text).
void JsonBeginObject(JsonWriter *writer, const char *key);
void JsonEndObject(JsonWriter *writer);
void JsonBeginArray(JsonWriter *writer, const char *key);
void JsonEndArray(JsonWriter *writer);
// A text of length bytes; a null text is written as null.
void JsonText(JsonWriter *writer, const char *key, const char *text, size_t length);
void JsonString(JsonWriter *writer, const char *key, const char *text);
void JsonInteger(JsonWriter *writer, const char *key, long long value);
void JsonUnsigned(JsonWriter *writer, const char *key, uint64_t value);
void JsonBool(JsonWriter *writer, const char *key, int value);
void JsonNull(JsonWriter *writer, const char *key);
// Ends the text with a line end. Returns 1 when everything was written.
int JsonFinish(JsonWriter *writer);

// Appends text (length bytes) to out as the inside of a JSON string, as above.
void JsonEscape(ByteBuffer *out, const char *text, size_t length);

// Told of every text value of a copied document, with its member name (null
// in an array) and its depth (1: a member of the outer object).
using JsonTextSeen = void (*)(void *context, int depth, const char *key, const char *text);

// Checks that text (length bytes) is one JSON value and writes it through
// writer as the member key (or element), re-indented; seen (may be null) is
// told of every text value. Returns 1; 0 with a short reason and the byte
// offset in error (capacity cap) when it is not JSON or nests deeper than
// the writer allows.
int JsonCopy(JsonWriter *writer, const char *key, const char *text, size_t length,
             JsonTextSeen seen, void *context, char *error, size_t cap);
