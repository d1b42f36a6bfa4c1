#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(TextHelpers, CopyAlwaysTerminatesAndReportsTheWantedLength)
{
    struct Row { const char *src; size_t cap; const char *want; size_t len; };
    const Row rows[] = {
        {"abc", 8, "abc", 3},
        {"abcdef", 4, "abc", 6},   // cut: result >= cap
        {"", 1, "", 0},
        {nullptr, 4, "", 0},
        {"abcd", 5, "abcd", 4},    // exactly fits
    };
    for (const Row &r : rows) {
        char buf[8] = "XXXXXXX";
        EXPECT_EQ(TextCopy(buf, r.cap, r.src), r.len) << (r.src ? r.src : "(null)");
        EXPECT_STREQ(buf, r.want) << (r.src ? r.src : "(null)");
    }
}

TEST(TextHelpers, FormatAndAppendReportTruncation)
{
    char buf[6];
    EXPECT_EQ(TextFormat(buf, sizeof buf, "%d-%s", 12, "abcdef"), 9u);
    EXPECT_STREQ(buf, "12-ab");
    TextCopy(buf, "ab");
    EXPECT_EQ(TextAppend(buf, "cd"), 4u);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(TextAppend(buf, "efg"), 7u);
    EXPECT_STREQ(buf, "abcde");
}

TEST(TextHelpers, OemTextBecomesAnsi)
{
    // Letters keep their identity, signs without an ANSI form become a near one,
    // plain bytes and zero bytes stay.
    const struct { unsigned char oem, ansi; } rows[] = {
        {0x82, 0xE9}, {0x8E, 0xC4}, {0x9A, 0xDC}, {0xE1, 0xDF}, {0xE6, 0xB5}, {0xF8, 0xB0},
        {0xC4, '-'},  {0xB3, '|'},  {0xDB, '#'},  {'A', 'A'},   {0x00, 0x00}, {0x7F, 0x7F},
    };
    for (const auto &row : rows) {
        char text[1] = {(char)row.oem};
        TextOemToAnsi(text, 1);
        EXPECT_EQ(row.ansi, (unsigned char)text[0]) << std::hex << (int)row.oem;
    }
}

TEST(TextHelpers, AnsiAndStrayBytesBecomeUtf8)
{
    struct Row {
        int ansi;             // 1: TextAnsiToUtf8, 0: TextToUtf8
        const char *src;
        const char *want;
    };
    const Row rows[] = {
        {1, "Vm", "Vm"},
        {1, "\xB5V", "\xC2\xB5V"},                   // micro sign
        {1, "\x80 \x99", "\xE2\x82\xAC \xE2\x84\xA2"}, // euro and trade mark: three bytes
        {1, "\x81", "\xC2\x81"},                     // a byte the code page leaves free
        {1, "\xC3\xA9", "\xC3\x83\xC2\xA9"},         // Windows-1252 even where it looks like UTF-8
        {0, "caf\xC3\xA9/r.abf", "caf\xC3\xA9/r.abf"},
        {0, "caf\xE9.abf", "caf\xC3\xA9.abf"},       // a stray byte is read as Windows-1252
        {0, "\xC0\xAF", "\xC3\x80\xC2\xAF"},         // an overlong form is no UTF-8
        {0, "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // nor is a surrogate
        {0, "\xE2\x82", "\xC3\xA2\xE2\x80\x9A"},     // nor a cut sequence
    };
    for (const Row &r : rows) {
        char out[32];
        size_t length = r.ansi ? TextAnsiToUtf8(out, sizeof out, r.src, strlen(r.src))
                               : TextToUtf8(out, sizeof out, r.src);
        EXPECT_STREQ(out, r.want) << r.src;
        EXPECT_EQ(length, strlen(r.want)) << r.src;
    }
    // Stops at a zero byte within length, and reports the length a cut text needs.
    char small[4];
    EXPECT_EQ(TextAnsiToUtf8(small, sizeof small, "ab\0cd", 5), 2u);
    EXPECT_EQ(TextAnsiToUtf8(small, sizeof small, "\xB5\xB5\xB5", 3), 6u);
    EXPECT_EQ(strlen(small), 3u);
}
