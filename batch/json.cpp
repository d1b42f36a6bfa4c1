/*
 * Writes JSON text into a byte buffer, and checks foreign JSON by reading it and writing it again
 * through the same writer. Every value passes through BeginValue, which sets the comma, line end,
 * indentation and name from the writer's depth and its member count at that depth. The reader
 * descends recursively and writes each value as soon as it is read, so a text found wrong halfway
 * has already left its first part in the buffer. Failures stay recorded, in the writer's failed
 * flag and the reader's problem, and are judged at the end by JsonFinish and JsonCopy.
 */
#include "batch/json.h"

#include "platform/text.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

// ---- texts ---------------------------------------------------------------

// Unicode of the bytes 0x80..0x9F in Windows-1252; the unused five keep
// their own number.
static const uint16_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes c as one to four bytes of UTF-8: the lead byte carries the length and the top bits, each
// following byte six more bits. 0x20AC gives E2 82 AC. c is not checked here, so a caller must not
// pass a surrogate or a value above 0x10FFFF.
static void AppendCodePoint(ByteBuffer *out, uint32_t c)
{
    char bytes[4];
    size_t n;
    if (c < 0x80) {
        bytes[0] = (char)c;
        n = 1;
    } else if (c < 0x800) {
        bytes[0] = (char)(0xC0 | c >> 6);
        bytes[1] = (char)(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        bytes[0] = (char)(0xE0 | c >> 12);
        bytes[1] = (char)(0x80 | (c >> 6 & 0x3F));
        bytes[2] = (char)(0x80 | (c & 0x3F));
        n = 3;
    } else {
        bytes[0] = (char)(0xF0 | c >> 18);
        bytes[1] = (char)(0x80 | (c >> 12 & 0x3F));
        bytes[2] = (char)(0x80 | (c >> 6 & 0x3F));
        bytes[3] = (char)(0x80 | (c & 0x3F));
        n = 4;
    }
    BufferAppend(out, bytes, n);
}

// The length of the well-formed UTF-8 sequence at p (at most left bytes), or
// 0 when the bytes there are not one (overlong forms, surrogates and values
// above 0x10FFFF are not).
static size_t Utf8SequenceLength(const unsigned char *p, size_t left)
{
    unsigned char b = p[0];
    size_t n;
    uint32_t c, least;
    // C0 and C1 are left out because they could only begin overlong forms of characters below
    // 0x80.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2, c = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, c = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, c = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not well-formed, and its missing bytes must not
    // be read.
    if (left < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (p[i] & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below the least value
    // 0x800 of three bytes, and F4 90 80 80 to 0x110000.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

void JsonEscape(ByteBuffer *out, const char *text, size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char b = p[i];
        if (b >= 0x80) {
            size_t n = Utf8SequenceLength(p + i, length - i);
            if (n > 0) {
                BufferAppend(out, p + i, n);
                i += n;
                continue;
            }
            // From 0xA0 up, Windows-1252 and Unicode share their numbers, so the table covers only
            // 0x80 to 0x9F.
            uint32_t c = b < 0xA0 ? WINDOWS_1252_HIGH[b - 0x80] : b;
            if (c < 0xA0) {
                BufferFormat(out, "\\u%04x", (unsigned)c);
            } else {
                AppendCodePoint(out, c);
            }
            // Only one byte is used up, so the next one gets its own chance to begin a UTF-8
            // sequence.
            ++i;
            continue;
        }
        const char *escape = nullptr;
        switch (b) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        default: break;
        }
        if (escape)
            BufferAppendText(out, escape);
        else if (b < 0x20 || b == 0x7F)
            BufferFormat(out, "\\u%04x", (unsigned)b);
        else
            BufferAppend(out, p + i, 1);
        ++i;
    }
}

// ---- the writer ------------------------------------------------------------

void JsonInit(JsonWriter *writer, ByteBuffer *out)
{
    // Zeroing puts the writer at depth 0 with no members and no failure. The buffer is neither
    // cleared nor owned, and must outlive the writer.
    memset(writer, 0, sizeof *writer);
    writer->out = out;
}

static void Indent(JsonWriter *w)
{
    static const char BLANKS[] = "                                                                ";
    int blanks = 2 * w->depth;
    while (blanks > 0) {
        int n = blanks < (int)sizeof BLANKS - 1 ? blanks : (int)sizeof BLANKS - 1;
        BufferAppend(w->out, BLANKS, (size_t)n);
        blanks -= n;
    }
}

// The separator, line end and indentation before a value, and its name.
static void BeginValue(JsonWriter *w, const char *key)
{
    // At depth 0 the value is the whole text, so no line end or separator goes before it.
    if (w->depth > 0) {
        BufferAppendText(w->out, w->count[w->depth] > 0 ? ",\n" : "\n");
        Indent(w);
    }
    // Counted at the level the value belongs to, before Open goes deeper, so that the next value
    // there gets its comma.
    w->count[w->depth]++;
    if (key) {
        BufferAppendText(w->out, "\"");
        JsonEscape(w->out, key, strlen(key));
        BufferAppendText(w->out, "\": ");
    }
}

// Writes the bracket and goes one level down. With JSON_DEPTH_MAX levels open the depth stays as
// it is, which keeps count within its bounds; the brackets no longer match then, but failed stays
// set and JsonFinish returns 0.
static void Open(JsonWriter *w, const char *key, const char *bracket)
{
    BeginValue(w, key);
    BufferAppendText(w->out, bracket);
    if (w->depth >= JSON_DEPTH_MAX) {
        w->failed = 1;
        return;
    }
    w->count[++w->depth] = 0;
}

// Ends the innermost level. A call with nothing open writes nothing and marks the writer as
// failed.
static void Close(JsonWriter *w, const char *bracket)
{
    if (w->depth == 0) {
        w->failed = 1;
        return;
    }
    // The depth drops before Indent runs, so the closing bracket lines up with the line that
    // opened it. Without members it follows the opening one directly, as in {} or [].
    int members = w->count[w->depth--];
    if (members > 0) {
        BufferAppendText(w->out, "\n");
        Indent(w);
    }
    BufferAppendText(w->out, bracket);
}

// The writer does not remember which kind of bracket is open, so the caller must pair each begin
// with the end of the same kind.
void JsonBeginObject(JsonWriter *writer, const char *key) { Open(writer, key, "{"); }
void JsonEndObject(JsonWriter *writer) { Close(writer, "}"); }
void JsonBeginArray(JsonWriter *writer, const char *key) { Open(writer, key, "["); }
void JsonEndArray(JsonWriter *writer) { Close(writer, "]"); }

void JsonText(JsonWriter *writer, const char *key, const char *text, size_t length)
{
    if (!text) {
        JsonNull(writer, key);
        return;
    }
    BeginValue(writer, key);
    BufferAppendText(writer->out, "\"");
    JsonEscape(writer->out, text, length);
    BufferAppendText(writer->out, "\"");
}

void JsonString(JsonWriter *writer, const char *key, const char *text)
{
    // strlen must not see a null text; JsonText turns that into null whatever the length.
    JsonText(writer, key, text, text ? strlen(text) : 0);
}

void JsonInteger(JsonWriter *writer, const char *key, long long value)
{
    BeginValue(writer, key);
    BufferFormat(writer->out, "%lld", value);
}

void JsonUnsigned(JsonWriter *writer, const char *key, uint64_t value)
{
    BeginValue(writer, key);
    BufferFormat(writer->out, "%llu", (unsigned long long)value);
}

void JsonBool(JsonWriter *writer, const char *key, int value)
{
    BeginValue(writer, key);
    BufferAppendText(writer->out, value ? "true" : "false");
}

void JsonNull(JsonWriter *writer, const char *key)
{
    BeginValue(writer, key);
    BufferAppendText(writer->out, "null");
}

// Writes text without quotes or escapes, so it must already be a valid JSON token, such as a
// number or word the reader has checked.
static void Raw(JsonWriter *writer, const char *key, const char *text, size_t length)
{
    BeginValue(writer, key);
    BufferAppend(writer->out, text, length);
}

int JsonFinish(JsonWriter *writer)
{
    BufferAppendText(writer->out, "\n");
    // The calls above ignore the results of their appends, so the buffer's own failed flag is
    // looked at here. A level still open also makes the text incomplete.
    return !writer->failed && writer->depth == 0 && !writer->out->failed;
}

// ---- the checker -----------------------------------------------------------

struct JsonReader {
    // Not taken to end in a NUL: each read is guarded by length.
    const char *text;
    size_t length;
    // Stays at or below length, so that length - at cannot wrap around.
    size_t at;
    JsonWriter *writer;
    JsonTextSeen seen;
    void *context;
    const char *problem;    // null while all is well
};

static void SkipBlanks(JsonReader *r)
{
    while (r->at < r->length && (r->text[r->at] == ' ' || r->text[r->at] == '\t' ||
                                 r->text[r->at] == '\n' || r->text[r->at] == '\r'))
        ++r->at;
}

// Keeps the first reason, which is the most exact one, when callers further out report their own.
// The result is 0 so that a reader can return it directly.
static int Problem(JsonReader *r, const char *what)
{
    if (!r->problem)
        r->problem = what;
    return 0;
}

static int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Moves on only after four right digits, so an error's offset points at the first of them.
static int ReadHex4(JsonReader *r, uint32_t *value)
{
    if (r->length - r->at < 4)
        return Problem(r, "a cut \\u escape");
    *value = 0;
    for (int i = 0; i < 4; ++i) {
        int d = HexDigit(r->text[r->at + i]);
        if (d < 0)
            return Problem(r, "a wrong \\u escape");
        *value = *value << 4 | (uint32_t)d;
    }
    r->at += 4;
    return 1;
}

// Reads a string at r->at (its opening quote) and decodes it into out.
static int ReadString(JsonReader *r, ByteBuffer *out)
{
    // Lets one buffer serve all the names of an object in turn.
    BufferClear(out);
    ++r->at;
    while (r->at < r->length) {
        unsigned char b = (unsigned char)r->text[r->at];
        if (b == '"') {
            ++r->at;
            // An empty text gets here with nothing appended, yet callers read out's data as a
            // string, so this append of no bytes is made for it too.
            return BufferAppend(out, "", 0);
        }
        if (b < 0x20)
            return Problem(r, "a control character in a text");
        // Bytes from 0x80 up are taken as they are; JsonEscape sorts out those that are not UTF-8
        // when the text is written.
        if (b != '\\') {
            BufferAppend(out, &r->text[r->at++], 1);
            continue;
        }
        if (++r->at >= r->length)
            break;
        char e = r->text[r->at++];
        // Both strings run in parallel: n stands at place 5 in SIMPLE, and place 5 in MEANS is the
        // line feed.
        static const char SIMPLE[] = "\"\\/bfnrt";
        static const char MEANS[] = "\"\\/\b\f\n\r\t";
        const char *simple = strchr(SIMPLE, e);
        // strchr also finds the NUL that ends SIMPLE, so a NUL after the backslash has to be
        // excluded by testing e.
        if (simple && e) {
            BufferAppend(out, &MEANS[simple - SIMPLE], 1);
            continue;
        }
        if (e != 'u')
            return Problem(r, "a wrong escape");
        uint32_t c;
        if (!ReadHex4(r, &c))
            return 0;
        if (c >= 0xD800 && c <= 0xDBFF) {
            uint32_t low;
            if (r->length - r->at < 2 || r->text[r->at] != '\\' || r->text[r->at + 1] != 'u')
                return Problem(r, "a lone surrogate");
            r->at += 2;
            if (!ReadHex4(r, &low))
                return 0;
            if (low < 0xDC00 || low > 0xDFFF)
                return Problem(r, "a lone surrogate");
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return Problem(r, "a lone surrogate");
        }
        // Decoded texts are handed on as strings ended by a NUL, which one inside would cut short.
        if (c == 0)
            return Problem(r, "a NUL character in a text");
        AppendCodePoint(out, c);
    }
    return Problem(r, "a text without its closing quote");
}

// Checks the number's form but does not convert it: the characters are copied as they stand, so
// 1.50 stays 1.50 and long numbers lose no digits.
static int ReadNumber(JsonReader *r, const char *key)
{
    size_t start = r->at;
    const char *t = r->text;
    auto digits = [&]() {
        size_t first = r->at;
        while (r->at < r->length && t[r->at] >= '0' && t[r->at] <= '9')
            ++r->at;
        return r->at > first;
    };
    if (r->at < r->length && t[r->at] == '-')
        ++r->at;
    // A leading 0 ends the whole part. In 012 the number is 0, and the caller then refuses the 1
    // as something that cannot follow a value.
    if (r->at < r->length && t[r->at] == '0')
        ++r->at;
    else if (!digits())
        return Problem(r, "a wrong number");
    if (r->at < r->length && t[r->at] == '.') {
        ++r->at;
        if (!digits())
            return Problem(r, "a wrong number");
    }
    if (r->at < r->length && (t[r->at] == 'e' || t[r->at] == 'E')) {
        ++r->at;
        if (r->at < r->length && (t[r->at] == '+' || t[r->at] == '-'))
            ++r->at;
        if (!digits())
            return Problem(r, "a wrong number");
    }
    Raw(r->writer, key, t + start, r->at - start);
    return 1;
}

// Declared ahead because containers and values read each other recursively.
static int ReadValue(JsonReader *r, const char *key, int depth);

static int ReadContainer(JsonReader *r, const char *key, int depth, int isObject)
{
    // Tested before the writer opens the level, so its own limit is not hit, and the recursion is
    // bounded as well. A copy that starts at depth 1 can nest 31 containers.
    if (depth >= JSON_DEPTH_MAX)
        return Problem(r, "nested too deeply");
    char closing = isObject ? '}' : ']';
    if (isObject)
        JsonBeginObject(r->writer, key);
    else
        JsonBeginArray(r->writer, key);
    ++r->at;
    SkipBlanks(r);
    // The empty container is handled apart, so that in the loop a closing bracket is accepted only
    // after a value. That refuses the last comma in [1,].
    if (r->at < r->length && r->text[r->at] == closing) {
        ++r->at;
    } else {
        // Owned by this call, so nested objects cannot overwrite the name while its value is read.
        // Errors leave the loop by break, not return, so that it is freed.
        ByteBuffer name = {};
        int ok = 1;
        while (ok) {
            SkipBlanks(r);
            if (isObject) {
                if (r->at >= r->length || r->text[r->at] != '"' || !ReadString(r, &name)) {
                    ok = Problem(r, "a member without a name");
                    break;
                }
                if (strlen(name.data) != name.size) {
                    ok = Problem(r, "a NUL character in a name");
                    break;
                }
                SkipBlanks(r);
                if (r->at >= r->length || r->text[r->at] != ':') {
                    ok = Problem(r, "a name without a colon");
                    break;
                }
                ++r->at;
            }
            if (!ReadValue(r, isObject ? name.data : nullptr, depth + 1)) {
                ok = 0;
                break;
            }
            SkipBlanks(r);
            if (r->at < r->length && r->text[r->at] == ',') {
                ++r->at;
                continue;
            }
            if (r->at < r->length && r->text[r->at] == closing) {
                ++r->at;
                break;
            }
            ok = Problem(r, isObject ? "an object not closed" : "an array not closed");
        }
        BufferFree(&name);
        if (!ok)
            return 0;
    }
    if (isObject)
        JsonEndObject(r->writer);
    else
        JsonEndArray(r->writer);
    return 1;
}

// The first character alone decides the kind of value. depth is the number of containers open
// around it.
static int ReadValue(JsonReader *r, const char *key, int depth)
{
    SkipBlanks(r);
    if (r->at >= r->length)
        return Problem(r, "a value missing");
    char c = r->text[r->at];
    if (c == '{' || c == '[')
        return ReadContainer(r, key, depth, c == '{');
    if (c == '"') {
        ByteBuffer value = {};
        int ok = ReadString(r, &value);
        if (ok) {
            JsonText(r->writer, key, value.data, value.size);
            // seen gets the decoded text, before any escaping. It is freed right afterwards, so a
            // callback that wants to keep it must copy it.
            if (r->seen)
                r->seen(r->context, depth, key, value.data);
        }
        BufferFree(&value);
        return ok;
    }
    if (c == '-' || (c >= '0' && c <= '9'))
        return ReadNumber(r, key);
    // Only the word's own length is compared: truex is read as true, and the x is refused by
    // whoever reads on after the value.
    for (const char *word : {"true", "false", "null"}) {
        size_t n = strlen(word);
        if (r->length - r->at >= n && memcmp(r->text + r->at, word, n) == 0) {
            Raw(r->writer, key, word, n);
            r->at += n;
            return 1;
        }
    }
    return Problem(r, "not a value");
}

int JsonCopy(JsonWriter *writer, const char *key, const char *text, size_t length,
             JsonTextSeen seen, void *context, char *error, size_t cap)
{
    JsonReader r = {text, length, 0, writer, seen, context, nullptr};
    // The copy starts at the writer's level: a depth limit counts from there.
    int ok = ReadValue(&r, key, writer->depth);
    SkipBlanks(&r);
    // Only blanks may follow the value, so a second value such as in 1 2 is refused.
    if (ok && r.at != r.length)
        ok = Problem(&r, "more after the value");
    // Also catches a writer that had failed before the copy began.
    if (ok && writer->failed)
        ok = Problem(&r, "nested too deeply");
    // error is written only on failure. What was copied up to then stays in the writer's buffer,
    // possibly with levels still open.
    if (!ok)
        TextFormat(error, cap, "%s at byte %zu", r.problem, r.at);
    return ok;
}
