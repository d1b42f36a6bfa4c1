// Driving a modal dialog in a test: a hidden driver window's timer looks for
// the dialog; once it is open, the test's steps run inside the dialog's loop,
// and small helpers send the dialog the messages its controls would send.
#pragma once

#include "paramdlg/paramdlg.h"
#include "paramdlg/template.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace dialog_driver {

constexpr int DRIVE_TIMER = 77;

struct Drive {
    std::function<void(PfWindow)> steps;
    std::function<PfWindow()> find;     // the open dialog, or null
    std::function<bool()> open;         // whether it is still open
    bool ran = false;
};

inline Drive &Current()
{
    static Drive drive;
    return drive;
}

// Runs the steps once the dialog is open, then makes sure that they closed it
// (a dialog left open would keep the test waiting).
inline PfResult DriverProc(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam)
{
    if (message != PF_MSG_TIMER || wParam != (PfWParam)DRIVE_TIMER)
        return PfDefWindowProc(window, message, wParam, lParam);
    Drive &drive = Current();
    PfWindow dialog = drive.find ? drive.find() : nullptr;
    if (dialog == nullptr || drive.ran)
        return 0;
    PfKillTimer(window, DRIVE_TIMER);
    drive.ran = true;
    drive.steps(dialog);
    if (drive.open())
        ADD_FAILURE() << "the steps left the dialog open";
    // A closed dialog ignores this.
    PfSendMessage(dialog, PF_MSG_COMMAND, PfMakeLong(PF_ID_CANCEL, PF_CMD_CLICKED), 0);
    return 0;
}

// The hidden owner of the dialogs (the window layer is started by the test
// program's environment).
inline PfWindow Owner()
{
    static PfWindow owner = nullptr;
    if (owner == nullptr) {
        PfRegisterClass("DialogTestDriver", DriverProc, nullptr);
        owner = PfCreateWindow("DialogTestDriver", "driver", PF_WS_OVERLAPPEDWINDOW, 0, 0, 0, 300,
                               200, nullptr, 0, nullptr);
    }
    return owner;
}

// Runs open, which opens a dialog modally (perhaps after other work) and
// returns once it is closed, with the steps running inside the dialog's loop;
// find gives the dialog while it is open.
inline void RunWith(const std::function<void()> &open, std::function<PfWindow()> find,
                    std::function<bool()> isOpen, std::function<void(PfWindow)> steps)
{
    Drive &drive = Current();
    drive.steps = std::move(steps);
    drive.find = std::move(find);
    drive.open = std::move(isOpen);
    drive.ran = false;
    PfSetTimer(Owner(), DRIVE_TIMER, 5);
    open();
    PfKillTimer(Owner(), DRIVE_TIMER);
    EXPECT_TRUE(drive.ran) << "the dialog opened";
    drive.find = nullptr;
}

// The tabbed dialog of desc.
inline void RunDialog(TabDialogSpec *desc, std::function<void(PfWindow)> steps)
{
    RunWith([desc] { RunTabDialog(Owner(), desc); }, [desc] { return desc->dialogWindow; },
            [desc] { return desc->font != nullptr; }, std::move(steps));
}

inline void Command(PfWindow dialog, int id, int code = PF_CMD_CLICKED)
{
    PfSendMessage(dialog, PF_MSG_COMMAND, PfMakeLong(id, code), (PfLParam)PfGetDlgItem(dialog, id));
}

// The focus enters the row's edit box, the text is typed, and (unless stay)
// the focus leaves again; posted reports are then delivered.
inline void Type(PfWindow dialog, int row, const char *text, bool stay = false)
{
    const int id = ID_VALUE_BASE + row;
    PfWindow edit = PfGetDlgItem(dialog, id);
    ASSERT_NE(edit, nullptr) << "row " << row << " is on the page shown";
    Command(dialog, id, PF_CMD_SETFOCUS);
    PfSetWindowText(edit, text);
    if (!stay) {
        Command(dialog, id, PF_CMD_KILLFOCUS);
        PfProcessPending();
    }
}

inline std::string Text(PfWindow dialog, int id)
{
    char text[PARAM_TEXT_CAP];
    PfGetWindowText(PfGetDlgItem(dialog, id), text, sizeof text);
    return text;
}

// The user picks another tab.
inline void ClickTab(PfWindow dialog, TabDialogSpec *desc, int page)
{
    PfTabSetSelection(desc->tabControl, page);
    PfNotify notify = {desc->tabControl, ID_TAB, PF_NOTIFY_TAB_CHANGED};
    PfSendMessage(dialog, PF_MSG_NOTIFY, ID_TAB, (PfLParam)&notify);
    PfProcessPending();
}

inline bool Shown(PfWindow dialog, int id)
{
    PfWindow w = PfGetDlgItem(dialog, id);
    return w && PfIsWindowVisible(w);
}

} // namespace dialog_driver
