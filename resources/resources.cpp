/*
 * Builds the program's menu bar and About box template at run time and holds its accelerator table
 * and icon as constant data. The menu captions and the accelerators meet only in the CMD_ numbers:
 * a key named in a caption does nothing unless the table has an entry for it, so the two are
 * changed together. The About box goes into memory supplied by the caller, header first and then
 * its controls.
 */
#include "resources/resources.h"

#include "platform/dlgtemplate.h"

#include <cstring>

// Fills each popup first and then hangs it on the bar, whose handle is the one returned. Nothing
// is cached: a second call builds a second, separate set of menus.
PfMenu LoadMainMenu()
{
    // The text after the tab only shows the shortcut. "Ctrl+O" works through the table entry with
    // code 15, O being the 15th letter.
    PfMenu file = PfCreatePopupMenu();
    PfAppendMenu(file, PF_MENU_STRING, CMD_FILE_OPEN, "&Open...\tCtrl+O");
    PfAppendMenu(file, PF_MENU_STRING, CMD_FILE_EXIT, "E&xit");

    // Read and Save also answer to F8 and F9, which only the accelerator table tells; the captions
    // name the Alt keys.
    PfMenu params = PfCreatePopupMenu();
    PfAppendMenu(params, PF_MENU_STRING, CMD_PARAMS_EDIT, "&Edit \tAlt+E");
    PfAppendMenu(params, PF_MENU_SEPARATOR, 0, nullptr);
    PfAppendMenu(params, PF_MENU_STRING, CMD_PARAMS_READ, "&Read\tAlt+R");
    PfAppendMenu(params, PF_MENU_STRING, CMD_PARAMS_SAVE, "&Save\tAlt+S");
    PfAppendMenu(params, PF_MENU_SEPARATOR, 0, nullptr);
    PfAppendMenu(params, PF_MENU_STRING, CMD_PREFERENCES, "&Preferences\tAlt+P");

    // The underlined letters N, P, C and H differ, so each entry can be picked by one key while
    // the menu is open. The arrow keys also change the sweep, though no caption says so.
    PfMenu view = PfCreatePopupMenu();
    PfAppendMenu(view, PF_MENU_STRING, CMD_VIEW_NEXT_SWEEP, "&Next sweep\tPgDn");
    PfAppendMenu(view, PF_MENU_STRING, CMD_VIEW_PREVIOUS_SWEEP, "&Previous sweep\tPgUp");
    PfAppendMenu(view, PF_MENU_SEPARATOR, 0, nullptr);
    PfAppendMenu(view, PF_MENU_STRING, CMD_VIEW_NEXT_CHANNEL, "Next &channel\tCtrl+PgDn");
    PfAppendMenu(view, PF_MENU_STRING, CMD_VIEW_PREVIOUS_CHANNEL, "Previous c&hannel\tCtrl+PgUp");

    PfMenu help = PfCreatePopupMenu();
    PfAppendMenu(help, PF_MENU_STRING, CMD_HELP, "&Help");
    PfAppendMenu(help, PF_MENU_STRING, CMD_ABOUT, "&About Queldo...");

    PfMenu bar = PfCreateMenuBar();
    // For a popup entry the number argument carries the submenu's handle instead of a command,
    // hence the cast.
    PfAppendMenu(bar, PF_MENU_POPUP, (intptr_t)file, "&File");
    PfAppendMenu(bar, PF_MENU_POPUP, (intptr_t)params, "Para&meters");
    // A plain entry on the bar itself: choosing it gives the command at once, with no menu opening
    // below it.
    PfAppendMenu(bar, PF_MENU_STRING, CMD_MENU_GO, "&Go");
    PfAppendMenu(bar, PF_MENU_POPUP, (intptr_t)view, "&View");
    PfAppendMenu(bar, PF_MENU_POPUP, (intptr_t)help, "&Help");
    return bar;
}

// None of them inverts a menu item.
const PfAccel MAIN_ACCELERATORS[] = {
    {PF_ACCEL_VIRTKEY | PF_ACCEL_ALT, 'E', CMD_PARAMS_EDIT},
    {PF_ACCEL_VIRTKEY | PF_ACCEL_ALT, 'P', CMD_PREFERENCES},
    {PF_ACCEL_VIRTKEY | PF_ACCEL_ALT, 'R', CMD_PARAMS_READ},
    {PF_ACCEL_VIRTKEY | PF_ACCEL_ALT, 'S', CMD_PARAMS_SAVE},
    {PF_ACCEL_VIRTKEY, PF_KEY_F1, CMD_HELP},
    {PF_ACCEL_VIRTKEY, PF_KEY_F10, CMD_MENU_GO},
    {PF_ACCEL_VIRTKEY, PF_KEY_F8, CMD_PARAMS_READ},
    {PF_ACCEL_VIRTKEY, PF_KEY_F9, CMD_PARAMS_SAVE},
    {0, 15, CMD_FILE_OPEN},   // Ctrl+O as its character code
    {PF_ACCEL_VIRTKEY, PF_KEY_PAGE_DOWN, CMD_VIEW_NEXT_SWEEP},
    {PF_ACCEL_VIRTKEY, PF_KEY_RIGHT, CMD_VIEW_NEXT_SWEEP},
    {PF_ACCEL_VIRTKEY, PF_KEY_DOWN, CMD_VIEW_NEXT_SWEEP},
    {PF_ACCEL_VIRTKEY, PF_KEY_PAGE_UP, CMD_VIEW_PREVIOUS_SWEEP},
    {PF_ACCEL_VIRTKEY, PF_KEY_LEFT, CMD_VIEW_PREVIOUS_SWEEP},
    {PF_ACCEL_VIRTKEY, PF_KEY_UP, CMD_VIEW_PREVIOUS_SWEEP},
    {PF_ACCEL_VIRTKEY | PF_ACCEL_CONTROL, PF_KEY_PAGE_DOWN, CMD_VIEW_NEXT_CHANNEL},
    {PF_ACCEL_VIRTKEY | PF_ACCEL_CONTROL, PF_KEY_PAGE_UP, CMD_VIEW_PREVIOUS_CHANNEL},
};
// Counted here because the header declares the array without a size, so sizeof works only where
// the entries are visible. It follows the table by itself, now 17.
const int MAIN_ACCELERATOR_COUNT = (int)(sizeof MAIN_ACCELERATORS / sizeof MAIN_ACCELERATORS[0]);

// A spike on a baseline, in the colours of the progress bar.
const char *const PROGRAM_ICON[] = {
    "32 32 3 1",
    ". c #FFFFFF",
    "g c #00A000",
    "k c #404040",
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk",
    "k..............................k",
    "k..............................k",
    "k.............gg...............k",
    "k.............gg...............k",
    "k.............gg...............k",
    "k............ggg...............k",
    "k............gggg..............k",
    "k............gggg..............k",
    "k............gggg..............k",
    "k............gggg..............k",
    "k............gggg..............k",
    "k...........ggggg..............k",
    "k...........gg.gg..............k",
    "k...........gg.ggg.............k",
    "k...........gg..gg.............k",
    "k...........gg..gg.............k",
    "k...........gg..gg.............k",
    "k...........gg..gg.............k",
    "k..........gg...gg.............k",
    "k..........gg...gg.............k",
    "k..........gg...gg.............k",
    "kgggggggggggg...ggg....ggggggggk",
    "k................gg...gg.......k",
    "k................gg.ggg........k",
    "k................gggg..........k",
    "k................ggg...........k",
    "k..............................k",
    "k..............................k",
    "k..............................k",
    "k..............................k",
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk",
};

size_t BuildAboutBoxTemplate(void *block, size_t capacity)
{
    // Clears the whole block, so whatever bytes the writer skips between or after the items read
    // as zero.
    memset(block, 0, capacity);
    PfTemplateWriter w;
    // A caption bar besides the modal frame, so the box can be moved and
    // closed like any other window of the desktop.
    PfTemplateBegin(&w, block, capacity,
                    PF_WS_POPUP | PF_WS_CAPTION | PF_WS_SYSMENU | PF_DS_MODALFRAME | PF_DS_SETFONT, 0, 32, 32,
                    180, 78, "About Queldo", 8, "MS Sans Serif");
    // The button spans 67 to 117 across and ends at 66 of the box's 78 units down, below both text
    // lines.
    PfTemplateAddItem(&w, PF_WS_CHILD | PF_WS_VISIBLE | PF_WS_TABSTOP | PF_BS_DEFPUSHBUTTON, 0, 67, 52, 50, 14,
                      PF_ID_OK, PF_ATOM_BUTTON, "OK");
    // For an icon control the text names the icon to show, so "gicon" is not a caption. It ends at
    // 8 + 21 = 29, just left of the name.
    PfTemplateAddItem(&w, PF_WS_CHILD | PF_WS_VISIBLE | PF_SS_ICON, 0, 8, 8, 21, 20, -1, PF_ATOM_STATIC, "gicon");
    // From 30, 120 wide: the middle is at 90, half of the box's 180.
    PfTemplateAddItem(&w, PF_WS_CHILD | PF_WS_VISIBLE | PF_SS_CENTER, 0, 30, 12, 120, 10, ABOUT_ID_NAME,
                      PF_ATOM_STATIC, "Queldo");
    // From 4, 172 wide, which leaves 4 units free on either side and centres the line under the
    // name.
    PfTemplateAddItem(&w, PF_WS_CHILD | PF_WS_VISIBLE | PF_SS_CENTER, 0, 4, 30, 172, 10, ABOUT_ID_NOTICE,
                      PF_ATOM_STATIC, "");
    // The results of the calls above are not looked at, so this size is the caller's one sign of
    // whether the template fitted.
    return PfTemplateSize(&w);
}
