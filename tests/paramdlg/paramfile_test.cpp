/*
 * Checks that a table of parameters survives being written to a settings file and read back, and
 * how odd, missing or overlong values are treated. The table rows point at variables, so a read
 * through the table changes those variables directly. The fixture gives each of its tests a
 * scratch folder, default parameters and scripted UI services, whose log shows whether a message
 * box appeared. Further tests cover preparing the parameter folder and file dialog, cutting a path
 * back to a folder that exists, and changing the case of text.
 */
#include "analysis/param_table.h"
#include "paramdlg/paramdlg.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "support/default_parameters.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using test_files::ReadFile;
using test_files::ScratchFolder;
using test_files::WriteFile;

class ParameterFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.Path().empty());
        dir = scratch.Path();
        file = scratch.File("run1.qld");
        SpikeParamsSetDefaults(&params);
        TabDialogSetDefaults(&desc);
        // Ties the rows of desc to params; from here on ReadParameters through desc writes into
        // params, and WriteParameters takes its values from there.
        RegisterAnalysisParameters(&desc, &params);
        previousUi = PfSetUi(PfScriptedUi());
        PfScriptedReset();
    }
    void TearDown() override
    {
        PfSetUi(previousUi);
    }

    ScratchFolder scratch{"queldo_paramfile"};
    std::string dir, file;
    SpikeParams params;
    TabDialogSpec desc;
    // The services active before the test, put back by TearDown because the setting is global.
    const PfUiServices *previousUi = nullptr;
};

TEST_F(ParameterFiles, DefaultsRoundTripWith34KeysInTableOrder)
{
    EXPECT_EQ(WriteParameters("Parameters", &desc, file.c_str()), ANALYSIS_ROW_COUNT);
    EXPECT_EQ(ReadFile(file), DEFAULT_PARAMETERS);

    // Wiping the struct makes sure that the values compared below come from the file and are not
    // left over from the defaults.
    memset(&params, 0, sizeof params);
    EXPECT_EQ(ReadParameters("Parameters", &desc, file.c_str()), ANALYSIS_ROW_COUNT);
    SpikeParams defaults;
    SpikeParamsSetDefaults(&defaults);
    // Every row reads back to its default (compared through the table, so
    // padding bytes do not matter).
    for (int r = 0; r < ANALYSIS_ROW_COUNT; ++r) {
        char got[PARAM_TEXT_CAP], want[PARAM_TEXT_CAP];
        // FormatValue sees only what desc points at, so the table is tied to the read values for
        // one text and to fresh defaults for the other.
        RegisterAnalysisParameters(&desc, &params);
        FormatValue(&desc, got, sizeof got, r);
        char gotLetter = *(char *)desc.items[r].value;
        RegisterAnalysisParameters(&desc, &defaults);
        FormatValue(&desc, want, sizeof want, r);
        char wantLetter = *(char *)desc.items[r].value;
        EXPECT_STREQ(got, want) << desc.items[r].label;
        // A choice is stored as a letter, so its first byte is compared as well as its text. For
        // other kinds that byte is only part of a value and is ignored.
        if ((desc.items[r].flags & PARAM_KIND_MASK) == PARAM_CHOICE) {
            EXPECT_EQ(gotLetter, wantLetter) << desc.items[r].label;
        }
    }
}

TEST_F(ParameterFiles, ValuesReadAsTheLayoutSays)
{
    // The section name is in small letters while the read asks for "Parameters", so case does not
    // matter there. The spaces around 7 and the quotes around the threshold are dropped.
    WriteFile(file,
              "[parameters]\n"
              "Stimulus Epoch for counting:A,B,C,D,E,F,None=Z\n"   // no check of the letter
              "First Channel (0-15)=\n"                            // empty keeps the value
              "Last Channel (0-15)=  7 \n"
              "Export Amplitudes=1yes\n"
              "Do Rasters=yes\n"                                   // only a leading 1 is yes
              "Summary Output (V)=0\n"
              "Spike detection threshold (mV)=\"-30.55555\"\n");
    // Preset so that the outcome shows: 4 must survive the empty value, and 'Y' must turn into 'N'
    // because "yes" does not begin with 1.
    params.firstChannel = 4;
    params.doRasters = 'Y';
    ReadParameters("Parameters", &desc, file.c_str());
    EXPECT_EQ(params.stimulusEpoch, 'Z');
    EXPECT_EQ(params.firstChannel, 4);
    EXPECT_EQ(params.lastChannel, 7);
    EXPECT_EQ(params.exportAmplitudes, 'Y');
    EXPECT_EQ(params.doRasters, 'N');
    EXPECT_EQ(params.summaryOutput, 'N');
    // A value the file holds is taken at full float precision.
    EXPECT_EQ(params.thresholdMv, -30.55555f);
}

TEST_F(ParameterFiles, EveryReadRoundsRealsEvenWithoutTheirKey)
{
    // The file has no key for this value, yet the read rounds it to four decimals, 0.123456 to
    // 0.1235. A value present in the file is not rounded this way.
    params.burstWindowMs = 0.123456f;
    WriteFile(file, "[Parameters]\r\nFirst Channel (0-15)=2\r\n");
    ReadParameters("Parameters", &desc, file.c_str());
    EXPECT_EQ(params.burstWindowMs, 0.1235f);

    params.burstWindowMs = 0.123456f;
    ReadParameters("Parameters", &desc, (dir + "/missing.qld").c_str());
    EXPECT_EQ(params.burstWindowMs, 0.1235f);
    // Still the 2 from the first read: a missing file leaves it alone.
    EXPECT_EQ(params.firstChannel, 2);
}

// The preferences dialog restores its values from a snapshot on Cancel.
TEST_F(ParameterFiles, LongTextSurvivesASnapshotRoundTrip)
{
    // The 21 bytes copied over the start are the name without its NUL, so the text stays 99
    // characters long and fills the buffer up to its terminator.
    char font[100];
    memset(font, 'f', 99);
    font[99] = '\0';
    memcpy(font, "A Very Long Font Name", 21);
    int size = 13;
    ParamItem rows[2] = {
        {font, nullptr, PARAM_TEXT, "Dialog Font", 0, 0, sizeof font},
        {&size, nullptr, PARAM_INT, "Dialog Font Size", 0, 0, 0},
    };
    uint32_t pages[] = {1, 2};
    TabDialogSpec prefs;
    TabDialogSetDefaults(&prefs);
    prefs.items = rows;
    prefs.pageSizes = pages;
    std::string saved = font;

    ASSERT_EQ(WriteParameters("Parameters", &prefs, file.c_str()), 2);
    // Both variables are changed after the write, so only the read can bring the old values back.
    TextCopy(font, "Tiny");
    size = 20;
    ReadParameters("Parameters", &prefs, file.c_str());
    EXPECT_EQ(std::string(font), saved);
    EXPECT_EQ(size, 13);
}

TEST_F(ParameterFiles, TextLongerThanADialogTextIsCutWithAMark)
{
    static char text[1200];
    // 900 characters fit the buffer of 1200, so the cut is not caused by the row's own size. What
    // reaches the file is 795 characters and three dots, 798 in all.
    memset(text, 'a', 900);
    text[900] = '\0';
    ParamItem row = {text, nullptr, PARAM_TEXT, "Note", 0, 0, sizeof text};
    uint32_t pages[] = {1, 1};
    TabDialogSpec s;
    TabDialogSetDefaults(&s);
    s.items = &row;
    s.pageSizes = pages;
    ASSERT_EQ(WriteParameters("Parameters", &s, file.c_str()), 1);
    EXPECT_EQ(ReadFile(file), "[Parameters]\r\nNote=" + std::string(795, 'a') + "...\r\n");
}

TEST_F(ParameterFiles, FailedWriteCountsNothingAndKeepsTheOldFile)
{
    WriteFile(file, "[Parameters]\r\nFirst Channel (0-15)=9\r\n");
    // The failure is set on the rename, the step that would put the new content in place of the
    // old file, so the old file must still be whole afterwards.
    PfFaultInstall(PF_FAULT_RENAME, 1, PF_ERROR_DISK_FULL);
    EXPECT_EQ(WriteParameters("Parameters", &desc, file.c_str()), 0);
    // Removed before the last write, so that one fails by its path alone: it uses run1.qld, a
    // plain file, as a folder.
    PfFaultRemove();
    EXPECT_EQ(ReadFile(file), "[Parameters]\r\nFirst Channel (0-15)=9\r\n");

    EXPECT_EQ(WriteParameters("Parameters", &desc, (file + "/under-a-file.qld").c_str()), 0);
}

TEST_F(ParameterFiles, PrepareBuildsTheFilterAndTheFolder)
{
    char folder[260];
    TextCopy(folder, (dir + "/labparms/deeper").c_str());
    TextCopy(desc.fileExtension, "qld");
    TextCopy(desc.fileTypeName, "QUELDO");
    desc.parameterDirectory = folder;
    // The filter expected below is 28 bytes: 20 of description, a NUL, 5 of pattern and two NULs.
    // The length is passed to std::string because the text would otherwise end at the first NUL.
    PrepareParameterFiles(nullptr, &desc);
    // Description, pattern, each ending in a NUL, and a final NUL.
    EXPECT_EQ(std::string(gParamFileDialog.filter, 28),
              std::string("QUELDO Files (*.QLD)\0*.qld\0\0", 28));
    // The description shows the extension in capitals, but the setting itself must stay in small
    // letters.
    EXPECT_STREQ(desc.fileExtension, "qld");
    EXPECT_EQ(gParamFileDialog.initialFolder, folder);
    EXPECT_STREQ(gParamFileDialog.defaultExtension, "qld");
    EXPECT_EQ(gParamFileDialog.fileNameLimit, 260);
    // Neither labparms nor deeper existed, so both levels had to be created.
    EXPECT_TRUE(PfFolderExists(folder));
    EXPECT_EQ(std::string(PfScriptedLog()), "");

    // An existing folder is silent too.
    PrepareParameterFiles(nullptr, &desc);
    EXPECT_EQ(std::string(PfScriptedLog()), "");
}

TEST_F(ParameterFiles, PrepareSaysOnlyWhenThePathToTheFolderIsMissing)
{
    // A plain file stands where a folder is wanted. A folder below it cannot be created, which
    // brings up the box; the file's own path already exists, and that case stays silent.
    WriteFile(dir + "/plain", "x");
    struct Case {
        std::string folder;
        const char *log;
    } cases[] = {
        {dir + "/plain/labparms", "box|Exiting on error|Could not create parameter file space|0\n"},
        {dir + "/plain", ""},
    };
    for (const Case &c : cases) {
        char folder[260];
        TextCopy(folder, c.folder.c_str());
        desc.parameterDirectory = folder;
        PfScriptedReset();
        PrepareParameterFiles(nullptr, &desc);
        EXPECT_EQ(std::string(PfScriptedLog()), c.log) << c.folder;
    }
}

TEST_F(ParameterFiles, TrimToExistingDirectory)
{
    // Parts are cut from the end until the rest exists, with the backslash counting as a separator
    // too. A name without any separator is left as it is, while a lone backslash leaves nothing.
    struct Case {
        std::string in, out;
    } cases[] = {
        {dir + "/a/b/c.qld", dir},
        {dir + "/a/", dir},
        {dir, dir},
        {dir + "\\x\\y", dir},
        {"/queldo-nonexistent-root", "/"},
        {"/queldo-nonexistent-root/x/", "/"},
        {"", ""},
        {"nothing-here-queldo", "nothing-here-queldo"},
        {"\\", ""},
    };
    for (const Case &c : cases) {
        char path[260];
        // The function shortens the text in place, so each case works on its own copy.
        TextCopy(path, c.in.c_str());
        TrimToExistingDirectory(path);
        EXPECT_EQ(std::string(path), c.out) << "from " << c.in;
    }
}

TEST(ParamCase, UpperAndLowerInPlace)
{
    // The last byte lies outside ASCII and must pass through both calls unchanged, as must the dot
    // and the digit.
    char text[] = "QlD.x1\xe9";
    ToUpperInPlace(text);
    EXPECT_STREQ(text, "QLD.X1\xe9");
    ToLowerInPlace(text);
    EXPECT_STREQ(text, "qld.x1\xe9");
}

} // namespace
