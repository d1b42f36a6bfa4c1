/*
 * Compares the JSON writer and the checker that copies JSON text with exact expected bytes, so a
 * change of indentation or escaping fails here. The two helpers each run on a buffer of their own,
 * take its bytes into a string and free it, which lets the tables of cases hold plain strings. The
 * writer is driven directly in one test and through JsonCopy in the other.
 */
#include "batch/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Escaped(const std::string &text)
{
    ByteBuffer out = {};
    JsonEscape(&out, text.data(), text.size());
    // The data pointer starts null, so a buffer that nothing was put in must not reach the string
    // constructor as it is.
    std::string s(out.data ? out.data : "", out.size);
    BufferFree(&out);
    return s;
}

// Copies text through the checker; "" when it is refused (reason in *error).
std::string Copied(const std::string &text, std::string *error = nullptr)
{
    ByteBuffer out = {};
    JsonWriter w;
    JsonInit(&w, &out);
    char reason[128];
    int ok = JsonCopy(&w, nullptr, text.data(), text.size(), nullptr, nullptr, reason, sizeof reason);
    // JsonFinish runs only after a successful copy; if either fails, the result is the empty
    // string.
    std::string s = ok && JsonFinish(&w) ? std::string(out.data, out.size) : "";
    // The reason is read only after a refusal, since the array is not initialised here.
    if (error)
        *error = ok ? "" : reason;
    BufferFree(&out);
    return s;
}

} // namespace

// Names of files and recordings may hold any bytes; what comes out is
// always valid UTF-8 with the JSON escapes.
TEST(Json, TextsAreEscapedAndAlwaysValidUtf8)
{
    // A byte that is not part of valid UTF-8 is taken as Windows-1252 by itself: in C0 80, C0
    // becomes U+00C0 (C3 80) and 80 becomes the euro sign (E2 82 AC). Strings holding a NUL need
    // their length given, or they would end at it.
    const struct {
        const char *name;
        std::string in, out;
    } cases[] = {
        {"plain", "cell 1.abf", "cell 1.abf"},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"line ends and tab", "a\r\n\tb", "a\\r\\n\\tb"},
        {"other controls and DEL", std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\\u007f"},
        {"a NUL inside", std::string("a\0b", 3), "a\\u0000b"},
        {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x81", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x81"},
        {"Windows-1252 e acute", "caf\xe9", "caf\xc3\xa9"},
        {"Windows-1252 euro and quotes", "\x80\x93\x94", "\xe2\x82\xac\xe2\x80\x9c\xe2\x80\x9d"},
        {"unused Windows-1252 byte", "\x81", "\\u0081"},
        {"cut sequence", "a\xc3", "a\xc3\x83"},
        {"overlong NUL", "\xc0\x80", "\xc3\x80\xe2\x82\xac"},
        {"encoded surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},
        {"above the last code point", "\xf4\x90\x80\x80", "\xc3\xb4\\u0090\xe2\x82\xac\xe2\x82\xac"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Escaped(c.in), c.out) << c.name;
}

TEST(Json, WriterPutsOneMemberOnALine)
{
    ByteBuffer out = {};
    JsonWriter w;
    JsonInit(&w, &out);
    JsonBeginObject(&w, nullptr);
    JsonString(&w, "name", "x");
    JsonBeginArray(&w, "empty");
    JsonEndArray(&w);
    JsonBeginArray(&w, "list");
    JsonInteger(&w, nullptr, -3);
    JsonBeginObject(&w, nullptr);
    JsonNull(&w, "n");
    JsonEndObject(&w);
    JsonEndArray(&w);
    JsonBool(&w, "yes", 1);
    JsonEndObject(&w);
    ASSERT_TRUE(JsonFinish(&w));
    // Each depth indents by two spaces, while an array without elements stays on its member's
    // line.
    EXPECT_EQ(std::string(out.data, out.size),
              "{\n  \"name\": \"x\",\n  \"empty\": [],\n  \"list\": [\n    -3,\n    {\n"
              "      \"n\": null\n    }\n  ],\n  \"yes\": true\n}\n");
    BufferFree(&out);
}

// The checker of --merge-records: what it takes it writes again in the
// writer's layout, with the same values; what is not JSON it refuses.
TEST(Json, CopyKeepsValuesAndRefusesWhatIsNotJson)
{
    // The surrogate pair D83D DC01 joins into U+1F401, written as F0 9F 90 81; the number keeps
    // its spelling.
    EXPECT_EQ(Copied(" {\"a\" : [1, -2.5e+3, true, null, \"\\u00e9\\ud83d\\udc01\\n\"],\"b\":{}} "),
              "{\n  \"a\": [\n    1,\n    -2.5e+3,\n    true,\n    null,\n"
              "    \"\xc3\xa9\xf0\x9f\x90\x81\\n\"\n  ],\n  \"b\": {}\n}\n");
    const std::string bad[] = {
        "", "{", "{\"a\" 1}", "{\"a\":1,}", "[1 2]", "01", "1.", "-", "tru", "\"a", "\"\\x\"",
        "\"\\ud800\"", "\"\\udc00x\"", "\"\\u0000\"", "\"a\nb\"", "{} {}", "{a:1}",
        std::string(40, '['),
    };
    for (const std::string &text : bad) {
        std::string error;
        EXPECT_EQ(Copied(text, &error), "") << text;
        // An empty result could also come from JsonFinish failing; a reason shows that JsonCopy
        // itself refused the text.
        EXPECT_NE(error, "") << text;
    }
}
