// The preferences dialog over the analysis dialog's settings, driven
// offscreen from inside its own loop.
#include "dialog_driver.h"
#include "gui_support.h"

#include "analysis/param_table.h"
#include "shell/settings.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace dialog_driver;

// Opened as binary so that the \r\n line ends stay as written. A file that is missing gives an
// empty string, which then fails the searches in the test.
std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The cases build on each other: OK stores size 16 in the shared settings, and the two cancelling
// runs after it must come back to that 16.
TEST(Preferences, OkAndCancelOnlyAndTheFileIsWrittenWhateverClosesThem)
{
    const PfUiServices *previous = PfSetUi(PfScriptedUi());
    PfScriptedReset();
    const std::string folder = GuiTempFolder("preferences");
    const std::string settingsPath = folder + "/QUELDO.ini";
    SpikeParams params;
    SpikeParamsSetDefaults(&params);
    TabDialogSpec analysis;
    ShellSettings settings;
    TabDialogSetDefaults(&analysis);
    RegisterAnalysisParameters(&analysis, &params);
    SetAnalysisDialogStartValues(&analysis, &settings);
    // A name of 20 characters or more survives a cancel unchanged.
    TextCopy(analysis.fontName, SHELL_FONT_NAME_CAP, "Bitstream Vera Sans Mono Oblique");

    struct Case {
        int button;
        const char *typedSize;
        // The state put into the message box check. The cancelling cases clear it, yet it must be
        // 1 again afterwards.
        int checkMessages;
        int fontSize;       // afterwards, in the dialog and in the file
    } cases[] = {
        {CMD_OK, "16", 1, 16},
        {CMD_CANCEL, "20", 0, 16},
        {PF_ID_CANCEL, "9", 0, 16},     // Escape
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("button " + std::to_string(c.button));
        // Removed before each run, so that whatever is read below was written by this run. On the
        // first pass there may be no file, so the result is ignored.
        PfRemove(settingsPath.c_str(), nullptr);
        RunWith([&] { EditPreferences(Owner(), &analysis, settings.dataDirectory, settingsPath.c_str()); },
                [] { return PfFindWindow("Spike Detector Preferences"); }, [] { return false; },
                [&](PfWindow dialog) {
                    for (int id : {CMD_OK, CMD_CANCEL})
                        EXPECT_TRUE(Shown(dialog, id)) << id;
                    for (int id : {CMD_GO, CMD_OPEN, CMD_EXIT, CMD_MINIMIZE})
                        EXPECT_FALSE(Shown(dialog, id)) << id;
                    EXPECT_EQ(PfGetDlgItem(dialog, ID_TAB), nullptr);
                    EXPECT_TRUE(Shown(dialog, ID_GROUP_BASE)) << "the MainWindow choice";
                    EXPECT_TRUE(PfIsDlgButtonChecked(dialog, ChoiceButtonId(0, 2))) << "None";
                    // The id of a value control is ID_VALUE_BASE plus its row: row 0 is the
                    // message box check, row 3 the font name and row 4 the font size typed below.
                    EXPECT_EQ(Text(dialog, ID_VALUE_BASE + 3), "Bitstream Vera Sans Mono Oblique");
                    PfCheckDlgButton(dialog, ID_VALUE_BASE, c.checkMessages);
                    Type(dialog, 4, c.typedSize);
                    Command(dialog, c.button);
                });
        EXPECT_EQ(analysis.fontSize, c.fontSize);
        EXPECT_EQ(analysis.messageBoxes, 1);
        EXPECT_STREQ(analysis.fontName, "Bitstream Vera Sans Mono Oblique");
        const std::string text = ReadAll(settingsPath);
        // After a cancel this also shows that the file gets the restored size and not the typed
        // one: 20 was typed, 16 is written.
        EXPECT_NE(text.find("Font size=" + std::to_string(c.fontSize) + "\r\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("MessageBox=1\r\n"), std::string::npos) << text;
    }
    // None of the three runs may have shown a box or beeped.
    EXPECT_EQ(std::string(PfScriptedLog()), "");
    PfSetUi(previous);
}

} // namespace
