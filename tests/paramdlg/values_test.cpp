/*
 * Checks how parameter values turn into text and back, which typed texts are refused, and how a
 * refusal is reported. ParseValue is lenient and takes as much of a text as makes a number, while
 * CheckFieldText is strict and leaves the stored value alone when it returns 0. It then fills a
 * FieldError, from which FieldErrorMessage and ReportFieldError work. The fixture gives each test
 * a fresh record and table, and a scripted user interface whose log shows what was reported.
 */
#include "analysis/param_table.h"
#include "paramdlg/paramdlg.h"
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The analysis table over a record of its own, as the dialog sees it.
class AnalysisTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        SpikeParamsSetDefaults(&params);
        TabDialogSetDefaults(&desc);
        RegisterAnalysisParameters(&desc, &params);
        // PfSetUi returns the services it replaces. TearDown puts them back, since the setting
        // outlives the fixture and would otherwise reach later tests in the same process.
        previousUi = PfSetUi(PfScriptedUi());
        PfScriptedReset();
    }
    void TearDown() override { PfSetUi(previousUi); }

    // Finds a row by its label. A missing label marks the test as failed, and 0 is returned so
    // that the caller still gets a usable index.
    int Row(const char *label)
    {
        int r = FindParameterRow(&desc, label);
        if (r >= 0)
            return r;
        ADD_FAILURE() << "no row " << label;
        return 0;
    }
    std::string Text(int row)
    {
        char text[PARAM_TEXT_CAP];
        FormatValue(&desc, text, sizeof text, row);
        return text;
    }

    SpikeParams params;
    TabDialogSpec desc;
    const PfUiServices *previousUi = nullptr;
};

TEST_F(AnalysisTable, ParseAndFormatEveryKind)
{
    int flagValue = 0;
    char font[100] = "ARIAL";
    ParamItem extra[2] = {
        {&flagValue, nullptr, PARAM_FLAG, "flag", 0, 0, 0},
        {font, nullptr, PARAM_TEXT, "text", 0, 0, sizeof font},
    };
    uint32_t pages[] = {1, 2};
    TabDialogSpec small;
    TabDialogSetDefaults(&small);
    small.items = extra;
    small.pageSizes = pages;

    // A flag stores 0 or 1, so 7 becomes 1; "0x" is read as 0 because the number ends at the x.
    ParseValue(&small, "7", 0);
    EXPECT_EQ(flagValue, 1);
    ParseValue(&small, "0x", 0);
    EXPECT_EQ(flagValue, 0);
    char text[PARAM_TEXT_CAP];
    FormatValue(&small, text, sizeof text, 0);
    EXPECT_STREQ(text, "0");
    FormatValue(&small, text, sizeof text, 1);
    EXPECT_STREQ(text, "ARIAL");
    ParseValue(&small, "Times", 1);   // text rows are not parsed
    EXPECT_STREQ(font, "ARIAL");

    int channel = Row("First Channel (0-15)");
    // For an integer row the number ends at the first character that is not a digit, so "2e3"
    // stores 2. Leading blanks are skipped, and values beyond 32 bits stop at the nearest limit.
    ParseValue(&desc, "2e3", channel);
    EXPECT_EQ(params.firstChannel, 2);
    ParseValue(&desc, "  -12abc", channel);
    EXPECT_EQ(params.firstChannel, -12);
    ParseValue(&desc, "99999999999", channel);
    EXPECT_EQ(params.firstChannel, INT32_MAX);
    ParseValue(&desc, "-99999999999", channel);
    EXPECT_EQ(params.firstChannel, INT32_MIN);
    EXPECT_EQ(Text(channel), "-2147483648");

    int threshold = Row("Spike detection threshold (mV)");
    ParseValue(&desc, "3.14159", threshold);
    EXPECT_EQ(Text(threshold), "3.142");
    // No digit is needed before the point: -.5 x 10 gives -5, and the x ends the number. An
    // exponent without digits, as in "1e", is ignored, and a text without digits gives 0.
    ParseValue(&desc, "-.5e1x", threshold);
    EXPECT_FLOAT_EQ(params.thresholdMv, -5.0f);
    ParseValue(&desc, "1e", threshold);
    EXPECT_FLOAT_EQ(params.thresholdMv, 1.0f);
    ParseValue(&desc, "-", threshold);
    EXPECT_FLOAT_EQ(params.thresholdMv, 0.0f);
    ParseValue(&desc, "1e999", threshold);   // saturates instead of overflowing the float
    EXPECT_EQ(params.thresholdMv, 3.4028234663852886e38f);
    ParseValue(&desc, "1e-999", threshold);
    EXPECT_EQ(params.thresholdMv, 0.0f);
    ParseValue(&desc, "inf", threshold);
    EXPECT_EQ(params.thresholdMv, 0.0f);

    int amplitudes = Row("Export Amplitudes");
    params.exportAmplitudes = 'Y';
    EXPECT_EQ(Text(amplitudes), "1");
    params.exportAmplitudes = 'x';
    EXPECT_EQ(Text(amplitudes), "0");
    ParseValue(&desc, "1", amplitudes);   // yes/no rows are not parsed
    EXPECT_EQ(params.exportAmplitudes, 'x');

    int method = Row("Detection method:Threshold,RMS noise");
    EXPECT_EQ(Text(method), "");
    EXPECT_EQ(params.detectionMethod, 'T');
}

TEST_F(AnalysisTable, RealsShowAsStored)
{
    int onset = Row("Onset of spike counting (ms)");
    params.countOnsetMs = 100000;
    EXPECT_EQ(Text(onset), "100000");
    // The float nearest to 0.1 is slightly above it; the text must not show that.
    params.countOnsetMs = 0.1f;
    EXPECT_EQ(Text(onset), "0.1");
}

struct CheckCase {
    const char *label;
    const char *text;
    // 1 if the text is accepted, 0 if it is refused.
    int right;
};

TEST_F(AnalysisTable, CheckOfTypedNumbers)
{
    // Both bounds are included, as 15 and 50 show. Unfinished numbers such as "", "-" and "1e" are
    // accepted, but a leading blank is refused here although ParseValue skips it.
    const CheckCase cases[] = {
        {"First Channel (0-15)", "15", 1},
        {"First Channel (0-15)", "16", 0},
        {"First Channel (0-15)", "0", 1},
        {"First Channel (0-15)", "-1", 0},
        {"First Channel (0-15)", "2.5", 0},   // no point in integers
        {"First Channel (0-15)", "2e3", 1},   // stores 2
        {"First Channel (0-15)", "", 1},      // empty is 0
        {"First Channel (0-15)", "+3", 0},
        {"First Channel (0-15)", " 3", 0},
        {"First Channel (0-15)", "99999999999", 0},
        {"Spike detection threshold (mV)", "-60", 1},
        {"Spike detection threshold (mV)", "-60.01", 0},
        {"Spike detection threshold (mV)", "50", 1},
        {"Spike detection threshold (mV)", "50.0001", 0},
        {"Spike detection threshold (mV)", "1e", 1},
        {"Spike detection threshold (mV)", "-", 1},
        {"Spike detection threshold (mV)", "+1", 0},
        {"Spike detection threshold (mV)", "1,5", 0},
        {"Interval to Measure", "123456", 1},      // unbounded
        {"Interval to Measure", "12 ", 0},
        {"Vertical offset for Rasters", "-1e30", 1},
        {"Export Amplitudes", "anything", 1},      // only numbers are checked
    };
    for (const CheckCase &c : cases)
        EXPECT_EQ(CheckFieldText(&desc, Row(c.label), 0, c.text, nullptr), c.right)
            << c.label << " <- \"" << c.text << "\"";
}

TEST_F(AnalysisTable, WrongEntryKeepsTheValueAndReportsTheBounds)
{
    int channel = Row("First Channel (0-15)");
    params.firstChannel = 3;
    FieldError error;
    // error is not initialised here, so the test must stop unless the refusal has filled it.
    ASSERT_EQ(CheckFieldText(&desc, channel, 2, "16", &error), 0);
    EXPECT_EQ(params.firstChannel, 3);
    // This is the value still in the record, not the refused 16.
    EXPECT_STREQ(error.lastGoodText, "3");
    EXPECT_EQ(error.position, 2);
    char message[900];
    FieldErrorMessage(&error, message, sizeof message);
    EXPECT_STREQ(message, "First Channel (0-15)\nmust be an integer between 0 and 15!");

    ASSERT_EQ(CheckFieldText(&desc, Row("Spike detection threshold (mV)"), 1, "-60.01", &error), 0);
    FieldErrorMessage(&error, message, sizeof message);
    EXPECT_STREQ(message, "Spike detection threshold (mV)\nmust be a number between -60 and 50!");

    // A row without bounds gets a message without a range.
    ASSERT_EQ(CheckFieldText(&desc, Row("Burst Window (ms)"), 5, "5+", &error), 0);
    FieldErrorMessage(&error, message, sizeof message);
    EXPECT_STREQ(message, "Burst Window (ms)\nmust be a number!");
}

TEST_F(AnalysisTable, ReportIsABoxOrABeep)
{
    FieldError error;
    ASSERT_EQ(CheckFieldText(&desc, Row("First Channel (0-15)"), 0, "16", &error), 0);
    desc.messageBoxes = 1;
    ReportFieldError(&desc, nullptr, &error);
    EXPECT_EQ(std::string(PfScriptedLog()),
              "box|Parameter Error|First Channel (0-15)\nmust be an integer between 0 and 15!|48\n");

    // The comparisons are against the whole log, so it has to be emptied between reports.
    PfScriptedReset();
    desc.messageBoxes = 0;
    ReportFieldError(&desc, nullptr, &error);
    EXPECT_EQ(std::string(PfScriptedLog()), "beep|32\n");

    PfScriptedReset();
    // Message boxes are already off, so no way to report is left and the log stays empty.
    desc.beepOnError = 0;
    ReportFieldError(&desc, nullptr, &error);
    EXPECT_EQ(std::string(PfScriptedLog()), "");
}

} // namespace
