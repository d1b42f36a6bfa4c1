// A growable block of bytes on the heap, for texts whose length is not known
// in advance (a run record, the pieces a worker hands back).
#pragma once

#include <cstddef>

struct ByteBuffer {
    char *data;        // size bytes, and a NUL after them once anything was added
    size_t size;
    size_t capacity;
    int failed;        // memory ran out: something was not added
};

// Appends size bytes. Returns 1; 0 (and failed set) without memory.
int BufferAppend(ByteBuffer *buffer, const void *bytes, size_t size);
int BufferAppendText(ByteBuffer *buffer, const char *text);
// Appends like printf (any length).
int BufferFormat(ByteBuffer *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Empties the buffer, keeping its memory.
void BufferClear(ByteBuffer *buffer);
// Frees the memory; the buffer is empty and usable again.
void BufferFree(ByteBuffer *buffer);
