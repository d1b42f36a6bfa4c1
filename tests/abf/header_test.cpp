// The header record: defaults, the extended-form test, copy-in and copy-out,
// derived values, date widening and error texts.
#include "abf/abf_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AbfHeaderTest, DefaultsAreACurrentGapFreeHeader)
{
    AbfHeader h;
    // The filler makes a field that AbfInitializeHeader fails to set show up as something other
    // than its default.
    memset(&h, 0x5A, sizeof h);
    AbfInitializeHeader(&h);
    EXPECT_EQ(0, memcmp(h.bytes, "ABF ", 4));
    EXPECT_FLOAT_EQ(1.65f, AbfFileVersion(&h));
    EXPECT_FLOAT_EQ(1.65f, AbfHeaderVersion(&h));
    EXPECT_EQ(6144, AbfHeaderLength(&h));
    EXPECT_EQ(1, AbfFileKind(&h));
    EXPECT_EQ(3, AbfOperationMode(&h));
    EXPECT_EQ(1, AbfChannelCount(&h));
    EXPECT_FLOAT_EQ(100.0f, AbfSampleIntervalUs(&h));
    EXPECT_EQ(512, AbfSamplesPerSweep(&h));
    // The data follow the header directly: 12 blocks of 512 bytes are the 6144 bytes of its
    // length.
    EXPECT_EQ(12, AbfDataBlock(&h));
    EXPECT_EQ(0, AbfSamplingSequence(&h, 0));
    // Only position 0 of the sequence is in use; -1 marks a position that samples no channel.
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(-1, AbfSamplingSequence(&h, i)) << "position " << i;
    // Texts in the header are padded with blanks to their full width and have no terminator, hence
    // memcmp on a fixed length instead of a string comparison.
    EXPECT_EQ(0, memcmp(h.bytes + AbfOffChannelName(7), "AI #7     ", 10));
    EXPECT_EQ(0, memcmp(h.bytes + AbfOffChannelUnit(7), "pA      ", 8));
    EXPECT_EQ(0, memcmp(h.bytes + AbfOffDacChannelName(1), "AO #1     ", 10));
    EXPECT_EQ(0, memcmp(h.bytes + AbfOffDacChannelUnit(1), "mV      ", 8));
    EXPECT_FLOAT_EQ(10.24f, AbfAdcRangeVolts(&h));
    EXPECT_FLOAT_EQ(10.24f, AbfDacRangeVolts(&h));
    EXPECT_EQ(32768, AbfAdcResolution(&h));
    EXPECT_EQ(32768, AbfDacResolution(&h));
    EXPECT_FLOAT_EQ(1.0f, AbfAdcGain(&h, 15));
    EXPECT_FLOAT_EQ(0.1f, AbfChannelScale(&h, 15));
    EXPECT_FLOAT_EQ(1.0f, AbfConditionerGain(&h, 15));
    EXPECT_FLOAT_EQ(1.0f, AbfTelegraphGain(&h, 15));
    EXPECT_FLOAT_EQ(1.0f, AbfGetF32(&h, AbfOffDacFileScale(1)));
    EXPECT_EQ(' ', h.bytes[AbfOffUserList(1) + 255]);
    EXPECT_EQ(0, AbfTagCount(&h));
    EXPECT_EQ(0, AbfSynchCount(&h));
}

TEST(AbfHeaderTest, ChannelTextsLoseTheirPadding)
{
    AbfHeader h;
    AbfInitializeHeader(&h);
    // The name has 13 characters and the field 10, so the text is cut on the way in, and the
    // getter returns 10.
    AbfSetText(&h, AbfOffChannelName(2), ABF_CHANNEL_NAME_LEN, "Vm_prime_long");
    char name[32];
    EXPECT_EQ(10u, AbfChannelName(&h, 2, name, sizeof name));
    EXPECT_STREQ("Vm_prime_l", name);
    // Three bytes just hold the two characters of the unit and a terminator. With two bytes the
    // text is cut to one character so that the terminator still fits.
    char unit[3];
    EXPECT_EQ(2u, AbfChannelUnit(&h, 0, unit, sizeof unit));
    EXPECT_STREQ("pA", unit);
    char small[2];
    AbfChannelUnit(&h, 0, small, sizeof small);
    EXPECT_STREQ("p", small);
}

// The data block is looked at first: 4 and 13 make a header extended whatever the other fields
// hold. With block 12 the signature, a version of at least 1.65 and the length 6144 must agree,
// and one wrong field is enough to refuse it.
TEST(AbfHeaderTest, ExtendedFormTest)
{
    struct Row {
        const char *name;
        const char *signature;
        float headerVersion;
        int headerLength;
        int dataBlock;
        int extended;
    } rows[] = {
        {"current header", "ABF ", 1.65f, 6144, 12, 1},
        {"later version", "ABF ", 1.83f, 6144, 12, 1},
        {"old version", "ABF ", 1.5f, 6144, 12, 0},
        {"old length", "ABF ", 1.65f, 2048, 12, 0},
        {"no signature", "XXXX", 1.65f, 6144, 12, 0},
        {"data block 10", "ABF ", 1.5f, 2048, 10, 0},
        {"data block 4 beats everything", "XXXX", 1.0f, 2048, 4, 1},
        {"data block 13", "ABF ", 1.5f, 2048, 13, 1},
    };
    for (const Row &row : rows) {
        AbfHeader h;
        AbfInitializeHeader(&h);
        memcpy(h.bytes, row.signature, 4);
        AbfSetF32(&h, ABF_OFF_HEADER_VERSION, row.headerVersion);
        AbfSetI32(&h, ABF_OFF_HEADER_LENGTH, row.headerLength);
        AbfSetI32(&h, ABF_OFF_DATA_BLOCK, row.dataBlock);
        EXPECT_EQ(row.extended, AbfIsExtendedHeader(&h)) << row.name;
    }
}

// An old-form caller buffer (2048 bytes meaningful).
static void MakeOldForm(AbfHeader *h)
{
    // The data block stays at 12, which leaves the decision to version and length; these two lines
    // therefore make it an old form. The bytes past 2048 still hold defaults.
    AbfInitializeHeader(h);
    AbfSetF32(h, ABF_OFF_HEADER_VERSION, 1.5f);
    AbfSetI32(h, ABF_OFF_HEADER_LENGTH, 2048);
}

// The old form has one set of stimulus fields, so only the active DAC can be carried. Its values
// go to 16-bit and float fields below offset 2048: source at 1438, types from 1444, levels from
// 1464, durations from 1544, increments from 1564.
TEST(AbfHeaderTest, CopyOutIntoOldFormNarrowsDurationsAndMarksTheVersion)
{
    AbfHeader work;
    AbfInitializeHeader(&work);
    // Without this, the values of DAC 1 set below would not be the ones copied out.
    AbfSetI16(&work, ABF_OFF_ACTIVE_DAC, 1);
    AbfSetI16(&work, AbfOffWaveformEnable(1), 1);
    AbfSetI16(&work, AbfOffWaveformSource(1), 1);
    AbfSetI32(&work, AbfOffEpochInitDuration(1, 0), 40000);
    AbfSetI32(&work, AbfOffEpochInitDuration(1, 1), 1234);
    AbfSetI32(&work, AbfOffEpochDurationInc(1, 1), -20);
    AbfSetF32(&work, AbfOffEpochInitLevel(1, 1), -120.0f);
    AbfSetI16(&work, AbfOffEpochType(1, 1), 1);
    AbfHeader caller;
    MakeOldForm(&caller);
    AbfHeaderCopyOut(&work, &caller);
    // The file version is lowered along with the header version, so the caller sees a header that
    // agrees with its own form.
    EXPECT_FLOAT_EQ(1.5f, AbfFileVersion(&caller));
    EXPECT_FLOAT_EQ(1.5f, AbfHeaderVersion(&caller));
    EXPECT_EQ(2048, AbfHeaderLength(&caller));
    // 40000 does not fit 16 bits and would wrap to -25536. It is limited to 30000, not to 32767,
    // while 1234 passes unchanged.
    EXPECT_EQ(30000, AbfGetI16(&caller, 1544));
    EXPECT_EQ(1234, AbfGetI16(&caller, 1546));
    EXPECT_EQ(-20, AbfGetI16(&caller, 1566));
    EXPECT_FLOAT_EQ(-120.0f, AbfGetF32(&caller, 1468));
    EXPECT_EQ(1, AbfGetI16(&caller, 1446));
    EXPECT_EQ(1, AbfGetI16(&caller, 1438));
    EXPECT_EQ(1, AbfActiveDac(&caller));

    // Copied back in, the old fields land on the per-DAC places of DAC 1.
    AbfHeader again;
    // The way back restores the extended form, version 1.65 and length 6144, but not what was
    // narrowed: the duration stays 30000.
    AbfHeaderCopyIn(&caller, &again);
    EXPECT_EQ(30000, AbfEpochInitDuration(&again, 1, 0));
    EXPECT_EQ(-20, AbfEpochDurationInc(&again, 1, 1));
    EXPECT_FLOAT_EQ(-120.0f, AbfEpochInitLevel(&again, 1, 1));
    EXPECT_EQ(1, AbfWaveformEnable(&again, 1));
    EXPECT_EQ(1, AbfWaveformSource(&again, 1));
    // DAC 0 gets nothing, because the old fields belong to the active DAC alone.
    EXPECT_EQ(0, AbfEpochInitDuration(&again, 0, 0));
    EXPECT_FLOAT_EQ(1.65f, AbfHeaderVersion(&again));
    EXPECT_EQ(6144, AbfHeaderLength(&again));
    EXPECT_FLOAT_EQ(1.0f, AbfGetF32(&again, 2074));
}

TEST(AbfHeaderTest, CopyOutDropsTheWaveformSourceOfADisabledDacAndResetsActiveDac)
{
    AbfHeader work;
    AbfInitializeHeader(&work);
    AbfSetI16(&work, ABF_OFF_ACTIVE_DAC, 1);
    // DAC 1 has a source but its waveform is not enabled. The old form must then not announce a
    // stimulus: the source becomes 0 and the active DAC goes back to 0.
    AbfSetI16(&work, AbfOffWaveformSource(1), 2);
    AbfHeader caller;
    MakeOldForm(&caller);
    AbfHeaderCopyOut(&work, &caller);
    EXPECT_EQ(0, AbfGetI16(&caller, 1438));
    EXPECT_EQ(0, AbfActiveDac(&caller));
}

TEST(AbfHeaderTest, CopyBetweenExtendedFormsIsWhole)
{
    AbfHeader a, b;
    AbfInitializeHeader(&a);
    AbfSetI32(&a, AbfOffEpochInitDuration(1, 9), 40000);
    // Marks the last byte of the header, so a copy that stops short is noticed; the 40000 above
    // would show a narrowed duration.
    a.bytes[6143] = 0x77;
    AbfInitializeHeader(&b);
    AbfHeaderCopyOut(&a, &b);
    EXPECT_EQ(0, memcmp(&a, &b, sizeof a));
    AbfHeader c;
    AbfHeaderCopyIn(&b, &c);
    EXPECT_EQ(0, memcmp(&a, &c, sizeof a));
}

// AbfUpgradeHeader works in place: it reads the single set of old fields and writes them to the
// places of the active DAC, here 1. The active DAC must therefore be set before the call.
TEST(AbfHeaderTest, UpgradeMovesOldStimulusFieldsToTheActiveDac)
{
    AbfHeader h;
    AbfInitializeHeader(&h);
    AbfSetF32(&h, ABF_OFF_FILE_VERSION, 1.3f);
    AbfSetI16(&h, ABF_OFF_ACTIVE_DAC, 1);
    AbfSetI16(&h, 1438, 1);            // waveform from epochs
    AbfSetI16(&h, 1444, 1);            // epoch A on
    AbfSetF32(&h, 1464, 25.0f);
    AbfSetI16(&h, 1544, 300);
    AbfSetI32(&h, 60, 99);             // DAC-file block is not carried
    AbfSetI32(&h, ABF_OFF_START_DATE, 991231);
    AbfSetText(&h, ABF_OFF_COMMENT_OLD, 56, "old comment");
    // Must be gone afterwards, otherwise DAC 0 would seem to have an epoch the file did not
    // define.
    AbfSetI16(&h, AbfOffEpochType(0, 3), 1);  // stale entry of the other DAC
    AbfUpgradeHeader(&h);
    EXPECT_EQ(1, AbfEpochType(&h, 1, 0));
    EXPECT_FLOAT_EQ(25.0f, AbfEpochInitLevel(&h, 1, 0));
    EXPECT_EQ(300, AbfEpochInitDuration(&h, 1, 0));
    EXPECT_EQ(0, AbfGetI32(&h, AbfOffDacFileBlock(1)));
    EXPECT_EQ(1, AbfWaveformEnable(&h, 1));
    EXPECT_EQ(1, AbfWaveformSource(&h, 1));
    EXPECT_EQ(0, AbfEpochType(&h, 0, 3));
    EXPECT_EQ(1, AbfWaveformSource(&h, 0));
    EXPECT_EQ(19991231, AbfStartDate(&h));
    EXPECT_EQ(0, memcmp(h.bytes + ABF_OFF_COMMENT, "old comment", 11));
    EXPECT_EQ(1, AbfGetI16(&h, 4832));
}

// Six-digit dates are YYMMDD without leading zeros, so 51231 is 05-12-31. Years from 80 up belong
// to 19xx and those below to 20xx: 800101 becomes 1980, 791231 becomes 2079. Dates with eight
// digits are left as they are.
TEST(AbfHeaderTest, DatesAreWidened)
{
    struct Row {
        int32_t stored, widened;
    } rows[] = {
        {991231, 19991231}, {51231, 20051231}, {800101, 19800101}, {791231, 20791231},
        {20050101, 20050101}, {180618, 20180618},
        // A recording without a date keeps its mark rather than gaining a made-up date.
        {-1, -1},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.widened, AbfWidenDate(row.stored)) << row.stored;
}

TEST(AbfHeaderTest, SampleSizeDataOffsetAndRoundedInterval)
{
    AbfHeader h;
    AbfInitializeHeader(&h);
    EXPECT_EQ(2, AbfSampleSize(&h));
    AbfSetI16(&h, ABF_OFF_SAMPLE_FORMAT, 1);
    EXPECT_EQ(4, AbfSampleSize(&h));
    AbfSetI16(&h, ABF_OFF_SAMPLE_FORMAT, 0);
    AbfSetI16(&h, ABF_OFF_LEADING_SAMPLES_TO_SKIP, 3);
    // 12 x 512 = 6144 bytes, and 3 skipped samples of 2 bytes each make 6150. In mode 5 below, the
    // skipped samples are not added.
    EXPECT_EQ(12 * 512 + 6, AbfDataOffset(&h));
    AbfSetI16(&h, ABF_OFF_OPERATION_MODE, 5);
    EXPECT_EQ(12 * 512, AbfDataOffset(&h));
    AbfSetI32(&h, ABF_OFF_DATA_BLOCK, 5000000);   // beyond 32 bits of bytes
    // 2560000000 is above 2147483647, so the product has to be formed in 64 bits.
    EXPECT_EQ(5000000LL * 512, AbfDataOffset(&h));

    AbfSetI16(&h, ABF_OFF_CHANNEL_COUNT, 3);
    AbfSetF32(&h, ABF_OFF_SAMPLE_INTERVAL_US, 33.33f);
    // 3 x 33.33 x 10 = 999.9 -> 1000 tenths per cycle.
    EXPECT_DOUBLE_EQ(1000.0 / 30.0, AbfRoundedSampleIntervalUs(&h, 1));
    AbfSetF32(&h, ABF_OFF_SECOND_SAMPLE_INTERVAL_US, 50.0f);
    EXPECT_DOUBLE_EQ(50.0, AbfRoundedSampleIntervalUs(&h, 2));
}

// ---------------------------------------------------------------------------
// Error texts

std::string Format(int error, const char *name, unsigned size, int *result)
{
    // Size must be from 2 to 400. With a size of 1 AbfFormatError leaves the buffer alone, and the
    // string would then be built from filler with no terminator.
    char text[400];
    memset(text, '#', sizeof text);
    *result = AbfFormatError(error, name, text, size);
    return std::string(text);
}

// The result tells whether the number has a text of its own. For the others the buffer is still
// filled, with a general message naming the number, but the result is 0.
TEST(AbfErrorTextTest, Table)
{
    struct Row {
        int error;
        int result;
        const char *text;
    } rows[] = {
        {1004, 1, "Cannot open file 'a.abf'."},
        {1001, 1, "File 'a.abf' is of unknown file type."},
        {1002, 1, "INTERNAL ERROR: bad file index."},
        {1025, 1, "No DOS file handles were available - too many files open."},
        {2001, 1, "Error reading file header."},
        {2004, 1, "Not a valid ABF file."},
        {2006, 1, "The requested epoch is not present."},
        {2022, 1, "The User List contains invalid characters.\n\nValid characters are: 0..9 E e + - ."},
        {2020, 1, "There is an error in the User List.\n\nThe time between sweep starts is too short."},
        {1007, 0, "INTERNAL ERROR: No message string assigned to error 1007."},
        {1024, 0, "INTERNAL ERROR: No message string assigned to error 1024."},
        {2034, 0, "INTERNAL ERROR: No message string assigned to error 2034."},
    };
    for (const Row &row : rows) {
        int result = -1;
        std::string text = Format(row.error, "a.abf", 200, &result);
        EXPECT_EQ(row.result, result) << row.error;
        EXPECT_EQ(row.text, text) << row.error;
    }
}

TEST(AbfErrorTextTest, LongNamesAreCutAndTinyBuffersLeftAlone)
{
    std::string name(300, 'x');
    int result = 0;
    std::string text = Format(1005, name.c_str(), 40, &result);
    EXPECT_EQ(1, result);
    // A size of 40 leaves 39 characters: the 6 of "File '" and 33 of the name. A cut text still
    // counts as success.
    EXPECT_EQ(39u, text.size());
    EXPECT_EQ("File 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", text);

    // One byte could hold only a terminator. The call returns 0 and does not even write that, so
    // the old contents remain.
    char one[4] = "abc";
    EXPECT_EQ(0, AbfFormatError(1004, "a.abf", one, 1));
    EXPECT_STREQ("abc", one);
    EXPECT_EQ(0, AbfFormatHeaderError(2001, one, 1));
    EXPECT_STREQ("abc", one);

    // A name holding a format directive is text, nothing more.
    text = Format(1004, "%s%n%d.abf", 200, &result);
    EXPECT_EQ("Cannot open file '%s%n%d.abf'.", text);

    char header[12];
    EXPECT_EQ(0, AbfFormatHeaderError(9999, header, sizeof header));
    // The general message is cut like the others: 11 characters and a terminator fill the 12
    // bytes.
    EXPECT_STREQ("INTERNAL ER", header);
}

TEST(AbfErrorTextTest, FurtherTexts)
{
    char text[80];
    EXPECT_EQ(4u, AbfGetErrorText(ABF_TEXT_MATH, text, sizeof text));
    EXPECT_STREQ("Math", text);
    AbfGetErrorText(ABF_TEXT_NONE, text, sizeof text);
    EXPECT_STREQ("<none>", text);
    AbfGetErrorText(ABF_TEXT_TAG_HEADING, text, sizeof text);
    EXPECT_STREQ("Tag #    Time (s)   Comment", text);
    AbfGetErrorText(ABF_TEXT_TAG_HEADING_EPISODIC, text, sizeof text);
    EXPECT_STREQ("Tag #    Time (s)  Episode  Comment", text);
    AbfGetErrorText(ABF_TEXT_OUT_OF_DATE, text, sizeof text);
    EXPECT_STREQ("This version of ABFInfo is out of date.", text);
    // This function has no general message to fall back on: an unknown number gives length 0.
    EXPECT_EQ(0u, AbfGetErrorText(1007, text, sizeof text));
}

} // namespace
