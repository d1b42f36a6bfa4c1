// The tabbed parameter dialog: built from a TabDialogSpec, run modally, with
// values checked as the focus leaves them, Go and Open without closing, and
// Cancel restoring the snapshot taken when the dialog opened (or at the last
// Go).
#include "paramdlg/template.h"

#include "platform/file.h"
#include "platform/text.h"
#include "platform/window.h"

#include <cstring>

namespace {

// Runs a table of settings as a modal dialog that shows one page of controls at a time.
// RunTabDialog prepares font and template and starts TabDialogProc, which hands opening, page
// changes and commands to their handlers. BuildPage creates the windows of a page, CollectPage
// copies them into the table and DestroyPage removes them, so collecting must come before
// destroying if entries are to be kept. ValidateField sets errorPending for a wrong entry and
// ReportPendingError clears it; in between, further checks, page changes, Go, Open and OK are held
// back.
constexpr const char *SNAPSHOT_SECTION = "Parameters";
constexpr uint32_t STYLE_DIVIDER = PF_WS_CHILD | PF_WS_VISIBLE;
constexpr uint32_t STYLE_TAB_CONTROL = 0x50010240;   // child, visible, tab stop, multi-line, hot tracking

// What one open dialog owns besides its description.
struct OpenDialog {
    TabDialogSpec *desc;
    char snapshot[260];     // the snapshot file; empty when it could not be made
    int cancelling;         // focus changes caused by closing check nothing
    int closed;             // ended: later messages are ignored
};

// The one report of a wrong entry that travels with WM_FIELD_ERROR.
FieldError gFieldError;

uint32_t KindOf(const ParamItem *item)
{
    return item->flags & PARAM_KIND_MASK;
}

int PageCount(const TabDialogSpec *desc)
{
    if (desc->pageSizes == nullptr)
        return 0;
    // The count is compared while still unsigned, so a huge value gives MAX_PAGES instead of
    // turning negative in the cast.
    return desc->pageSizes[0] > (uint32_t)MAX_PAGES ? MAX_PAGES : (int)desc->pageSizes[0];
}

// The rows of the page shown, never more than the dialog keeps windows for.
void ShownRows(const TabDialogSpec *desc, uint32_t *first, uint32_t *count)
{
    PageRowRange(desc, first, count);
    if (*count > (uint32_t)MAX_PAGE_ROWS)
        *count = MAX_PAGE_ROWS;
}

size_t TextCapacityOf(const ParamItem *item)
{
    return item->textCapacity ? item->textCapacity : PARAM_DEFAULT_TEXT_CAP;
}

// Group boxes and radio buttons are looked up by id and reused by every page, unlike the row
// windows that BuildPage creates, so they are hidden rather than destroyed.
void HideChoiceGroups(PfWindow dialog)
{
    for (int g = 0; g < MAX_CHOICE_GROUPS; ++g) {
        PfShowWindow(PfGetDlgItem(dialog, ID_GROUP_BASE + g), PF_SHOW_HIDE);
        for (int k = 0; k < MAX_CHOICES; ++k)
            PfShowWindow(PfGetDlgItem(dialog, ChoiceButtonId(g, k)), PF_SHOW_HIDE);
    }
}

void ShowChoiceGroup(PfWindow dialog, const TabDialogSpec *desc, int g, const ChoicePlacement *c)
{
    PfWindow box = PfGetDlgItem(dialog, ID_GROUP_BASE + g);
    PfSetWindowText(box, c->title);
    PfMoveWindow(box, c->box.x, c->box.y, c->box.width, c->box.height, 1);
    PfSetWindowFont(box, (PfFont)desc->font, 1);
    PfShowWindow(box, PF_SHOW_SHOW);
    // Only the buttons this group uses are shown; the others stay hidden from the last
    // HideChoiceGroups.
    for (int k = 0; k < c->count; ++k) {
        PfWindow radio = PfGetDlgItem(dialog, ChoiceButtonId(g, k));
        PfSetWindowText(radio, c->caption[k]);
        PfSetWindowFont(radio, (PfFont)desc->font, 1);
        PfMoveWindow(radio, c->radio[k].x, c->radio[k].y, c->radio[k].width, c->radio[k].height, 0);
        PfShowWindow(radio, PF_SHOW_SHOW);
    }
    // Every button is set, so a check left by another page's group goes.
    for (int k = 0; k < MAX_CHOICES; ++k)
        PfCheckDlgButton(dialog, ChoiceButtonId(g, k), c->checked[k]);
}

OpenDialog *DialogOf(PfWindow dialog)
{
    return (OpenDialog *)PfGetWindowData(dialog);
}

// Ids follow the row's index in the whole table, so this accepts rows of every page; ValidateField
// narrows it to the page shown.
int IsValueId(const TabDialogSpec *desc, int id)
{
    return id >= ID_VALUE_BASE && id < ID_VALUE_BASE + (int)TableRowCount(desc);
}

} // namespace

// Needs desc->font, which exists from the start of RunTabDialog until CloseDialog. BuildPage
// passes this function to LayoutPage for its measurements.
void MeasureText(const TabDialogSpec *desc, const char *text, int *width, int *height)
{
    PfMeasureText((PfFont)desc->font, text, width, height);
}

int BuildPage(PfWindow dialog, TabDialogSpec *desc)
{
    PfRect area;
    // With two or more pages the rows are laid out to the width of the tab control, otherwise to
    // that of the dialog.
    PfGetClientRect(PageCount(desc) >= 2 && desc->tabControl ? desc->tabControl : dialog, &area);
    PageLayout layout;
    LayoutPage(desc, area.right - area.left, MeasureText, &layout);
    for (int g = 0; g < layout.groupCount; ++g)
        ShowChoiceGroup(dialog, desc, g, &layout.groups[g]);
    if (layout.tooManyGroups)
        ShowErrorBox("Too many group items on tabdll dlg page.");

    for (int p = 0; p < layout.rowCount; ++p) {
        const RowPlacement *row = &layout.rows[p];
        const ControlPlace &v = row->value, &l = row->label;
        // The parent is the dialog even when there are tabs, so focus and click commands reach
        // TabDialogProc, and the id leads straight back to the table row.
        PfWindow value = PfCreateWindow(row->valueClass, row->valueText, row->valueStyle,
                                        row->valueExStyle, v.x, v.y, v.width, v.height, dialog,
                                        ID_VALUE_BASE + row->row, nullptr);
        // The handle is stored before it is tested, so DestroyPage can clear away a page whose
        // building stopped halfway.
        desc->valueWindows[p] = value;
        if (value == nullptr)
            return 1;
        PfWindow label = PfCreateWindow(PF_CLASS_STATIC, row->labelText, STYLE_LABEL, 0, l.x, l.y,
                                        l.width, l.height, dialog, ID_LABEL_BASE + row->row,
                                        nullptr);
        desc->labelWindows[p] = label;
        if (label == nullptr)
            return 1;
        if (row->isCheckBox)
            PfSetCheck(value, row->checked);
        // A hidden control still fills its slot, and that matters because CollectPage skips rows
        // whose slot is null.
        if (!row->valueVisible)
            PfShowWindow(value, PF_SHOW_HIDE);
        if (!row->labelVisible)
            PfShowWindow(label, PF_SHOW_HIDE);
        PfSetWindowFont(label, (PfFont)desc->font, 1);
        PfSetWindowFont(value, (PfFont)desc->font, 1);
    }
    // The value only grows here. FitDialogToPages sets it to 0 and builds every page, so bottoms
    // of 210, 260 and 180 leave 260.
    if (layout.bottom > desc->contentBottom)
        desc->contentBottom = layout.bottom;
    return 0;
}

int DestroyPage(PfWindow dialog, TabDialogSpec *desc)
{
    int failed = 0;
    // All slots are visited, not just the rows of currentPage, so nothing depends on how far
    // building got.
    for (int p = 0; p < MAX_PAGE_ROWS; ++p) {
        // The slots are emptied first: a focus that leaves a control while the
        // page goes has nothing left to check.
        PfWindow label = desc->labelWindows[p], value = desc->valueWindows[p];
        desc->labelWindows[p] = nullptr;
        desc->valueWindows[p] = nullptr;
        // A page whose building stopped early has fewer windows.
        if (label && !PfDestroyWindow(label))
            failed = 1;
        if (value && !PfDestroyWindow(value))
            failed = 1;
    }
    // The focused control is gone; clearing its id keeps later handlers from checking a window
    // that no longer exists.
    desc->focusedControl = 0;
    HideChoiceGroups(dialog);
    return failed;
}

// ---- reading the page back and checking entries -----------------------------

int ReadChoiceGroup(PfWindow dialog, int g, TabDialogSpec *desc, char *dst, int row)
{
    const char *letters = desc->items[row].letters ? desc->items[row].letters : "";
    // Button i stands for letter i: with letters "PN" and the second button checked, 'N' is
    // stored. With none checked, *dst keeps its value.
    for (int i = 0; letters[i] && i < MAX_CHOICES; ++i)
        if (PfIsDlgButtonChecked(dialog, ChoiceButtonId(g, i)))
            *dst = letters[i];
    // CollectPage takes this as the next group number, so each choice row moves on by one group.
    return g + 1;
}

int CollectPage(PfWindow dialog, TabDialogSpec *desc)
{
    uint32_t first = 0, count = 0;
    ShownRows(desc, &first, &count);
    // Groups are counted by choice rows in page order, which has to match the numbering that
    // BuildPage takes from the layout.
    int g = 0;
    char text[PARAM_TEXT_CAP];
    for (uint32_t p = 0; p < count; ++p) {
        const int r = (int)(first + p);
        ParamItem *item = &desc->items[r];
        // An empty slot means the row has no window, so its stored value is kept.
        if (desc->valueWindows[p] == nullptr)
            continue;
        PfGetWindowText(desc->valueWindows[p], text, sizeof text);
        switch (KindOf(item)) {
        case PARAM_TEXT:
            TextCopy((char *)item->value, TextCapacityOf(item), text);
            break;
        case PARAM_INT:
        case PARAM_REAL:
            // Nothing is checked at this point; the callers run ValidateField on the focused entry
            // first and do not collect while errorPending is set.
            ParseValue(desc, text, r);
            break;
        case PARAM_CHOICE:
            // A choice row beyond the tenth has no group: its value stays.
            if (g < MAX_CHOICE_GROUPS)
                g = ReadChoiceGroup(dialog, g, desc, (char *)item->value, r);
            break;
        case PARAM_YES_NO:
            *(char *)item->value = PfIsDlgButtonChecked(dialog, ID_VALUE_BASE + r) ? 'Y' : 'N';
            break;
        case PARAM_FLAG:
            // A flag is stored as an int32_t, not a char, so it goes through ParseValue as text.
            ParseValue(desc, PfIsDlgButtonChecked(dialog, ID_VALUE_BASE + r) ? "1" : "0", r);
            break;
        default:
            break;
        }
    }
    return 0;
}

int ValidateField(PfWindow dialog, int id, TabDialogSpec *desc)
{
    // The report still uses gFieldError, and showing it moves the focus; a second check now would
    // overwrite the report.
    if (desc->errorPending)
        return 1;
    uint32_t first = 0, count = 0;
    ShownRows(desc, &first, &count);
    const int r = id - ID_VALUE_BASE;
    // r counts in the whole table, p on the page shown: with pages of 5 and 4 rows and the second
    // one shown, row 7 is at p = 2.
    const int p = r - (int)first;
    // A control of a page no longer shown has nothing left to check.
    if (r < 0 || p < 0 || p >= (int)count || desc->valueWindows[p] == nullptr)
        return 1;
    const uint32_t kind = KindOf(&desc->items[r]);
    if (kind != PARAM_INT && kind != PARAM_REAL)
        return 1;
    char text[PARAM_TEXT_CAP];
    PfGetWindowText(desc->valueWindows[p], text, sizeof text);
    // The error goes into a static object because the posted message is handled after this
    // function has returned.
    if (!CheckFieldText(desc, r, p, text, &gFieldError)) {
        desc->errorPending = 1;
        // The message is posted, not sent, so the focus change can finish before a message box
        // takes the focus itself.
        if (PfPostMessage(dialog, WM_FIELD_ERROR, (PfWParam)id, (PfLParam)&gFieldError))
            return 1;
        // No report can come: put the old value back at once.
        desc->errorPending = 0;
        PfSetWindowText(desc->valueWindows[p], gFieldError.lastGoodText);
        return 1;
    }
    ParseValue(desc, text, r);
    // The stored value is formatted again so that the box shows what was kept: a typed 3.14159 in
    // a real row turns into 3.142.
    FormatValue(desc, text, sizeof text, r);
    PfSetWindowText(desc->valueWindows[p], text);
    return 1;
}

static void ReportPendingError(PfWindow dialog, TabDialogSpec *desc, int id, const FieldError *error)
{
    ReportFieldError(desc, dialog, error);
    // The page may have gone since the message was posted, in which case the slot is null and
    // there is no text to put back.
    if (error->position >= 0 && error->position < MAX_PAGE_ROWS &&
        desc->valueWindows[error->position])
        PfSetWindowText(desc->valueWindows[error->position], error->lastGoodText);
    PfSetFocus(PfGetDlgItem(dialog, id));
    // Cleared last, because both the message box and PfSetFocus move the focus, and the resulting
    // checks must be ignored until the old text is back.
    desc->errorPending = 0;
}

// ---- title ------------------------------------------------------------------

void UpdateDialogTitle(TabDialogSpec *desc)
{
    char text[256];
    TextCopy(text, desc->title);
    if (desc->fileName[0] != '\0') {
        TextAppend(text, " - ");
        TextAppend(text, desc->fileName);
    }
    // The windows exist only while the dialog is open, so a call at another time ends here.
    if (desc->dialogWindow == nullptr)
        return;
    PfSetDlgItemText(desc->dialogWindow, ID_TITLE_LINE, text);
    PfSetWindowText(desc->dialogWindow, text);
}

// ---- the dialog procedure ------------------------------------------------------

static void WriteSnapshot(const OpenDialog *open)
{
    // Uses the parameter file format, so Cancel can restore the rows with an ordinary
    // ReadParameters.
    if (open->snapshot[0] != '\0')
        WriteParameters(SNAPSHOT_SECTION, open->desc, open->snapshot);
}

// Steps 12 to 15 of opening: every page is built once to find the lowest
// row, the dialog takes that height plus three button heights, and the
// bottom row is laid out below the rows.
static void FitDialogToPages(PfWindow dialog, TabDialogSpec *desc)
{
    desc->contentBottom = 0;
    // BuildPage takes its rows from currentPage, so the loop has to change it and the page to be
    // shown is remembered here.
    const uint8_t shown = desc->currentPage;
    for (int page = 0; page < PageCount(desc); ++page) {
        desc->currentPage = (uint8_t)page;
        BuildPage(dialog, desc);
        DestroyPage(dialog, desc);
    }
    desc->currentPage = shown;

    PfRect d;
    PfGetWindowRect(dialog, &d);
    PfMoveWindow(dialog, d.left, d.top, d.right - d.left, desc->contentBottom + 3 * desc->buttonHeight,
                 1);
    // Read again because the move changed the bottom edge, which the tab control's height depends
    // on.
    PfGetWindowRect(dialog, &d);
    if (desc->tabControl) {
        PfRect b;
        PfGetWindowRect(desc->tabControl, &b);
        // Both rectangles are in screen coordinates, so the difference of their left edges is the
        // width of the dialog's frame.
        const int border = b.left - d.left;
        // Taking off the border turns the offset within the window into a client position. With a
        // border of 3, an offset of 43 and a dialog height of 360, the tab control sits at y = 40
        // with height 314 and ends at 354, the client bottom.
        PfMoveWindow(desc->tabControl, 0, (b.top - d.top) - border, b.right - b.left,
                     (d.bottom - d.top) - (b.top - d.top) - border, 1);
    }

    const int width = d.right - d.left;
    const int noMain = desc->mainWindowMode == 'N';
    // Four places are enough: Go and Open, followed by either Exit alone or OK and Cancel.
    int shownIds[4];
    int n = 0;
    if (desc->goButton)
        shownIds[n++] = CMD_GO;
    if (desc->openButton)
        shownIds[n++] = CMD_OPEN;
    if (noMain) {
        shownIds[n++] = CMD_EXIT;
        PfShowWindow(PfGetDlgItem(dialog, CMD_OK), PF_SHOW_HIDE);
        PfShowWindow(PfGetDlgItem(dialog, CMD_CANCEL), PF_SHOW_HIDE);
    } else {
        shownIds[n++] = CMD_OK;
        shownIds[n++] = CMD_CANCEL;
    }
    // Buttons that are too wide together are shrunk to share 90% of the width, and the new width
    // stays in desc. At width 250, four buttons of 70 need 280, so each becomes 56.
    if (n * desc->buttonWidth > width)
        desc->buttonWidth = (int)(width * 0.9 / n);
    // n buttons leave n + 1 equal gaps: (250 - 4 * 56) / 5 = 5, which puts the buttons at 5, 66,
    // 127 and 188. The difference cannot be negative after the shrinking above.
    const unsigned gap = (unsigned)(width - n * desc->buttonWidth) / (unsigned)(n + 1);
    const int y = desc->contentBottom + desc->buttonHeight / 2;
    for (int i = 0; i < n; ++i) {
        PfWindow button = PfGetDlgItem(dialog, shownIds[i]);
        PfMoveWindow(button, (int)gap + i * ((int)gap + desc->buttonWidth), y, desc->buttonWidth,
                     (int)(desc->buttonHeight * 1.3), 1);
        PfShowWindow(button, PF_SHOW_SHOW);
    }

    // When the main window is not shown, the dialog gets its own minimise button near the top
    // right corner. At width 200 it starts at 177 and is 16 wide.
    if (desc->mainWindowMode != 'O') {
        const float f = 0.07f;
        const int T = desc->textHeight;
        PfWindow minimize = PfGetDlgItem(dialog, CMD_MINIMIZE);
        PfMoveWindow(minimize, (int)(width * (1 - 1.6 * f)), (int)(T * 0.2), (int)(width * f * 1.2),
                     (int)(T * 1.4), 1);
        PfSetWindowText(minimize, "__");
        PfShowWindow(minimize, PF_SHOW_SHOW);
    }
}

// Creates the tab strip; 0 when it or one of its tabs cannot be made.
static int CreateTabStrip(PfWindow dialog, TabDialogSpec *desc, const PfRect *client)
{
    PfWindow tab = PfCreateWindow(PF_CLASS_TAB, "", STYLE_TAB_CONTROL, 0, 0, desc->tabTop,
                                  client->right, client->bottom - desc->tabTop, dialog, ID_TAB,
                                  nullptr);
    desc->tabControl = tab;
    if (tab == nullptr)
        return 0;
    PfSetWindowFont(tab, (PfFont)desc->font, 1);
    PfSetWindowFont(PfGetDlgItem(dialog, ID_TITLE_LINE), (PfFont)desc->font, 1);
    for (int page = 0; page < PageCount(desc); ++page) {
        if (PfTabInsert(tab, page, desc->pageNames ? desc->pageNames[page] : "") < 0) {
            // A strip with missing tabs is not kept: the window goes and tabControl returns to
            // null, which other code reads as having no tabs.
            PfDestroyWindow(tab);
            desc->tabControl = nullptr;
            return 0;
        }
    }
    // Asked for only after all tabs are in, because a multi-line strip grows taller with the rows
    // of tabs it needs.
    PfRect display;
    PfTabDisplayRect(tab, &display);
    desc->tabHeaderHeight = display.top;
    PfTabSetSelection(tab, desc->currentPage);
    return 1;
}

static PfResult OnInitDialog(PfWindow dialog, OpenDialog *open)
{
    TabDialogSpec *desc = open->desc;
    // The OpenDialog lives in RunTabDialog's frame, which lasts as long as the modal dialog;
    // DialogOf fetches it for each later message.
    PfSetWindowData(dialog, open);
    PfWindow owner = PfGetParent(dialog);
    if (owner)
        PfCopyWindowIcon(dialog, owner);
    // Without a visible main window the dialog needs a taskbar button of its own, which this style
    // asks for.
    if (desc->mainWindowMode != 'O')
        PfSetWindowExStyle(dialog, PfGetWindowExStyle(dialog) | PF_WS_EX_APPWINDOW);
    // Written before any control exists, so it holds the values as they were on opening. Without a
    // snapshot file, Cancel closes the dialog but restores nothing.
    if (PfCreateNamedTemp("qps", open->snapshot, sizeof open->snapshot, nullptr))
        WriteSnapshot(open);

    desc->dialogWindow = dialog;
    desc->errorPending = 0;
    desc->focusedControl = 0;
    desc->tabControl = nullptr;
    // A page number kept from earlier use may not exist in this table, so it falls back to the
    // first page.
    if (desc->currentPage >= PageCount(desc))
        desc->currentPage = 0;
    PfRect client;
    PfGetClientRect(dialog, &client);
    const int T = desc->textHeight;
    // A dialog without tabs gets a thin line below the title in their place.
    if (PageCount(desc) < 2)
        PfCreateWindow(PF_CLASS_STATIC, "", STYLE_DIVIDER, PF_WS_EX_STATICEDGE,
                       (int)(client.right * 0.15), (int)(client.top + T * 2.1),
                       (int)(client.right * 0.7), 2, dialog, 0, nullptr);
    HideChoiceGroups(dialog);
    desc->tabTop = (int)(T * 2.4);
    desc->tabHeaderHeight = 0;
    if (PageCount(desc) >= 2 && !CreateTabStrip(dialog, desc, &client))
        return 1;
    UpdateDialogTitle(desc);
    const int buttons[] = {CMD_CANCEL, CMD_OK, CMD_GO, CMD_OPEN, CMD_EXIT};
    for (int id : buttons)
        PfSetWindowFont(PfGetDlgItem(dialog, id), (PfFont)desc->font, 1);
    // This builds and destroys every page to measure it, so the page to be shown can only be built
    // afterwards.
    FitDialogToPages(dialog, desc);
    BuildPage(dialog, desc);
    open->cancelling = 0;
    return 1;
}

static void OnPageChange(PfWindow dialog, TabDialogSpec *desc)
{
    // The tab can change while an edit box still has the focus, so its entry is checked before
    // anything is collected.
    if (desc->focusedControl != 0)
        ValidateField(dialog, desc->focusedControl, desc);
    const int selected = PfTabGetSelection(desc->tabControl);
    if (desc->errorPending || selected < 0 || selected >= PageCount(desc)) {
        // The tab control has already moved its selection; it is set back so that the highlighted
        // tab matches the page still shown.
        PfTabSetSelection(desc->tabControl, desc->currentPage);
        return;
    }
    if (selected == desc->currentPage)
        return;
    // Collecting reads the windows that DestroyPage removes, and it finds its rows through
    // currentPage, so both steps come before the page number changes.
    CollectPage(dialog, desc);
    DestroyPage(dialog, desc);
    desc->currentPage = (uint8_t)selected;
    PfUpdateWindow(dialog);
    BuildPage(dialog, desc);
    PfInvalidate(dialog);
    PfUpdateWindow(dialog);
}

static void CloseDialog(PfWindow dialog, OpenDialog *open)
{
    TabDialogSpec *desc = open->desc;
    // Set first, so that messages arriving while the dialog is being taken down are ignored by
    // TabDialogProc.
    open->closed = 1;
    PfDeleteFont((PfFont)desc->font);
    // Null tells RunTabDialog that the font is already deleted; the emptied snapshot name below
    // does the same for the file.
    desc->font = nullptr;
    PfEndDialog(dialog, 0);
    if (open->snapshot[0] != '\0')
        PfRemove(open->snapshot, nullptr);
    open->snapshot[0] = '\0';
}

static PfResult OnCommand(PfWindow dialog, OpenDialog *open, int id, int code)
{
    TabDialogSpec *desc = open->desc;
    if (IsValueId(desc, id) && code == PF_CMD_KILLFOCUS) {
        if (!open->cancelling)
            ValidateField(dialog, id, desc);
        desc->focusedControl = 0;
        return 1;
    }
    if (IsValueId(desc, id) && code == PF_CMD_SETFOCUS) {
        desc->focusedControl = id;
        return 1;
    }
    if (code != PF_CMD_CLICKED)
        return 0;
    // Enter in an edit box presses Go, so Go and Open check the entry still
    // being typed, as OK does, instead of running on a wrong value.
    if ((id == CMD_GO || id == CMD_OPEN) && desc->focusedControl != 0)
        ValidateField(dialog, desc->focusedControl, desc);
    switch (id) {
    case CMD_GO:
        // ValidateField sets errorPending at once although the report comes later, so a wrong
        // entry stops the callback here.
        if (desc->goCallback && !desc->errorPending) {
            CollectPage(dialog, desc);
            // The snapshot is renewed after collecting, so a later Cancel returns to the values
            // this Go ran with.
            WriteSnapshot(open);
            desc->goCallback(dialog);
        }
        return 1;
    case CMD_OPEN:
        // Unlike Go, Open leaves the snapshot alone, so Cancel also undoes what is collected or
        // read here.
        if (desc->openCallback && !desc->errorPending) {
            CollectPage(dialog, desc);
            desc->openCallback(dialog);
            PfInvalidate(dialog);
            PfUpdateWindow(dialog);
        }
        return 1;
    case CMD_MINIMIZE:
        PfShowWindow(dialog, PF_SHOW_MINIMIZED);
        return 1;
    case CMD_OK:
    case CMD_EXIT:
        if (desc->focusedControl != 0)
            ValidateField(dialog, desc->focusedControl, desc);
        // With a wrong entry the dialog stays open, and the posted report then puts the old text
        // back.
        if (desc->errorPending)
            return 1;
        CollectPage(dialog, desc);
        CloseDialog(dialog, open);
        return 1;
    case CMD_CANCEL:
    case PF_ID_CANCEL:
        // Set before the values are restored, so that a focus change during closing cannot store a
        // typed entry over them.
        open->cancelling = 1;
        // The values come back through their texts, so a real that was 3.14159 on opening returns
        // as 3.142.
        if (open->snapshot[0] != '\0')
            ReadParameters(SNAPSHOT_SECTION, desc, open->snapshot);
        CloseDialog(dialog, open);
        return 1;
    default:
        return 0;
    }
}

PfResult TabDialogProc(PfWindow dialog, unsigned message, PfWParam wParam, PfLParam lParam)
{
    // Handled before DialogOf, because the window data it reads is set only by OnInitDialog.
    if (message == PF_MSG_INITDIALOG)
        return OnInitDialog(dialog, (OpenDialog *)lParam);
    OpenDialog *open = DialogOf(dialog);
    // Messages that arrive before initialisation find no window data and are left unhandled.
    if (open == nullptr || open->closed)
        return 0;
    TabDialogSpec *desc = open->desc;
    switch (message) {
    case PF_MSG_NOTIFY: {
        const PfNotify *notify = (const PfNotify *)lParam;
        if (notify == nullptr || notify->code != PF_NOTIFY_TAB_CHANGED || desc->tabControl == nullptr)
            return 0;
        OnPageChange(dialog, desc);
        return 1;
    }
    case PF_MSG_HITTEST: {
        PfResult hit = PfDefWindowProc(dialog, message, wParam, lParam);
        // Reporting the client area as the caption lets the user drag the dialog by its
        // background.
        return hit == PF_HIT_CLIENT ? (PfResult)PF_HIT_CAPTION : hit;
    }
    case PF_MSG_KEYUP:
        return 1;
    case PF_MSG_COMMAND:
        return OnCommand(dialog, open, PfLowWord(wParam), PfHighWord(wParam));
    case WM_FIELD_ERROR:
        ReportPendingError(dialog, desc, (int)wParam, (const FieldError *)lParam);
        return 1;
    default:
        return 0;
    }
}

int RunTabDialog(PfWindow parent, TabDialogSpec *desc)
{
    desc->font = PfCreateFont(-desc->fontSize, 400, desc->fontName);
    int width = 0, height = 0;
    // Only the height matters: OnInitDialog and FitDialogToPages scale the tab position, the
    // divider and the minimise button from it.
    MeasureText(desc, "Abc", &width, &height);
    desc->textHeight = height;
    uint8_t block[DIALOG_TEMPLATE_SIZE];
    size_t size = WriteDialogTemplate(desc, block, sizeof block);
    OpenDialog open = {desc, "", 0, 0};
    // A size of 0 means there is no template to run; the clean-up below still takes place.
    if (size > 0)
        PfDialogBox(parent, block, size, TabDialogProc, (PfLParam)&open);
    // A dialog that never opened (or was destroyed without closing) leaves
    // its font and snapshot behind.
    if (desc->font) {
        PfDeleteFont((PfFont)desc->font);
        desc->font = nullptr;
    }
    if (open.snapshot[0] != '\0')
        PfRemove(open.snapshot, nullptr);
    // The handles are dead once the dialog has ended. Clearing them makes a later
    // UpdateDialogTitle do nothing and leaves empty slots for the next run.
    desc->dialogWindow = nullptr;
    desc->tabControl = nullptr;
    memset(desc->labelWindows, 0, sizeof desc->labelWindows);
    memset(desc->valueWindows, 0, sizeof desc->valueWindows);
    return 0;
}
