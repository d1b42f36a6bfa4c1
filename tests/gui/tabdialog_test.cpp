// The tabbed dialog on the real window layer (offscreen), with the scripted
// user services answering its message and file boxes. Each test runs the
// modal dialog and drives it from inside its loop through its own messages.
#include "paramdlg/paramdlg.h"
#include "paramdlg/template.h"

#include "analysis/param_table.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "dialog_driver.h"
#include "gui_support.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace dialog_driver;
using test_files::ReadFile;
using test_files::ScratchFolder;
using test_files::WriteFile;

// The callbacks receive nothing but a window, so what they see is passed to the tests through
// these globals, which SetUp resets for each test.
int gGoCalls = 0;
int gOpenCalls = 0;
// -1 lies outside the valid channels 0 to 15, so it can only mean that Go was not called.
int gFirstChannelAtGo = -1;
SpikeParams *gParams = nullptr;

int CountGo(PfWindow)
{
    ++gGoCalls;
    // Taken during the call, because a later edit or cancel may change the parameter before the
    // test can look at it.
    gFirstChannelAtGo = gParams->firstChannel;
    return 0;
}

int CountOpen(PfWindow)
{
    ++gOpenCalls;
    return 0;
}

class TabDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fatal, since the dialogs need an owner window. A fatal failure in SetUp keeps the test
        // body from running.
        ASSERT_NE(Owner(), nullptr);
        previousUi = PfSetUi(PfScriptedUi());
        PfScriptedReset();
        SpikeParamsSetDefaults(&params);
        gParams = &params;
        gGoCalls = gOpenCalls = 0;
        gFirstChannelAtGo = -1;
        TabDialogSetDefaults(&desc);
        // Ties the rows of the dialog to the fields of params. The dialog then writes straight
        // into them, so tests can read params while it is open and reset its values without
        // registering again.
        RegisterAnalysisParameters(&desc, &params);
        // As the main window sets the analysis dialog up.
        TextCopy(font, "comic sans ms");
        // Only the address is stored, as with the folder below, so both buffers are members and
        // last as long as desc.
        desc.fontName = font;
        desc.title = "Spike Detector";
        desc.fontSize = 13;
        desc.dialogX = 70;
        desc.dialogY = 10;
        desc.dialogWidth = 218;
        desc.dialogHeight = 258;
        desc.goButton = 1;
        desc.goCallback = CountGo;
        desc.openButton = 1;
        desc.openCallback = CountOpen;
        desc.mainWindowMode = 'O';
        desc.messageBoxes = 1;
        TextCopy(desc.fileExtension, "qld");
        TextCopy(desc.fileTypeName, "QUELDO");
        TextCopy(folder, scratch.Path().c_str());
        desc.parameterDirectory = folder;
    }
    void TearDown() override { PfSetUi(previousUi); }

    int Row(const char *label)
    {
        // A label that is not found gives a negative number. The failure is recorded and row 0
        // returned, so that the id arithmetic of the callers stays in range while the test is
        // already marked as failed.
        int r = FindParameterRow(&desc, label);
        if (r >= 0)
            return r;
        ADD_FAILURE() << "no row " << label;
        return 0;
    }


    ScratchFolder scratch;
    SpikeParams params;
    TabDialogSpec desc;
    char font[100];
    char folder[260];
    const PfUiServices *previousUi = nullptr;
};

TEST_F(TabDialog, ButtonsShownPerMode)
{
    struct Case {
        char mode;
        // The shown buttons are listed from left to right, because the loop below compares each
        // with the one before it.
        std::vector<int> shown, hidden;
        bool minimize;
    } cases[] = {
        {'N', {CMD_GO, CMD_OPEN, CMD_EXIT}, {CMD_OK, CMD_CANCEL}, true},
        {'O', {CMD_GO, CMD_OPEN, CMD_OK, CMD_CANCEL}, {CMD_EXIT}, false},
        {'H', {CMD_GO, CMD_OPEN, CMD_OK, CMD_CANCEL}, {CMD_EXIT}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode);
        desc.mainWindowMode = c.mode;
        RunDialog(&desc, [&](PfWindow dialog) {
            // A left edge of -1 marks that no button has been seen yet, so the first one is not
            // compared for its row. Its right edge of 0 only asks that the first button starts
            // inside the screen.
            PfRect previous = {-1, 0, 0, 0};
            for (int id : c.shown) {
                EXPECT_TRUE(Shown(dialog, id)) << id;
                PfRect r;
                PfGetWindowRect(PfGetDlgItem(dialog, id), &r);
                EXPECT_GT(r.left, previous.right) << id << " stands right of the one before";
                if (previous.left >= 0) {
                    EXPECT_EQ(r.top, previous.top) << id << " is in the bottom row";
                }
                previous = r;
            }
            for (int id : c.hidden)
                EXPECT_FALSE(Shown(dialog, id)) << id;
            EXPECT_EQ(Shown(dialog, CMD_MINIMIZE), c.minimize);
            if (c.minimize) {
                EXPECT_EQ(Text(dialog, CMD_MINIMIZE), "__");
            }
            // RunDialog comes back only when the dialog closes, and it must be closed by a button
            // that the mode shows: OK is hidden in mode 'N', Exit in the others.
            Command(dialog, c.mode == 'N' ? CMD_EXIT : CMD_OK);
        });
    }
}

// The id of a control of the dialog, among the ids the dialog uses.
int IdOf(PfWindow dialog, PfWindow control)
{
    // Works backwards by asking the dialog for the control of each known id until one matches. A
    // control that has none of these ids gives 0.
    std::vector<int> ids = {ID_TAB, CMD_GO, CMD_OK, CMD_CANCEL, CMD_EXIT, CMD_OPEN, CMD_MINIMIZE};
    for (int i = 0; i < 10 * MAX_CHOICES; ++i)
        ids.push_back(ID_CHOICE_BASE + i);
    for (int i = 0; i < 100; ++i)
        ids.push_back(ID_VALUE_BASE + i);
    for (int id : ids)
        if (PfGetDlgItem(dialog, id) == control)
            return id;
    return 0;
}

TEST_F(TabDialog, TabGoesThroughThePageInLayoutOrderReachingRadioGroupsAndButtons)
{
    desc.mainWindowMode = 'N';
    RunDialog(&desc, [&](PfWindow dialog) {
        std::vector<int> visited;
        std::vector<std::pair<int, int>> places;   // (top, left) of each stop
        // Normally the loop ends when the focus is back at its first stop. The limit of 80 is
        // there for a focus that never returns to it.
        for (int i = 0; i < 80; ++i) {
            // Before any control has the focus, the key goes to the dialog itself.
            PfSimulateKey(PfGetFocus() ? PfGetFocus() : dialog, PF_KEY_TAB, 0);
            PfRect r;
            PfGetWindowRect(PfGetFocus(), &r);
            int id = IdOf(dialog, PfGetFocus());
            if (!visited.empty() && id == visited.front())
                break;
            visited.push_back(id);
            places.push_back({r.top, r.left});
        }
        auto reached = [&](int id) { return std::find(visited.begin(), visited.end(), id) != visited.end(); };
        std::string seen;
        // Lists the stops as id@top,left for the failure messages, so a wrong order can be read
        // from the output.
        for (size_t i = 0; i < visited.size(); ++i)
            seen += std::to_string(visited[i]) + "@" + std::to_string(places[i].first) + "," +
                    std::to_string(places[i].second) + " ";
        for (int id : {CMD_GO, CMD_OPEN, CMD_EXIT})
            EXPECT_TRUE(reached(id)) << id << " in " << seen;
        EXPECT_TRUE(std::any_of(visited.begin(), visited.end(),
                                [](int id) { return id >= ID_CHOICE_BASE && id < ID_CHOICE_BASE + 150; }))
            << "a radio group of the page";
        // One cycle, in the order of the layout from wherever it started.
        auto first = std::min_element(places.begin(), places.end()) - places.begin();
        // The focus may start anywhere in the cycle, so the topmost, leftmost stop is turned to
        // the front before the order is checked. Tops of 300, 50, 120 become 50, 120, 300, which
        // is sorted. Pairs compare by top and then by left, so stops in one row must run from left
        // to right.
        std::rotate(places.begin(), places.begin() + first, places.end());
        EXPECT_TRUE(std::is_sorted(places.begin(), places.end())) << seen;
        Command(dialog, CMD_EXIT);
    });
}

// The last Go is the point that Cancel goes back to: 5 was in place when Go ran, and the 7 typed
// later is dropped although it had already reached params.
TEST_F(TabDialog, CancelRestoresTheValuesOfTheLastGo)
{
    const int channel = Row("First Channel (0-15)");
    RunDialog(&desc, [&](PfWindow dialog) {
        // Enter in the box presses Go (the default button), the focus still there.
        Type(dialog, channel, "5", true);
        PfSimulateKey(PfGetDlgItem(dialog, ID_VALUE_BASE + channel), PF_KEY_RETURN, 0);
        EXPECT_EQ(Text(dialog, ID_VALUE_BASE + channel), "5");
        Type(dialog, channel, "7");
        // The entry is stored as soon as the focus leaves the box, without Go or OK. That is why
        // Cancel has something to undo.
        EXPECT_EQ(params.firstChannel, 7);
        Command(dialog, CMD_CANCEL);
    });
    EXPECT_EQ(gGoCalls, 1);
    EXPECT_EQ(gFirstChannelAtGo, 5);
    EXPECT_EQ(params.firstChannel, 5);
    EXPECT_EQ(desc.font, nullptr) << "the font is deleted on closing";
}

// A refused entry puts the former value back into the box, while an accepted one is shown again in
// its stored form: "007" becomes 7, and "2e3" is read only as far as the 2. The limits belong to
// the range, so -60 passes and -60.01 does not.
TEST_F(TabDialog, EntriesAreCheckedAsTheFocusLeaves)
{
    struct Case {
        const char *label;
        int page;
        const char *typed;
        const char *shown;      // the box's text afterwards
        const char *log;        // what the user was told ("" for nothing)
        // Selects how an error is told: a message box when true, only a beep when false.
        bool boxes;
    } cases[] = {
        {"First Channel (0-15)", 0, "16", "0",
         "box|Parameter Error|First Channel (0-15)\nmust be an integer between 0 and 15!|48\n", true},
        {"First Channel (0-15)", 0, "2.5", "0",
         "box|Parameter Error|First Channel (0-15)\nmust be an integer between 0 and 15!|48\n", true},
        {"First Channel (0-15)", 0, "+1", "0", "beep|32\n", false},
        {"First Channel (0-15)", 0, " 1", "0", "beep|32\n", false},
        {"First Channel (0-15)", 0, "2e3", "2", "", true},
        {"First Channel (0-15)", 0, "007", "7", "", true},
        {"Spike detection threshold (mV)", 1, "-60", "-60", "", true},
        {"Spike detection threshold (mV)", 1, "-60.01", "-25",
         "box|Parameter Error|Spike detection threshold (mV)\nmust be a number between -60 and 50!|48\n",
         true},
        {"Spike detection threshold (mV)", 1, "3.14159", "3.142", "", true},
        {"Interval to Measure", 1, "x", "5",
         "box|Parameter Error|Interval to Measure\nmust be an integer!|48\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.label) + " <- \"" + c.typed + "\"");
        // Each case starts from the defaults, because the values expected after a refusal (0, -25
        // and 5) are those.
        SpikeParamsSetDefaults(&params);
        PfScriptedReset();
        // Only the controls of the current page exist, so the dialog has to open on the page that
        // holds the row.
        desc.currentPage = (uint8_t)c.page;
        desc.messageBoxes = c.boxes;
        const int row = Row(c.label);
        RunDialog(&desc, [&](PfWindow dialog) {
            // Without the last argument, Type lets the focus leave the box, and that is what
            // starts the check.
            Type(dialog, row, c.typed);
            EXPECT_EQ(Text(dialog, ID_VALUE_BASE + row), c.shown);
            EXPECT_EQ(std::string(PfScriptedLog()), c.log);
            EXPECT_EQ(desc.errorPending, 0);
            // Only a refused entry pulls the focus back; after an accepted one it may stay where
            // it went.
            if (c.log[0] != '\0') {
                EXPECT_EQ(PfGetFocus(), PfGetDlgItem(dialog, ID_VALUE_BASE + row))
                    << "the focus is back in the box";
            }
            Command(dialog, CMD_OK);
        });
        char stored[PARAM_TEXT_CAP];
        // Formats the parameter itself after the dialog has closed, so the value must have been
        // stored and not merely displayed: 3.14159 is kept as 3.142.
        FormatValue(&desc, stored, sizeof stored, row);
        EXPECT_STREQ(stored, c.shown);
    }
}

TEST_F(TabDialog, AWrongEntryKeepsThePageAndTheDialog)
{
    const int channel = Row("First Channel (0-15)");
    RunDialog(&desc, [&](PfWindow dialog) {
        // The focus is still in the box when the tab is clicked.
        Type(dialog, channel, "16", true);
        // The click takes the focus from the box, so the check runs before the page can change,
        // and the refusal has to undo the selection as well.
        ClickTab(dialog, &desc, 2);
        EXPECT_EQ(desc.currentPage, 0);
        EXPECT_EQ(PfTabGetSelection(desc.tabControl), 0);
        EXPECT_NE(PfGetDlgItem(dialog, ID_VALUE_BASE + channel), nullptr);

        // OK and Go with a wrong entry: reported, still open, nothing stored.
        Type(dialog, channel, "99", true);
        Command(dialog, CMD_OK);
        // OK and Go follow each other on the same wrong entry, yet they give one report between
        // them and neither takes effect.
        Command(dialog, CMD_GO);
        // Lets messages that the commands have posted run before the state is checked.
        PfProcessPending();
        EXPECT_TRUE(PfIsWindow(dialog));
        EXPECT_EQ(gGoCalls, 0);
        EXPECT_EQ(params.firstChannel, 0);
        EXPECT_EQ(Text(dialog, ID_VALUE_BASE + channel), "0");

        // Go and Open check the entry still being typed.
        Type(dialog, channel, "-1", true);
        Command(dialog, CMD_GO);
        PfProcessPending();
        // The second character is the letter O and not a zero, so this is no integer.
        Type(dialog, channel, "1O", true);
        Command(dialog, CMD_OPEN);
        PfProcessPending();
        EXPECT_EQ(gGoCalls + gOpenCalls, 0);
        EXPECT_EQ(params.firstChannel, 0);

        // The refusals have put the valid 0 back into the box, so the same click now changes the
        // page.
        ClickTab(dialog, &desc, 2);
        EXPECT_EQ(desc.currentPage, 2);
        Command(dialog, CMD_OK);
    });
    const std::string report =
        "box|Parameter Error|First Channel (0-15)\nmust be an integer between 0 and 15!|48\n";
    // One report each for the tab click, the OK and Go pair, the later Go and Open.
    EXPECT_EQ(std::string(PfScriptedLog()), report + report + report + report);
}

TEST_F(TabDialog, PagesChangeCollectAndReopenOnTheLastPage)
{
    // No button of the group stands for this letter. Collecting the page must then leave the
    // parameter alone and not overwrite it with an empty choice.
    params.stimulusEpoch = 'Z';
    RunDialog(&desc, [&](PfWindow dialog) {
        ASSERT_NE(desc.tabControl, nullptr);
        EXPECT_EQ(PfTabCount(desc.tabControl), 4);
        // Threshold method and negative polarity on the first page.
        PfCheckDlgButton(dialog, ChoiceButtonId(1, 1), 1);
        PfCheckDlgButton(dialog, ID_VALUE_BASE + Row("Export Amplitudes"), 1);
        // Leaving a page collects its controls, so the two checks after this call see the new
        // values before OK is pressed.
        ClickTab(dialog, &desc, 1);
        EXPECT_EQ(params.polarity, 'N');
        EXPECT_EQ(params.exportAmplitudes, 'Y');
        // An epoch letter outside "ABCDEFN" checks no button.
        for (int k = 0; k < 7; ++k)
            EXPECT_FALSE(PfIsDlgButtonChecked(dialog, ChoiceButtonId(0, k))) << k;
        EXPECT_TRUE(Shown(dialog, ID_GROUP_BASE));
        EXPECT_FALSE(Shown(dialog, ID_GROUP_BASE + 1));
        ClickTab(dialog, &desc, 3);
        Command(dialog, CMD_OK);
    });
    EXPECT_EQ(params.stimulusEpoch, 'Z') << "no button checked: the letter stays";
    EXPECT_EQ(desc.currentPage, 3);
    // The second run uses the same desc, which is where the last page is remembered.
    RunDialog(&desc, [&](PfWindow dialog) {
        EXPECT_EQ(PfTabGetSelection(desc.tabControl), 3);
        EXPECT_NE(PfGetDlgItem(dialog, ID_VALUE_BASE + Row("Last Noise Sweep")), nullptr);
        // The first page's box does not exist at all, as controls are made only for the page
        // shown.
        EXPECT_EQ(PfGetDlgItem(dialog, ID_VALUE_BASE + Row("First Channel (0-15)")), nullptr);
        Command(dialog, PF_ID_CANCEL);   // Escape
    });
}

TEST_F(TabDialog, OnePageHasADividerAndNoTabs)
{
    // The first entry is the number of pages and the next the number of rows on the first page.
    // Eight rows have the indexes 0 to 7, so the box of row 7 below is the last one.
    desc.pageSizes[0] = 1;
    desc.pageSizes[1] = 8;
    RunDialog(&desc, [&](PfWindow dialog) {
        EXPECT_EQ(desc.tabControl, nullptr);
        PfRect r;
        PfGetWindowRect(dialog, &r);
        EXPECT_EQ(r.bottom - r.top, desc.contentBottom + 3 * desc.buttonHeight);
        // The divider has the id 0, which no row or button uses.
        PfWindow divider = PfGetDlgItem(dialog, 0);
        ASSERT_NE(divider, nullptr);
        EXPECT_TRUE(PfIsWindowVisible(divider));
        PfGetWindowRect(divider, &r);
        EXPECT_EQ(r.bottom - r.top, 2);
        EXPECT_NE(PfGetDlgItem(dialog, ID_VALUE_BASE + 7), nullptr);
        // A free point of the surface drags the dialog like a caption would.
        PfGetWindowRect(dialog, &r);
        // A hit test takes its point in screen coordinates, which is why it is built from the
        // window's rectangle. Three pixels in from the lower left corner there is no control.
        EXPECT_EQ(PfSendMessage(dialog, PF_MSG_HITTEST, 0, (PfLParam)PfMakeLong(r.left + 3, r.bottom - 3)),
                  PF_HIT_CAPTION);
        Command(dialog, CMD_OK);
    });
}

// The scripted services, remembering the name each save dialog proposed.
std::string gProposed;
int SaveAndRemember(PfFileDialog *dialog)
{
    // Copied before the call is passed on, so that this keeps the name proposed and not the one
    // answered. A dialog without a name counts as empty.
    gProposed = dialog->file ? dialog->file : "";
    return PfScriptedUi()->saveFileDialog(dialog);
}

TEST_F(TabDialog, ParameterFilesFromTheMenu)
{
    // A copy of the scripted table with one entry replaced, so all other boxes and dialogs still
    // answer from the script and write to its log.
    PfUiServices services = *PfScriptedUi();
    services.saveFileDialog = SaveAndRemember;
    PfSetUi(&services);
    PrepareParameterFiles(nullptr, &desc);
    const std::string run1 = scratch.File("run1.qld");
    // Three kinds of line: a plain value, an empty value, and a letter that matches no choice of
    // its row. The last is taken over as it stands.
    WriteFile(run1, "[Parameters]\r\nFirst Channel (0-15)=3\r\nLast Channel (0-15)=\r\n"
                    "Stimulus Epoch for counting:A,B,C,D,E,F,None=Z\r\n");

    // Cancelled: nothing changes.
    EXPECT_EQ(ReadParameterFile(nullptr, &desc), 0);
    EXPECT_EQ(params.firstChannel, 0);
    EXPECT_STREQ(desc.fileName, "");

    const char *read[] = {run1.c_str()};
    PfScriptedQueueFiles(read, 1);
    ReadParameterFile(nullptr, &desc);
    EXPECT_EQ(params.firstChannel, 3);
    EXPECT_EQ(params.lastChannel, 15) << "an empty value keeps the current one";
    EXPECT_EQ(params.stimulusEpoch, 'Z');
    EXPECT_STREQ(desc.fileName, "run1");

    const std::string out = scratch.File("out.qld");
    const char *save[] = {out.c_str()};
    PfScriptedQueueFiles(save, 1);
    SaveParameterFile(nullptr, &desc);
    // The save dialog proposes the name of the file read last, without its folder and extension.
    EXPECT_EQ(gProposed, "run1");
    EXPECT_STREQ(desc.fileName, "out");
    std::string text = ReadFile(out);
    // Searching backwards from position 0 can match only at the very start, so this compares the
    // beginning of the file.
    EXPECT_EQ(text.rfind("[Parameters]\r\nDetection method:Threshold,RMS noise=T\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\nFirst Channel (0-15)=3\r\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '='), 34);
    // The cancelled dialog is logged too, so there are two opens before the save, all in the
    // parameter folder.
    EXPECT_EQ(std::string(PfScriptedLog()),
              "open|" + std::string(folder) + "\nopen|" + folder + "\nsave|" + folder + "\n");
}

TEST_F(TabDialog, AFileReadInTheDialogNamesItAndShowsItsValues)
{
    PrepareParameterFiles(nullptr, &desc);
    const std::string run1 = scratch.File("run1.qld");
    WriteFile(run1, "[Parameters]\r\nFirst Channel (0-15)=3\r\n");
    const char *read[] = {run1.c_str()};
    PfScriptedQueueFiles(read, 1);
    const int channel = Row("First Channel (0-15)");
    const int last = Row("Last Channel (0-15)");
    RunDialog(&desc, [&](PfWindow dialog) {
        // This row does not occur in the file, so the 9 typed here must survive the reading and
        // still be stored by OK.
        Type(dialog, last, "9");
        ReadParameterFile(dialog, &desc);
        // The name shows both in the dialog's own title line and in the window's text, and the two
        // are checked separately.
        EXPECT_EQ(Text(dialog, ID_TITLE_LINE), "Spike Detector - run1");
        char title[300];
        PfGetWindowText(dialog, title, sizeof title);
        EXPECT_STREQ(title, "Spike Detector - run1");
        EXPECT_EQ(Text(dialog, ID_VALUE_BASE + channel), "3");
        Command(dialog, CMD_OK);
    });
    EXPECT_EQ(params.firstChannel, 3);
    EXPECT_EQ(params.lastChannel, 9);
}

} // namespace
