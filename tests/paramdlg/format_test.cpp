/*
 * Pins down the exact text the number formatters produce, and the small in-place string edits.
 * FormatNumber gives the shortest form, FormatFixed fills a field of a given width, and
 * FormatDigits derives the width from the digit count. The locale test also sends a number back
 * through ParseValue, so writing and reading are held to the same decimal point. Most checks are
 * tables of value and expected text, so a new case is one more row.
 */
#include "paramdlg/format/format.h"
#include "paramdlg/paramdlg.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

namespace {

struct NumberCase {
    float value;
    const char *text;
};

// Rounding comes before the choice of notation: 99999 at four digits becomes 100000. Plain
// notation holds up to ten characters at the large end, so 1234567890 stays plain as 1235000000,
// while its negative would need eleven and turns into -1.235e9. At the small end 0.00001 is plain
// and 0.000001 is not. Magnitudes near 1e-36 collapse to 0, without a sign, though 2.5e-35
// survives.
TEST(FormatNumber, FourDigitTable)
{
    const NumberCase cases[] = {
        {0, "0"},
        {1, "1"},
        {15, "15"},
        {-60, "-60"},
        {0.1f, "0.1"},
        {0.5f, "0.5"},
        {3.14159f, "3.142"},
        {0.001f, "0.001"},
        {0.00001f, "0.00001"},
        {0.000001f, "1e-6"},
        {100000, "100000"},
        {99999, "100000"},
        {12345678, "12350000"},
        {1234567890.0f, "1235000000"},
        {10000000000.0f, "1e10"},
        {-1234567890.0f, "-1.235e9"},
        // Negative values go scientific one place earlier at the small end too.
        {-0.00001f, "-1e-5"},
        {-0.0001f, "-0.0001"},
        {0.123456f, "0.1235"},
        {-25, "-25"},
        {1e-36f, "0"},
        {-1e-36f, "0"},
        {2.5e-35f, "2.5e-35"},
        {50, "50"},
        {-28, "-28"},
    };
    for (const NumberCase &c : cases)
        EXPECT_STREQ(FormatNumber(c.value, 4), c.text) << "value " << c.value;
}

// One field: digits counts significant digits, and text is the whole field, blanks included,
// exactly width characters long.
struct FieldCase {
    float value;
    int digits;
    int width;
    const char *text;
};

// Results are aligned to the right: 15 with four digits is 15.00, padded with five blanks to fill
// ten. When the digits do not fit they are reduced, as 123.456 needs seven characters and becomes
// 123.5 in five. If no digit can be shown, or none is asked for, the field is filled with
// asterisks so that it cannot pass for a value.
TEST(FormatFixed, FieldExamples)
{
    const FieldCase cases[] = {
        {15, 4, 10, "     15.00"},
        {0.5f, 4, 10, "    0.5000"},
        {0.000001f, 4, 10, "  1.000e-6"},
        {100000, 4, 10, "    100000"},
        {-60, 4, 10, "    -60.00"},
        {0, 4, 10, "    0.0000"},
        {-0.001f, 4, 10, " -0.001000"},
        {10000000000.0f, 4, 10, "  1.000e10"},
        // Too narrow for every digit: fewer digits.
        {123.456f, 6, 5, "123.5"},
        {1e20f, 4, 5, " 1e20"},
        // Not even one digit fits.
        {1e20f, 4, 3, "***"},
        {5, 0, 4, "****"},
    };
    for (const FieldCase &c : cases)
        EXPECT_STREQ(FormatFixed(c.value, c.digits, c.width), c.text)
            << "value " << c.value << " digits " << c.digits << " width " << c.width;
}

TEST(FormatFixed, NegativeValueInANarrowFieldKeepsItsSign)
{
    // With no space left before the digits the sign would be dropped; the
    // formatter gives up a digit instead.
    const char *text = FormatFixed(-1.5f, 4, 5);
    // Four digits would give -1.500, six characters for a field of five.
    EXPECT_EQ(strlen(text), 5u);
    EXPECT_EQ(text[0], '-') << text;
    EXPECT_STREQ(text, "-1.50");
}

TEST(FormatFixed, HugeWidthAndDigitCountsStayInsideTheBuffer)
{
    // Oversized requests are cut to FORMAT_MAX_WIDTH, and a negative width gives an empty string.
    EXPECT_EQ(strlen(FormatFixed(1.0f / 3, 500, 500)), (size_t)FORMAT_MAX_WIDTH);
    EXPECT_STREQ(FormatFixed(7, 4, -3), "");
}

TEST(FormatNumber, InfinityAndNaNAreNamed)
{
    EXPECT_STREQ(FormatNumber(__builtin_inff(), 4), "inf");
    EXPECT_STREQ(FormatNumber(-__builtin_inff(), 4), "-inf");
    EXPECT_STREQ(FormatNumber(__builtin_nanf(""), 4), "nan");
}

// Parameter files and outputs are read on machines of any language: a decimal
// comma in the user's locale must change neither written nor read numbers.
TEST(FormatNumber, DigitsAreTheCLocalesWhateverLocaleIsSet)
{
    float real = 0;
    // The row holds a pointer to real, so ParseValue delivers its result there.
    ParamItem item = {&real, nullptr, PARAM_REAL, "real", 0, 0, 0};
    uint32_t pages[] = {1};
    TabDialogSpec desc;
    TabDialogSetDefaults(&desc);
    desc.items = &item;
    desc.pageSizes = pages;

    const char *locales[] = {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8", "C.UTF-8"};
    int commaLocales = 0;
    for (const char *name : locales) {
        // A locale that is not installed is passed over, and the previous one stays in force.
        if (setlocale(LC_ALL, name) == nullptr)
            continue;
        // Counts the locales that really use a comma. Without this the test would pass on a
        // machine where every locale tried has a decimal point.
        commaLocales += localeconv()->decimal_point[0] == ',';
        EXPECT_STREQ(FormatNumber(3.14159f, 4), "3.142") << name;
        // The width follows the digits: six digits give twelve characters here, and four give ten
        // in the test below.
        EXPECT_STREQ(FormatDigits(1234.5f, 6), "     1234.50") << name;
        ParseValue(&desc, "1234.5", 0);
        EXPECT_EQ(real, 1234.5f) << name;
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    setlocale(LC_ALL, "C");
    if (commaLocales == 0)
        GTEST_SKIP() << "no locale with a decimal comma is installed, so nothing was checked "
                        "under one; scripts/install-deps.sh generates de_DE.UTF-8";
}

TEST(FormatDigits, TrimmedVariantDropsTheBlanksOnly)
{
    EXPECT_STREQ(FormatDigits(15, 4), "     15.00");
    EXPECT_STREQ(FormatDigitsTrimmed(15, 4), "15.00");
    EXPECT_STREQ(FormatDigitsTrimmed(0.000001f, 4), "1.000e-6");
}

TEST(StringEdits, InsertDeleteTrim)
{
    char text[8] = "abc";
    // The result points at the inserted character. A position past the end, such as 99, is taken
    // as the end, so Z lands at index 4.
    EXPECT_EQ(InsertChar(text, sizeof text, 1, 'X'), text + 1);
    EXPECT_STREQ(text, "aXbc");
    EXPECT_EQ(InsertChar(text, sizeof text, 99, 'Z'), text + 4);
    EXPECT_STREQ(text, "aXbcZ");
    InsertChar(text, sizeof text, 0, '1');
    InsertChar(text, sizeof text, 0, '2');
    // Seven characters and the terminator fill the array of eight; one more insertion has to be
    // refused with null.
    EXPECT_STREQ(text, "21aXbcZ");
    // Full: nothing moves, nothing overflows.
    EXPECT_EQ(InsertChar(text, sizeof text, 0, '3'), nullptr);
    EXPECT_STREQ(text, "21aXbcZ");

    DeleteChar(text, 0);
    EXPECT_STREQ(text, "1aXbcZ");
    DeleteChar(text, 5);
    EXPECT_STREQ(text, "1aXbc");
    // The text now has five characters, so index 5 is its terminator. Deleting there or beyond
    // changes nothing.
    DeleteChar(text, 5);
    DeleteChar(text, 50);
    EXPECT_STREQ(text, "1aXbc");

    char spaced[] = "   a b  ";
    EXPECT_STREQ(TrimSpaces(spaced), "a b");
    char blank[] = "    ";
    EXPECT_STREQ(TrimSpaces(blank), "");
    char empty[] = "";
    EXPECT_STREQ(TrimSpaces(empty), "");
}

} // namespace
