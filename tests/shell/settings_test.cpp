/*
 * Checks the loading, repair, saving and editing of the shell settings kept in an ini file. The
 * fixture points HOME and XDG_CONFIG_HOME into a scratch folder, sets up the dialog and
 * parameters, and only then takes the settings path, so the tests work on a file of their own. A
 * test typically writes an ini file, calls Load, and then compares both the structures in memory
 * and the text left on disk. The parameters are bound to the dialog when they are registered,
 * which is why loading through the dialog also changes params.
 */
#include "shell/settings.h"

#include "analysis/param_table.h"
#include "platform/file.h"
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

namespace {

using test_files::ReadFile;
using test_files::ScratchFolder;
using test_files::WriteFile;

// A private home and configuration folder, and the analysis dialog at its
// start values, as the main window sets them before loading the settings.
class Settings : public ::testing::Test {
protected:
    // The environment has to be changed before SetAnalysisDialogStartValues runs, since the
    // settings path it fills in is expected to lie under the scratch folder. The config folder is
    // not made here: the first-start test relies on its absence, and tests that write their own
    // ini file make it first.
    void SetUp() override
    {
        ASSERT_FALSE(scratch.Path().empty());
        dir = scratch.Path();
        ASSERT_TRUE(PfCreateFolder((dir + "/home").c_str(), nullptr));
        SaveEnv("HOME", &oldHome);
        SaveEnv("XDG_CONFIG_HOME", &oldConfig);
        setenv("HOME", (dir + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        SpikeParamsSetDefaults(&params);
        TabDialogSetDefaults(&dialog);
        RegisterAnalysisParameters(&dialog, &params);
        SetAnalysisDialogStartValues(&dialog, &settings);
        path = settings.settingsPath;
        // The replaced interface is kept so that TearDown can put it back; the reset starts this
        // test with a fresh script and log.
        previousUi = PfSetUi(PfScriptedUi());
        PfScriptedReset();
    }
    void TearDown() override
    {
        PfSetUi(previousUi);
        RestoreEnv("HOME", oldHome);
        RestoreEnv("XDG_CONFIG_HOME", oldConfig);
    }
    // An unset variable is stored as the one-character marker "\x01", so RestoreEnv can tell it
    // from a variable that was set but empty and remove it again instead of setting it.
    static void SaveEnv(const char *name, std::string *out)
    {
        const char *v = getenv(name);
        *out = v ? v : "\x01";
    }
    static void RestoreEnv(const char *name, const std::string &v)
    {
        if (v == "\x01")
            unsetenv(name);
        else
            setenv(name, v.c_str(), 1);
    }
    // Uses path as it stands at the call, so a test may point it elsewhere first. The result is 1
    // when the settings file could be written and 0 when it could not.
    int Load()
    {
        return LoadSettings(&dialog, settings.dataDirectory, sizeof settings.dataDirectory,
                            path.c_str());
    }

    // Removed by its own destructor, which runs after TearDown, so the folder still exists while
    // the environment is being restored.
    ScratchFolder scratch{"queldo_settings"};
    std::string dir, path, oldHome, oldConfig;
    SpikeParams params;
    TabDialogSpec dialog;
    ShellSettings settings;
    const PfUiServices *previousUi = nullptr;
};

TEST_F(Settings, FirstStartWritesTheCompleteFile)
{
    EXPECT_EQ(path, dir + "/config/QUELDO.ini");
    EXPECT_EQ(std::string(settings.parameterDirectory), dir + "/home/labparms");
    ASSERT_EQ(Load(), 1);
    // The whole file is compared, so a changed key order, default or line end fails here, as does
    // a parameter block that differs from DEFAULT_PARAMETERS.
    EXPECT_EQ(ReadFile(path), "[General]\r\n"
                              "Font=comic sans ms\r\n"
                              "Font size=13\r\n"
                              "MessageBox=0\r\n"
                              "MainWindow=N\r\n"
                              "Data Directory=" + dir + "/home/lab\r\n"
                              "StatusBoxOn=0\r\n" +
                                  std::string(DEFAULT_PARAMETERS));
    EXPECT_EQ(dialog.dialogHeight, 258);
    EXPECT_EQ(dialog.dialogWidth, 218);
    EXPECT_EQ(dialog.statusBoxOn, 0);
    EXPECT_EQ(std::string(PfScriptedLog()), "");
}

TEST_F(Settings, KeysMissingOrOddInAnExistingFile)
{
    PfCreateFolder((dir + "/config").c_str(), nullptr);
    // 156 characters in all, to show that a long folder name is neither cut on reading nor on
    // writing back.
    std::string longDir = "/data/" + std::string(150, 'd');
    WriteFile(path, "[General]\n"
                    "Font=\n"
                    "Font size=big\n"
                    "MainWindow=\n"
                    "MessageBox=7\n"
                    "Data Directory=" + longDir + "\n"
                    "[Parameters]\n"
                    "First Channel (0-15)=4\n");
    Load();
    EXPECT_STREQ(dialog.fontName, "comic sans ms");   // empty font
    EXPECT_EQ(dialog.fontSize, 13);                    // not a number: 0, then 13
    EXPECT_EQ(dialog.mainWindowMode, '\0');            // present but empty: no letter
    EXPECT_EQ(dialog.messageBoxes, 7);
    EXPECT_EQ(dialog.statusBoxOn, 1);                  // missing: on
    EXPECT_EQ(std::string(settings.dataDirectory), longDir);
    EXPECT_EQ(params.firstChannel, 4);
    // Loading also rewrites the file: the input had bare "\n" ends and now holds CR LF. MessageBox
    // stays 7 in memory but is written as a flag, hence 1.
    std::string text = ReadFile(path);
    EXPECT_NE(text.find("MainWindow=\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MessageBox=1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Data Directory=" + longDir + "\r\n"), std::string::npos) << text;
}

TEST_F(Settings, FontSizeSizesTheDialog)
{
    PfCreateFolder((dir + "/config").c_str(), nullptr);
    WriteFile(path, "[General]\r\nFont size=16\r\nFont=ARIAL\r\nMainWindow=Hidden\r\n");
    Load();
    // In proportion to the size 13 dialog of 218 by 258: 218 * 16 / 13 = 268.3 and 258 * 16 / 13 =
    // 317.5, both with the fraction dropped. Of "Hidden" only the first letter is kept.
    EXPECT_EQ(dialog.dialogWidth, 268);
    EXPECT_EQ(dialog.dialogHeight, 317);
    EXPECT_STREQ(dialog.fontName, "ARIAL");
    EXPECT_EQ(dialog.mainWindowMode, 'H');

    dialog.fontSize = 2000000000;   // a hostile value stays a defined size
    SizeDialogFromFont(&dialog);
    // The proportional height would be far above the int range, so the largest int is expected in
    // its place.
    EXPECT_EQ(dialog.dialogHeight, 2147483647);
}

TEST_F(Settings, ClosingSavesTheFolderAndTheParametersOnly)
{
    ASSERT_EQ(Load(), 1);
    TextCopy(settings.dataDirectory, "/elsewhere");
    // Changed in memory only: the closing save must leave the 13 that Load wrote, while the folder
    // and the last channel are replaced.
    dialog.fontSize = 20;
    params.lastChannel = 3;
    ASSERT_EQ(WriteClosingSettings(&dialog, settings.dataDirectory, path.c_str()), 1);
    std::string text = ReadFile(path);
    EXPECT_NE(text.find("Data Directory=/elsewhere\r\n"), std::string::npos);
    EXPECT_NE(text.find("Last Channel (0-15)=3\r\n"), std::string::npos);
    EXPECT_NE(text.find("Font size=13\r\n"), std::string::npos);
}

TEST_F(Settings, UnwritableSettingsFileIsReported)
{
    // A plain file stands where the settings folder would have to be, so creating the ini file
    // fails whatever the user's permissions are.
    std::string blocked = dir + "/home/file";
    WriteFile(blocked, "x");
    path = blocked + "/QUELDO.ini";
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(dialog.dialogHeight, 258);   // still sized
}

TEST_F(Settings, ProfileHelpers)
{
    const char *f = path.c_str();
    PfCreateFolder((dir + "/config").c_str(), nullptr);
    EXPECT_TRUE(WriteProfileFlag("General", "On", 5, f));
    EXPECT_TRUE(WriteProfileInt("General", "Int", -42, f));
    EXPECT_TRUE(WriteProfileLetter("General", "Letter", 'O', f));
    EXPECT_TRUE(WriteProfileLetter("General", "Empty", '\0', f));
    EXPECT_EQ(ReadFile(path), "[General]\r\nOn=1\r\nInt=-42\r\nLetter=O\r\nEmpty=\r\n");
    // The default 9 differs from the stored values, so a 9 shows that the default was used. Text
    // that is no number reads as 0, while an empty value gives the default.
    EXPECT_EQ(ReadProfileInt("General", "On", 9, f), 1);
    EXPECT_EQ(ReadProfileInt("General", "Int", 9, f), -42);
    EXPECT_EQ(ReadProfileInt("General", "Letter", 9, f), 0);
    EXPECT_EQ(ReadProfileInt("General", "Empty", 9, f), 9);
    EXPECT_EQ(ReadProfileInt("General", "Missing", 9, f), 9);
    EXPECT_EQ(ReadProfileLetter("General", "Letter", 'N', f), 'O');
    // Unlike the integer reader, the letter reader takes an empty value as a real answer, '\0',
    // and falls back to the default only when the key is missing.
    EXPECT_EQ(ReadProfileLetter("General", "Empty", 'N', f), '\0');
    EXPECT_EQ(ReadProfileLetter("General", "Missing", 'N', f), 'N');
}

TEST_F(Settings, PreferencesTableAndCancelledEdit)
{
    TabDialogSpec prefs;
    BuildPreferencesDialog(&prefs, &dialog);
    ASSERT_EQ(TableRowCount(&prefs), 5u);
    EXPECT_EQ(prefs.pageSizes[0], 1u);
    const char *labels[] = {"Annoying Error Messages?", "Status upon completion?",
                            "MainWindow:On,HideInEdit,None", "Dialog Font", "Dialog Font Size"};
    const uint32_t kinds[] = {PARAM_FLAG, PARAM_FLAG, PARAM_CHOICE, PARAM_TEXT, PARAM_INT};
    for (int r = 0; r < 5; ++r) {
        EXPECT_STREQ(prefs.items[r].label, labels[r]);
        EXPECT_EQ(prefs.items[r].flags, kinds[r]) << labels[r];
    }
    EXPECT_STREQ(prefs.items[2].letters, "OHN");
    // Compares addresses, not text: the row points at the dialog's own buffer, so an edit in the
    // preferences table changes the dialog at once. That is why cancelling needs a snapshot to go
    // back to.
    EXPECT_EQ(prefs.items[3].value, dialog.fontName);
    EXPECT_STREQ(prefs.title, "Spike Detector Preferences");
    EXPECT_EQ(prefs.valueColumnWidth, 45);
    EXPECT_EQ(prefs.labelColumnX, 52);
    EXPECT_EQ(prefs.labelColumnWidth, 43);
    EXPECT_EQ(prefs.dialogWidth, 180);
    EXPECT_EQ(prefs.fontSize, 13);
    EXPECT_EQ(prefs.fontName, dialog.fontName);

    // Cancel restores the five values from a snapshot; a long font name survives.
    TextCopy(dialog.fontName, SHELL_FONT_NAME_CAP, "Bitstream Vera Sans Mono Oblique");
    std::string snapshot = dir + "/snapshot.ini";
    // The result is the number of rows written, one for each of the five preferences.
    ASSERT_EQ(WriteParameters("Parameters", &prefs, snapshot.c_str()), 5);
    TextCopy(dialog.fontName, SHELL_FONT_NAME_CAP, "x");
    dialog.mainWindowMode = 'O';
    dialog.statusBoxOn = 1;
    ReadParameters("Parameters", &prefs, snapshot.c_str());
    EXPECT_STREQ(dialog.fontName, "Bitstream Vera Sans Mono Oblique");
    EXPECT_EQ(dialog.mainWindowMode, 'N');
    EXPECT_EQ(dialog.statusBoxOn, 0);
}

} // namespace
