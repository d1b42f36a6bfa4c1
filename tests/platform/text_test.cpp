#include "platform/text.h"

#include <gtest/gtest.h>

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
