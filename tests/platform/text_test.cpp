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
