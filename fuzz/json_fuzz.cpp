// The JSON reader that --merge-records feeds with run records from other
// machines: any bytes are checked and copied as a run record is, once on
// their own and once as a member of an outer object. Looks for crashes,
// overruns, output that is not valid UTF-8, and copies that do not settle:
// what was accepted must read back, and its copy copy to the same bytes.
#include "batch/json.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void SeeText(void *context, int depth, const char *, const char *text)
{
    if (text == nullptr || depth < 0 || depth > JSON_DEPTH_MAX)
        abort();
    ++*static_cast<int *>(context);
}

// 1 when bytes are well-formed UTF-8 (no overlong forms, no surrogates).
int ValidUtf8(const unsigned char *s, size_t n)
{
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > n || (len == 2 && c < 0xC2) || c > 0xF4)
            return 0;
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return 0;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        i += len;
    }
    return 1;
}

// Copies text as the whole document; returns 1 when it was accepted.
int Copy(const char *text, size_t size, ByteBuffer *out, int *texts)
{
    JsonWriter w;
    JsonInit(&w, out);
    char error[128];
    if (!JsonCopy(&w, nullptr, text, size, SeeText, texts, error, sizeof error))
        return 0;
    if (!JsonFinish(&w))
        abort();
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    ByteBuffer first = {}, second = {}, third = {}, outer = {};
    int texts = 0, textsAgain = 0;
    if (Copy(text, size, &first, &texts)) {
        if (first.failed || !ValidUtf8(reinterpret_cast<const unsigned char *>(first.data), first.size))
            abort();
        // The copy reads back, with as many texts, and its copy copies to
        // itself. (A control character U+0080..U+009F made from a byte that
        // was not UTF-8 is written escaped, one read as UTF-8 is not: the
        // first copy may differ from the second in that only.)
        int textsThird = 0;
        if (!Copy(first.data, first.size, &second, &textsAgain) || textsAgain != texts ||
            !Copy(second.data, second.size, &third, &textsThird) || textsThird != texts ||
            third.size != second.size || memcmp(second.data, third.data, second.size) != 0)
            abort();
        // As the merged record holds it: one level deeper.
        JsonWriter w;
        JsonInit(&w, &outer);
        JsonBeginObject(&w, nullptr);
        char error[128];
        int copied = JsonCopy(&w, "record", text, size, nullptr, nullptr, error, sizeof error);
        JsonEndObject(&w);
        if (copied && !JsonFinish(&w))
            abort();
    }
    BufferFree(&first);
    BufferFree(&second);
    BufferFree(&third);
    BufferFree(&outer);
    return 0;
}
