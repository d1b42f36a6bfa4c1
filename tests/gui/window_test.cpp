// The window layer on the real toolkit, offscreen: messages, loops, dialogs
// from templates, dialog keys, controls, menus, timers.
#include "gui_support.h"

#include "platform/dlgtemplate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Shared log of the procedures below. RecordingProc and DialogProc append to it and the tests
// compare it, so a test has to empty it (MakeWindow does) before the step it checks, or entries of
// earlier steps would count too.
std::vector<std::string> gSeen;

// A command is split into its two words, the control or menu id first and the notification after
// it: id 100 with notification 256 reads "command 100/256". Other messages print as plain numbers,
// so PF_MSG_USER + 3 with wParam 3 gives "message 1027 3".
std::string Describe(unsigned message, PfWParam wParam)
{
    if (message == PF_MSG_COMMAND)
        return "command " + std::to_string(PfLowWord(wParam)) + "/" + std::to_string(PfHighWord(wParam));
    return "message " + std::to_string(message) + " " + std::to_string(wParam);
}

// Starts at -1, so the 7 expected later can only come from a nested loop that has returned.
int gInnerQuitCode = -1;
bool gLoopOnDestroy = false;   // the destruction runs a loop, as a box shown then would

// Logs first and acts afterwards, so gSeen keeps the order of arrival even when a handler runs a
// loop that delivers further messages. Every message still ends in PfDefWindowProc, whatever was
// done with it here.
PfResult RecordingProc(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam)
{
    if (message >= PF_MSG_USER || message == PF_MSG_TIMER || message == PF_MSG_COMMAND)
        gSeen.push_back(Describe(message, wParam));
    // The loop runs inside this call, so the loop that delivered the message stands still until a
    // quit message ends the inner one.
    if (message == PF_MSG_USER + 9)
        gInnerQuitCode = PfRunMessageLoop();
    if (message == PF_MSG_DESTROY && gLoopOnDestroy)
        PfProcessPending();
    if (message == PF_MSG_TIMER) {
        // The timer is killed before the quit is posted, so it cannot fire again and add a second
        // entry to gSeen. Its id arrives in wParam.
        PfKillTimer(window, (int)wParam);
        PfPostQuitMessage(0);
    }
    return PfDefWindowProc(window, message, wParam, lParam);
}

PfWindow MakeWindow()
{
    // The initializer of a local static runs on the first call only, so the class is registered
    // once per process however many tests make a window.
    static int registered = PfRegisterClass("TestRecorder", RecordingProc, nullptr);
    (void)registered;
    gSeen.clear();
    return PfCreateWindow("TestRecorder", "recorder", PF_WS_OVERLAPPEDWINDOW, 0, 10, 10, 200, 100, nullptr, 0,
                          nullptr);
}

TEST(WindowLayer, SentMessagesRunAtOncePostedOnesInOrderFromTheLoop)
{
    PfWindow w = MakeWindow();
    ASSERT_NE(w, nullptr);
    // The two posted messages wait in the queue while the sent one runs inside PfSendMessage. The
    // log therefore starts with 1027, and 1025 and 1026 follow only when PfProcessPending empties
    // the queue.
    PfPostMessage(w, PF_MSG_USER + 1, 1, 0);
    PfPostMessage(w, PF_MSG_USER + 2, 2, 0);
    PfSendMessage(w, PF_MSG_USER + 3, 3, 0);
    EXPECT_EQ(gSeen, (std::vector<std::string>{"message 1027 3"}));
    PfProcessPending();
    EXPECT_EQ(gSeen, (std::vector<std::string>{"message 1027 3", "message 1025 1", "message 1026 2"}));
    PfDestroyWindow(w);
    EXPECT_EQ(PfIsWindow(w), 0);
    EXPECT_EQ(PfPostMessage(w, PF_MSG_USER, 0, 0), 0);  // a stale handle is refused, not used
}

TEST(WindowLayer, AWindowBeingDestroyedGetsNoPostedMessages)
{
    PfWindow w = MakeWindow();
    // This command is still queued when the destruction starts. RecordingProc then runs the
    // pending messages from within PF_MSG_DESTROY, which is the moment the command could slip
    // through; the log has to stay empty.
    PfPostMessage(w, PF_MSG_COMMAND, PfMakeLong(40002, 0), 0);
    gLoopOnDestroy = true;
    PfDestroyWindow(w);
    // The flag is global, so it is put back at once; otherwise the windows of later tests would
    // run a loop on their destruction too.
    gLoopOnDestroy = false;
    EXPECT_EQ(gSeen, std::vector<std::string>{});
}

TEST(WindowLayer, AQuitMessageEndsTheInnermostLoopOnly)
{
    PfWindow w = MakeWindow();
    // The quits keep their place among the posted messages. The outer loop delivers USER + 9,
    // whose handler starts the inner loop; that one takes quit 7 and returns. The outer loop then
    // delivers USER + 4, logged as 1028, and ends on quit 9.
    PfPostMessage(w, PF_MSG_USER + 9, 0, 0);  // runs a nested loop
    PfPostQuitMessage(7);                     // ends the nested loop
    PfPostMessage(w, PF_MSG_USER + 4, 0, 0);
    PfPostQuitMessage(9);                     // ends the outer loop
    EXPECT_EQ(PfRunMessageLoop(), 9);
    EXPECT_EQ(gInnerQuitCode, 7);
    EXPECT_EQ(gSeen.back(), "message 1028 0");
    EXPECT_EQ(PfLoopDepth(), 0);
    PfDestroyWindow(w);
}

TEST(WindowLayer, TimersReachTheWindowProcedure)
{
    PfWindow w = MakeWindow();
    ASSERT_EQ(PfSetTimer(w, 5, 1), 1);
    // Nothing else in this test posts a quit, so the loop returns only if the timer message
    // reaches RecordingProc, and 0 is the code posted there.
    EXPECT_EQ(PfRunMessageLoop(), 0);  // the timer message posts the quit
    EXPECT_EQ(gSeen, (std::vector<std::string>{"message 275 5"}));
    EXPECT_EQ(PfKillTimer(w, 5), 0);   // already killed by the procedure
    PfDestroyWindow(w);
}

TEST(WindowLayer, MenusGrayAndNameTheirItemsAndPopupsAnswerFromTheScript)
{
    PfWindow w = MakeWindow();
    // Items 11 and 12 sit in the popup, not in the bar. The lookups below are all made through the
    // bar, so they have to search the popups under it as well.
    PfMenu sub = PfCreatePopupMenu();
    PfAppendMenu(sub, PF_MENU_STRING, 11, "&One\tCtrl+1");
    PfAppendMenu(sub, PF_MENU_SEPARATOR, 0, nullptr);
    PfAppendMenu(sub, PF_MENU_GRAYED, 12, "&Two");
    PfMenu bar = PfCreateMenuBar();
    PfAppendMenu(bar, PF_MENU_POPUP, (intptr_t)sub, "&Menu");
    PfAppendMenu(bar, PF_MENU_STRING, 13, "&Top");
    PfSetMenu(w, bar);
    EXPECT_EQ(PfGetMenuItemState(bar, 11), 0);
    EXPECT_EQ(PfGetMenuItemState(bar, 12), PF_MENU_GRAYED);
    // A known item answers 0 here, while 99, an id that no menu holds, answers -1.
    EXPECT_EQ(PfEnableMenuItem(bar, 13, PF_MENU_GRAYED), 0);
    EXPECT_EQ(PfGetMenuItemState(bar, 13), PF_MENU_GRAYED);
    EXPECT_EQ(PfEnableMenuItem(bar, 99, 0), -1);
    char text[32];
    ASSERT_EQ(PfGetMenuItemText(bar, 11, text, sizeof text), 1);
    EXPECT_STREQ(text, "&One\tCtrl+1");

    // The scripted services replace the user: the queued 12 is the choice that PfTrackPopupMenu
    // returns and also sends to the window as a command with a high word of 0. The earlier
    // services are put back afterwards, because the setting outlives the test.
    const PfUiServices *previous = PfSetUi(PfDesktopScriptedUi());
    PfScriptedReset();
    PfScriptedQueueMenu(12);
    PfMenu popup = PfCreatePopupMenu();
    PfAppendMenu(popup, PF_MENU_STRING, 12, "&Copy");
    EXPECT_EQ(PfTrackPopupMenu(popup, 50, 50, w), 12);
    EXPECT_EQ(gSeen.back(), "command 12/0");
    PfSetUi(previous);
    PfDestroyMenu(popup);
    PfDestroyWindow(w);
}

// ---- a dialog from a template -------------------------------------------

constexpr int ID_EDIT = 100, ID_GO = 200, ID_OTHER = 300, ID_CHECK = 400;
// The radio ids are bases: each group has two buttons, base and base + 1, so 510 and 511, 610 and
// 611.
constexpr int ID_GROUP_A = 500, ID_RADIO_A = 510, ID_GROUP_B = 600, ID_RADIO_B = 610;

// Logs commands only, so after an action on a dialog gSeen holds just what its controls reported.
PfResult DialogProc(PfWindow, unsigned message, PfWParam wParam, PfLParam)
{
    if (message == PF_MSG_COMMAND) {
        gSeen.push_back(Describe(message, wParam));
        return 1;
    }
    return message == PF_MSG_INITDIALOG ? 1 : 0;
}

// Builds the template shared by the dialog tests and returns its size in bytes, which the callers
// pass on with the block. The order of the items matters, since a radio button belongs to the
// group opened before it.
size_t BuildTestDialog(uint8_t *block, size_t capacity)
{
    memset(block, 0, capacity);
    PfTemplateWriter w;
    PfTemplateBegin(&w, block, capacity, PF_WS_POPUP | PF_WS_BORDER | PF_DS_SETFONT | PF_DS_MODALFRAME, 0, 10, 10,
                    200, 160, "Test Dialog", 8, "MS Sans Serif");
    PfTemplateAddItem(&w, PF_WS_CHILD | PF_WS_VISIBLE | PF_WS_TABSTOP | PF_ES_AUTOHSCROLL, PF_WS_EX_CLIENTEDGE, 5, 5,
                      80, 12, ID_EDIT, PF_ATOM_EDIT, "3.5");
    PfTemplateAddItem(&w, PF_WS_CHILD | PF_WS_VISIBLE | PF_WS_TABSTOP | PF_BS_DEFPUSHBUTTON, 0, 5, 140, 40, 14, ID_GO,
                      PF_ATOM_BUTTON, "&Go");
    PfTemplateAddItem(&w, PF_WS_CHILD | PF_WS_VISIBLE | PF_WS_TABSTOP | PF_BS_PUSHBUTTON, 0, 50, 140, 40, 14,
                      ID_OTHER, PF_ATOM_BUTTON, "Other");
    PfTemplateAddItem(&w, PF_WS_CHILD | PF_WS_VISIBLE | PF_WS_TABSTOP | PF_BS_AUTOCHECKBOX, 0, 5, 20, 80, 12,
                      ID_CHECK, PF_ATOM_BUTTON, "Check");
    // Only the group box carries PF_WS_GROUP, so the two radio buttons after it join its group.
    // For g = 0 the box is at y 40 with buttons at y 52; for g = 1 they are at 85 and 97. The
    // buttons stand at x 10 and 60.
    for (int g = 0; g < 2; ++g) {
        int group = g ? ID_GROUP_B : ID_GROUP_A, radio = g ? ID_RADIO_B : ID_RADIO_A;
        PfTemplateAddItem(&w, PF_WS_CHILD | PF_WS_VISIBLE | PF_WS_GROUP | PF_BS_GROUPBOX, 0, 5, 40 + 45 * g, 150, 40,
                          group, PF_ATOM_BUTTON, "empty");
        for (int k = 0; k < 2; ++k)
            PfTemplateAddItem(&w, PF_WS_CHILD | PF_WS_VISIBLE | PF_BS_AUTORADIOBUTTON, 0, 10 + 50 * k, 52 + 45 * g, 40,
                              12, radio + k, PF_ATOM_BUTTON, "mt");
    }
    return PfTemplateSize(&w);
}

TEST(WindowLayer, ADialogTemplateMakesItsControlsAndTheKeysWorkAsInAnyDialog)
{
    static uint8_t block[8192];
    size_t size = BuildTestDialog(block, sizeof block);
    gSeen.clear();
    PfWindow dialog = PfCreateDialog(nullptr, block, size, DialogProc, 0);
    ASSERT_NE(dialog, nullptr);
    PfShowWindow(dialog, PF_SHOW_SHOW);
    char text[32];
    PfGetWindowText(PfGetDlgItem(dialog, ID_EDIT), text, sizeof text);
    EXPECT_STREQ(text, "3.5");
    PfGetWindowText(dialog, text, sizeof text);
    EXPECT_STREQ(text, "Test Dialog");
    EXPECT_EQ(PfGetDlgItem(dialog, 12345), nullptr);

    // Each group's radio buttons exclude one another, and only one another.
    PfCheckDlgButton(dialog, ID_RADIO_A, 1);
    // This one is in the second group. Checking ID_RADIO_A + 1 next must clear ID_RADIO_A and
    // leave this one checked.
    PfCheckDlgButton(dialog, ID_RADIO_B + 1, 1);
    PfCheckDlgButton(dialog, ID_RADIO_A + 1, 1);
    EXPECT_EQ(PfIsDlgButtonChecked(dialog, ID_RADIO_A), 0);
    EXPECT_EQ(PfIsDlgButtonChecked(dialog, ID_RADIO_A + 1), 1);
    EXPECT_EQ(PfIsDlgButtonChecked(dialog, ID_RADIO_B + 1), 1);
    PfCheckDlgButton(dialog, ID_RADIO_B + 1, 0);
    EXPECT_EQ(PfIsDlgButtonChecked(dialog, ID_RADIO_B + 1), 0);

    struct Row {
        int focus;   // control with the focus
        int key;
        const char *command;
    } rows[] = {
        {ID_EDIT, PF_KEY_RETURN, "command 200/0"},   // Enter presses the default button
        {ID_OTHER, PF_KEY_RETURN, "command 300/0"},  // ... or the focused push button
        {ID_EDIT, PF_KEY_ESCAPE, "command 2/0"},     // Escape is the cancel command
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        PfWindow focus = PfGetDlgItem(dialog, row.focus);
        PfSetFocus(focus);
        // Emptied after the focus has moved, because the edit box reports focus changes as
        // commands too and only those caused by the key should count.
        gSeen.clear();
        PfSimulateKey(focus, row.key, 0);
        // Fatal on purpose: back() on an empty vector is undefined, so the test has to stop here
        // if the key produced nothing.
        ASSERT_FALSE(gSeen.empty());
        EXPECT_EQ(gSeen.back(), row.command);
    }
    // A click on the check box toggles it and tells the dialog.
    PfRect box;
    PfGetClientRect(PfGetDlgItem(dialog, ID_CHECK), &box);
    gSeen.clear();
    PfWindow check = PfGetDlgItem(dialog, ID_CHECK);
    PfSimulateKey(check, ' ', 0);
    EXPECT_EQ(PfGetCheck(check), 1);
    // The whole log is compared, so a toggle that sent its command twice would fail.
    EXPECT_EQ(gSeen, (std::vector<std::string>{"command 400/0"}));

    // Edit boxes report gaining and losing the focus.
    PfSetFocus(PfGetDlgItem(dialog, ID_OTHER));
    gSeen.clear();
    PfSetFocus(PfGetDlgItem(dialog, ID_EDIT));
    PfSetFocus(PfGetDlgItem(dialog, ID_OTHER));
    // The high word tells the two reports apart: 256 for gaining the focus, 512 for losing it. The
    // push button taking the focus adds no entry.
    EXPECT_EQ(gSeen, (std::vector<std::string>{"command 100/256", "command 100/512"}));

    // Controls made at run time join the dialog by id.
    PfWindow made = PfCreateWindow(PF_CLASS_STATIC, "L&abel", PF_WS_CHILD | PF_WS_VISIBLE, 0, 5, 100, 90, 20, dialog,
                                   21000, nullptr);
    EXPECT_EQ(PfGetDlgItem(dialog, 21000), made);
    PfGetWindowText(made, text, sizeof text);
    EXPECT_STREQ(text, "Label");
    PfMoveWindow(made, 7, 9, 50, 10, 1);
    PfRect r;
    PfGetClientRect(made, &r);
    // The client rectangle starts at the control's own corner, so right and bottom are the new
    // width and height and the position 7, 9 plays no part.
    EXPECT_EQ(r.right, 50);
    EXPECT_EQ(r.bottom, 10);
    PfShowWindow(made, PF_SHOW_HIDE);
    EXPECT_EQ(PfIsWindowVisible(made), 0);
    EXPECT_EQ(PfDestroyWindow(made), 1);
    EXPECT_EQ(PfGetDlgItem(dialog, 21000), nullptr);
    PfDestroyWindow(dialog);
    // The check box was never destroyed by itself; its handle goes stale because the dialog takes
    // its controls along.
    EXPECT_EQ(PfIsWindow(check), 0);
}

TEST(WindowLayer, TheTabControlTellsItsParentOnlyOfTheUsersChoice)
{
    static uint8_t block[8192];
    size_t size = BuildTestDialog(block, sizeof block);
    PfWindow dialog = PfCreateDialog(nullptr, block, size, DialogProc, 0);
    PfWindow tab = PfCreateWindow(PF_CLASS_TAB, "", PF_WS_CHILD | PF_WS_VISIBLE | PF_WS_TABSTOP | PF_TCS_MULTILINE, 0,
                                  0, 30, 300, 200, dialog, 50009, nullptr);
    ASSERT_NE(tab, nullptr);
    const char *names[] = {"Main", "Intracellular", "Output", "Extracellular"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(PfTabInsert(tab, i, names[i]), i);
    EXPECT_EQ(PfTabCount(tab), 4);
    gSeen.clear();
    // A selection made by code changes the current tab but must send the dialog no command.
    PfTabSetSelection(tab, 2);
    EXPECT_EQ(PfTabGetSelection(tab), 2);
    EXPECT_TRUE(gSeen.empty());
    PfRect display;
    PfTabDisplayRect(tab, &display);
    // The page area lies below the row of tabs and inside the control, which is 200 high. Limits
    // are tested rather than exact numbers.
    EXPECT_GT(display.top, 10);
    EXPECT_LT(display.bottom, 200);
    PfDestroyWindow(dialog);
}

// Ends the dialog through a posted command instead of directly from PF_MSG_INITDIALOG, so the end
// comes only when the dialog's own loop delivers that command.
PfResult EndingProc(PfWindow dialog, unsigned message, PfWParam wParam, PfLParam)
{
    if (message == PF_MSG_INITDIALOG) {
        PfPostMessage(dialog, PF_MSG_COMMAND, PfMakeLong(ID_GO, 0), 0);
        return 1;
    }
    if (message == PF_MSG_COMMAND && PfLowWord(wParam) == ID_GO) {
        PfEndDialog(dialog, 42);
        return 1;
    }
    return 0;
}

TEST(WindowLayer, AModalDialogRunsItsOwnLoopAndReturnsItsResult)
{
    static uint8_t block[8192];
    size_t size = BuildTestDialog(block, sizeof block);
    PfWindow owner = MakeWindow();
    PfShowWindow(owner, PF_SHOW_NORMAL);
    EXPECT_EQ(PfDialogBox(owner, block, size, EndingProc, 0), 42);
    // The owner must be usable again once the modal dialog has returned.
    EXPECT_EQ(PfIsWindowEnabled(owner), 1);
    EXPECT_EQ(PfDialogBox(owner, block, 10, EndingProc, 0), -1);  // a template cut short
    PfDestroyWindow(owner);
}

// Asks the default procedure first and changes only the client answer into the caption, so other
// hit results keep their meaning.
PfResult DraggableProc(PfWindow dialog, unsigned message, PfWParam wParam, PfLParam lParam)
{
    if (message == PF_MSG_HITTEST) {
        PfResult hit = PfDefWindowProc(dialog, message, wParam, lParam);
        return hit == PF_HIT_CLIENT ? (PfResult)PF_HIT_CAPTION : hit;
    }
    return message == PF_MSG_INITDIALOG ? 1 : 0;
}

TEST(WindowLayer, ADialogMovesWithTheMouseWhereItAnswersTheCaption)
{
    static uint8_t block[8192];
    size_t size = BuildTestDialog(block, sizeof block);
    PfWindow dialog = PfCreateDialog(nullptr, block, size, DraggableProc, 0);
    PfShowWindow(dialog, PF_SHOW_SHOW);
    PfRect before, after;
    PfGetWindowRect(dialog, &before);
    PfSimulateMouse(dialog, PF_MSG_LBUTTONDOWN, 300, 20);  // a free point of the surface
    PfSimulateMouse(dialog, PF_MSG_MOUSEMOVE, 330, 40);
    PfSimulateMouse(dialog, PF_MSG_LBUTTONUP, 330, 40);
    PfGetWindowRect(dialog, &after);
    // Only the differences are compared, so it does not matter where the dialog first appeared:
    // 330 - 300 gives 30 and 40 - 20 gives 20.
    EXPECT_EQ(after.left - before.left, 30);
    EXPECT_EQ(after.top - before.top, 20);
    PfDestroyWindow(dialog);
}

} // namespace
