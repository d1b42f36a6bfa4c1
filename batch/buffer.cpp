/*
 * Grows a heap block by doubling and appends bytes, text or formatted output to it. Each append
 * first asks Reserve for room for the new bytes and a closing NUL, and only then writes and
 * advances size. A zeroed ByteBuffer is a valid empty start, and when growing fails the old
 * contents stay.
 */
#include "batch/buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int Reserve(ByteBuffer *buffer, size_t more)
{
    if (buffer->size + more + 1 <= buffer->capacity)
        return 1;
    size_t wanted = buffer->capacity ? buffer->capacity : 256;
    // With size 250 and 300 more, 551 bytes are needed: 256 doubles to 512, then to 1024.
    while (wanted < buffer->size + more + 1)
        wanted *= 2;
    char *grown = static_cast<char *>(realloc(buffer->data, wanted));
    if (!grown) {
        buffer->failed = 1;
        return 0;
    }
    buffer->data = grown;
    buffer->capacity = wanted;
    return 1;
}

int BufferAppend(ByteBuffer *buffer, const void *bytes, size_t size)
{
    if (!Reserve(buffer, size))
        return 0;
    if (size)
        memcpy(buffer->data + buffer->size, bytes, size);
    buffer->size += size;
    buffer->data[buffer->size] = '\0';
    return 1;
}

int BufferAppendText(ByteBuffer *buffer, const char *text)
{
    return BufferAppend(buffer, text, strlen(text));
}

int BufferFormat(ByteBuffer *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    int needed = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    int ok = needed >= 0 && Reserve(buffer, (size_t)needed);
    if (ok) {
        vsnprintf(buffer->data + buffer->size, (size_t)needed + 1, format, again);
        buffer->size += (size_t)needed;
    }
    va_end(again);
    return ok;
}

void BufferClear(ByteBuffer *buffer)
{
    buffer->size = 0;
    if (buffer->data)
        buffer->data[0] = '\0';
}

void BufferFree(ByteBuffer *buffer)
{
    free(buffer->data);
    *buffer = ByteBuffer{};
}
