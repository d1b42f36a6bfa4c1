// Windows, messages, dialogs, controls, menus and timers: the window system of
// the desktop program, as a small procedural API. Built on Qt in the layer's
// qt_*.cpp files; nothing here exposes Qt.
//
// Model: every window (top-level window, dialog, control) is a PfWindow with an
// optional procedure that receives numbered messages. A message is either sent
// (PfSendMessage: a direct call of the procedure) or posted (PfPostMessage:
// queued behind the input events already waiting, delivered by the running
// message loop). Message loops nest; PfPostQuitMessage ends the innermost one.
// Coordinates are pixels, relative to the parent's client area for child
// windows and to the screen for top-level windows.
//
// Nothing works before PfWinStart; PfWinRunning says whether it has run, so the
// core can tell a desktop run from a batch run (which creates no window).
#pragma once

#include "platform/ui.h"

#include <cstddef>
#include <cstdint>

using PfWParam = uintptr_t;
using PfLParam = intptr_t;
using PfResult = intptr_t;

// A window procedure. For a window created with a class, unhandled messages go
// to PfDefWindowProc. For a dialog, the procedure returns non-zero for a
// message it handled and 0 to let the dialog's default handling take it; the
// answer to PF_MSG_HITTEST is the non-zero return value itself.
using PfWindowProc = PfResult (*)(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam);

// ---- messages ----------------------------------------------------------------
// Numbers follow the long-standing convention of message-based window systems,
// so private messages from PF_MSG_USER on (e.g. 1124) keep their values.
enum PfMessage : unsigned {
    PF_MSG_CREATE = 0x0001,           // lParam: the creation parameter
    PF_MSG_DESTROY = 0x0002,
    PF_MSG_SIZE = 0x0005,             // lParam: PfMakeLong(client width, client height)
    PF_MSG_SETFOCUS = 0x0007,
    PF_MSG_KILLFOCUS = 0x0008,
    PF_MSG_PAINT = 0x000F,            // the window wants its surface drawn
    PF_MSG_CLOSE = 0x0010,            // close request (caption button, system menu)
    PF_MSG_QUERYENDSESSION = 0x0011,  // may the session end? answer 1 for yes
    PF_MSG_QUIT = 0x0012,             // only as a loop's result, never delivered
    PF_MSG_NOTIFY = 0x004E,           // lParam: const PfNotify *
    PF_MSG_CONTEXTMENU = 0x007B,      // the menu key or Shift+F10 in a top-level window
    PF_MSG_HITTEST = 0x0084,          // lParam: screen PfMakeLong(x, y); answer PF_HIT_*
    PF_MSG_KEYDOWN = 0x0100,          // wParam: PF_KEY_* or character code (top-level windows)
    PF_MSG_KEYUP = 0x0101,
    PF_MSG_INITDIALOG = 0x0110,       // lParam: the dialog's creation parameter
    PF_MSG_COMMAND = 0x0111,          // wParam: PfMakeLong(id, code); lParam: the control
    PF_MSG_TIMER = 0x0113,            // wParam: timer id
    PF_MSG_MOUSEMOVE = 0x0200,        // lParam: client PfMakeLong(x, y)
    PF_MSG_LBUTTONDOWN = 0x0201,
    PF_MSG_LBUTTONUP = 0x0202,
    PF_MSG_RBUTTONDOWN = 0x0204,
    PF_MSG_RBUTTONUP = 0x0205,
    PF_MSG_USER = 0x0400,             // first private message number
};

// Notification codes in the high word of a PF_MSG_COMMAND's wParam.
enum PfCommandCode : unsigned {
    PF_CMD_CLICKED = 0,       // a button was pressed, a menu item or accelerator chosen
    PF_CMD_SETFOCUS = 0x0100, // an edit box gained the focus
    PF_CMD_KILLFOCUS = 0x0200,// an edit box lost the focus
    PF_CMD_CHANGE = 0x0300,   // an edit box's text was changed by the user
};

// PF_MSG_NOTIFY carries this record; the tab control sends PF_NOTIFY_TAB_CHANGED
// to its parent when the user selects another tab.
struct PfNotify {
    PfWindow from;
    int id;
    int code;
};
constexpr int PF_NOTIFY_TAB_CHANGED = -551;

// Hit-test answers.
enum PfHit : int { PF_HIT_NOWHERE = 0, PF_HIT_CLIENT = 1, PF_HIT_CAPTION = 2 };

// The command ids that dialog keyboard handling sends: Enter presses the
// default push button (or sends PF_ID_OK when there is none), Escape and the
// close request send PF_ID_CANCEL.
constexpr int PF_ID_OK = 1;
constexpr int PF_ID_CANCEL = 2;

// Virtual keys (PF_MSG_KEYDOWN/UP and accelerators); letters and digits are
// their upper-case ASCII codes.
enum PfKey : int {
    PF_KEY_TAB = 0x09, PF_KEY_RETURN = 0x0D, PF_KEY_ESCAPE = 0x1B,
    PF_KEY_PAGE_UP = 0x21, PF_KEY_PAGE_DOWN = 0x22,
    PF_KEY_LEFT = 0x25, PF_KEY_UP = 0x26, PF_KEY_RIGHT = 0x27, PF_KEY_DOWN = 0x28,
    PF_KEY_F1 = 0x70, PF_KEY_F8 = 0x77, PF_KEY_F9 = 0x78, PF_KEY_F10 = 0x79,
};

inline uint32_t PfMakeLong(int low, int high) { return (uint32_t)(uint16_t)low | ((uint32_t)(uint16_t)high << 16); }
inline int PfLowWord(uintptr_t v) { return (int)(uint16_t)(v & 0xFFFF); }
inline int PfHighWord(uintptr_t v) { return (int)(uint16_t)((v >> 16) & 0xFFFF); }
// Signed halves, for coordinates.
inline int PfLowSigned(uintptr_t v) { return (int)(int16_t)(v & 0xFFFF); }
inline int PfHighSigned(uintptr_t v) { return (int)(int16_t)((v >> 16) & 0xFFFF); }

// ---- styles ------------------------------------------------------------------
// Window and control styles, with the bit values that dialog templates carry.
enum PfStyle : uint32_t {
    PF_WS_POPUP = 0x80000000u,
    PF_WS_CHILD = 0x40000000u,
    PF_WS_MINIMIZE = 0x20000000u,
    PF_WS_VISIBLE = 0x10000000u,
    PF_WS_DISABLED = 0x08000000u,
    PF_WS_CAPTION = 0x00C00000u,
    PF_WS_BORDER = 0x00800000u,
    PF_WS_SYSMENU = 0x00080000u,
    PF_WS_THICKFRAME = 0x00040000u,
    PF_WS_GROUP = 0x00020000u,
    PF_WS_TABSTOP = 0x00010000u,
    PF_WS_MINIMIZEBOX = 0x00020000u,
    PF_WS_MAXIMIZEBOX = 0x00010000u,
    PF_WS_OVERLAPPEDWINDOW = 0x00CF0000u,
    // dialog header styles
    PF_DS_SETFONT = 0x40,
    PF_DS_MODALFRAME = 0x80,
    // button styles (low four bits)
    PF_BS_PUSHBUTTON = 0x0,
    PF_BS_DEFPUSHBUTTON = 0x1,
    PF_BS_CHECKBOX = 0x2,
    PF_BS_AUTOCHECKBOX = 0x3,
    PF_BS_RADIOBUTTON = 0x4,
    PF_BS_GROUPBOX = 0x7,
    PF_BS_AUTORADIOBUTTON = 0x9,
    // static styles (low four bits)
    PF_SS_LEFT = 0x0,
    PF_SS_CENTER = 0x1,
    PF_SS_RIGHT = 0x2,
    PF_SS_ICON = 0x3,
    // edit styles
    PF_ES_AUTOHSCROLL = 0x80,
    // tab control styles
    PF_TCS_MULTILINE = 0x0200,
};
enum PfExStyle : uint32_t {
    PF_WS_EX_CLIENTEDGE = 0x00000200u,   // sunken border
    PF_WS_EX_STATICEDGE = 0x00020000u,   // thin sunken border
    PF_WS_EX_APPWINDOW = 0x00040000u,    // own task-bar button
};

// Control classes (compared without regard to case). Dialog templates name
// buttons and statics by class atom, which the parser maps to these.
extern const char PF_CLASS_BUTTON[];   // "button"
extern const char PF_CLASS_STATIC[];   // "static"
extern const char PF_CLASS_EDIT[];     // "edit"
extern const char PF_CLASS_TAB[];      // "tabcontrol"

struct PfRect {
    int left, top, right, bottom;
};

// ---- start, loops, messages ---------------------------------------------------

// Starts the window system (once; later calls do nothing). argc/argv may carry
// toolkit options; the application name is taken from argv[0]. Returns 1, or 0
// when no display can be opened.
int PfWinStart(int *argc, char **argv);
int PfWinRunning();
// Ends the window system: destroys every window left. For tests and the end of main.
void PfWinStop();

// Runs a message loop until a quit message reaches it; returns the quit code.
int PfRunMessageLoop();
// Delivers the messages and events already waiting, without blocking. For tests.
void PfProcessPending();
// Asks the innermost running loop to end with code, after the messages already queued.
void PfPostQuitMessage(int code);
// Number of message loops running (0 outside any loop).
int PfLoopDepth();

PfResult PfSendMessage(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam);
// Queues the message; returns 0 when the window does not exist. Once a
// window's destruction has begun (from its PF_MSG_DESTROY on, also in a box
// that message shows) what was posted to it is dropped, as it would be once
// the window is gone.
int PfPostMessage(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam);
PfResult PfDefWindowProc(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam);

// ---- windows -------------------------------------------------------------------

// Registers a class of top-level windows. iconXpm (may be null) is the window
// icon as XPM lines. Returns 1, or 0 when the name is taken or empty.
int PfRegisterClass(const char *name, PfWindowProc proc, const char *const *iconXpm);

// Creates a window. className is a registered class (a top-level window whose
// procedure gets PF_MSG_CREATE with param before this returns) or a control
// class (a child of parent with the given id). x or y PF_DEFAULT_POS lets the
// system choose. Width and height of a top-level window are its outer size.
// Returns null on failure (unknown class, a control without parent).
constexpr int PF_DEFAULT_POS = (int)0x80000000;
PfWindow PfCreateWindow(const char *className, const char *text, uint32_t style, uint32_t exStyle,
                        int x, int y, int width, int height, PfWindow parent, int id, void *param);
// Destroys the window and its children; the window's procedure gets
// PF_MSG_DESTROY first. Returns 1, or 0 when the window does not exist.
// Destroying a window from inside its own procedure is safe; a control being
// destroyed sends no more notifications (no focus loss of an edit box).
int PfDestroyWindow(PfWindow window);
int PfIsWindow(PfWindow window);

PfWindow PfGetParent(PfWindow window);
// The child with the id, or null.
PfWindow PfGetDlgItem(PfWindow parent, int id);

void PfSetWindowText(PfWindow window, const char *text);
// Copies the text into dst (capacity cap, terminated); returns its full length.
size_t PfGetWindowText(PfWindow window, char *dst, size_t cap);
// The text of the child with the id ("" when there is none).
void PfSetDlgItemText(PfWindow parent, int id, const char *text);

enum PfShow : int { PF_SHOW_HIDE = 0, PF_SHOW_NORMAL = 1, PF_SHOW_MINIMIZED = 2, PF_SHOW_SHOW = 5 };
void PfShowWindow(PfWindow window, int how);
int PfIsWindowVisible(PfWindow window);
void PfEnableWindow(PfWindow window, int enabled);
int PfIsWindowEnabled(PfWindow window);

// Moves and sizes (outer size for a top-level window); repaint 0 defers the repaint.
void PfMoveWindow(PfWindow window, int x, int y, int width, int height, int repaint);
// Client rectangle: left and top 0.
void PfGetClientRect(PfWindow window, PfRect *rect);
// Outer rectangle in screen coordinates.
void PfGetWindowRect(PfWindow window, PfRect *rect);
void PfClientToScreen(PfWindow window, int *x, int *y);

void PfSetFocus(PfWindow window);
PfWindow PfGetFocus();

// Marks the whole window for repainting / repaints what is marked now and
// puts the window on the screen at once, without running the event loop.
void PfInvalidate(PfWindow window);
void PfUpdateWindow(PfWindow window);

// One pointer-sized value kept with each window for its owner's use.
void PfSetWindowData(PfWindow window, void *data);
void *PfGetWindowData(PfWindow window);

// Extended style bits may be added after creation (PF_WS_EX_APPWINDOW).
void PfSetWindowExStyle(PfWindow window, uint32_t exStyle);
uint32_t PfGetWindowExStyle(PfWindow window);
// Gives window the icon of another (for a dialog: its owner's class icon).
void PfCopyWindowIcon(PfWindow to, PfWindow from);

// ---- buttons, edit boxes, tab control ----------------------------------------

void PfSetCheck(PfWindow button, int checked);
int PfGetCheck(PfWindow button);
void PfCheckDlgButton(PfWindow parent, int id, int checked);
int PfIsDlgButtonChecked(PfWindow parent, int id);

// Appends a tab at index; returns its index or -1.
int PfTabInsert(PfWindow tab, int index, const char *text);
int PfTabCount(PfWindow tab);
int PfTabGetSelection(PfWindow tab);
void PfTabSetSelection(PfWindow tab, int index);
// The display area below the tab row, in the tab control's client coordinates.
void PfTabDisplayRect(PfWindow tab, PfRect *rect);

// ---- fonts and measurement ----------------------------------------------------

struct PfFontRecord;
using PfFont = PfFontRecord *;
// A font of the face (a missing face falls back to a similar one). height < 0:
// a character height of -height pixels; height > 0: a cell height; 0: the
// default size. weight: 400 normal, 700 bold.
PfFont PfCreateFont(int height, int weight, const char *face);
void PfDeleteFont(PfFont font);
// Width and height of text drawn in font (null: the default font).
void PfMeasureText(PfFont font, const char *text, int *width, int *height);
// Gives a window a font (null: the default); repaint 0 defers the repaint.
void PfSetWindowFont(PfWindow window, PfFont font, int repaint);

// Fills the band [left, right) of the window's client area, full height, with
// backColor and draws text there, centred on centreX with its baseline at
// baseline, in textColor, clipped to the band. The result is kept (the window
// shows it until drawn over) and painted at once, without running any loop.
// Colours are 0x00BBGGRR.
void PfDrawBandText(PfWindow window, PfFont font, int left, int right, int centreX, int baseline,
                    const char *text, uint32_t textColor, uint32_t backColor);

// ---- dialogs ---------------------------------------------------------------------

// Runs a modal dialog built from a dialog template (platform/dlgtemplate.h) of
// size bytes, owned by owner (disabled meanwhile), with proc and param (the
// PF_MSG_INITDIALOG lParam). Returns the PfEndDialog result, or -1 when the
// template cannot be read.
PfResult PfDialogBox(PfWindow owner, const void *dialogTemplate, size_t size, PfWindowProc proc,
                     PfLParam param);
// Creates a modeless dialog; returns it, or null when the template cannot be read.
PfWindow PfCreateDialog(PfWindow owner, const void *dialogTemplate, size_t size, PfWindowProc proc,
                        PfLParam param);
// Ends a modal dialog with result (the dialog is destroyed when its loop ends).
void PfEndDialog(PfWindow dialog, PfResult result);
// Dialog units of the dialog's template font to pixels.
void PfMapDialogRect(PfWindow dialog, PfRect *rect);

// ---- menus and accelerators -------------------------------------------------

struct PfMenuRecord;
using PfMenu = PfMenuRecord *;
enum PfMenuFlags : int {
    PF_MENU_STRING = 0,
    PF_MENU_GRAYED = 0x1,
    PF_MENU_SEPARATOR = 0x800,
    PF_MENU_POPUP = 0x10,    // id is a PfMenu cast to intptr_t: a submenu
};
PfMenu PfCreateMenuBar();
PfMenu PfCreatePopupMenu();
// Appends an item; text may carry '&' (mnemonic) and '\t' followed by the
// accelerator's name. Returns 1.
int PfAppendMenu(PfMenu menu, int flags, intptr_t id, const char *text);
void PfDestroyMenu(PfMenu menu);
// The window owns the menu bar from then on: it is destroyed with the window.
void PfSetMenu(PfWindow window, PfMenu menuBar);
PfMenu PfGetMenu(PfWindow window);
// Grays (PF_MENU_GRAYED) or enables (0) the item with the command id, also in
// submenus. Returns the previous state, or -1 when there is no such item.
int PfEnableMenuItem(PfMenu menu, int id, int grayed);
// PF_MENU_GRAYED or 0 for the item, or -1 when there is no such item.
int PfGetMenuItemState(PfMenu menu, int id);
// Copies the item's text into dst; returns 1, or 0 when there is none.
int PfGetMenuItemText(PfMenu menu, int id, char *dst, size_t cap);
void PfDrawMenuBar(PfWindow window);
// Shows a popup menu at screen (x, y) for owner and returns the chosen
// command id (0: none). The command is also sent to owner as PF_MSG_COMMAND.
// In scripted runs the answer comes from the script (platform/ui.h).
int PfTrackPopupMenu(PfMenu menu, int x, int y, PfWindow owner);

// Accelerators: key with modifiers sends PF_MSG_COMMAND (id, PF_CMD_CLICKED)
// to the window while it is active.
enum PfAccelFlags : int { PF_ACCEL_VIRTKEY = 0x1, PF_ACCEL_SHIFT = 0x4, PF_ACCEL_CONTROL = 0x8, PF_ACCEL_ALT = 0x10 };
struct PfAccel {
    int flags;  // PF_ACCEL_*; without PF_ACCEL_VIRTKEY, key is a character code (15 = Ctrl+O)
    int key;
    int id;
};
// Installs count accelerators for window (replacing earlier ones); the key of
// a grayed item of the window's menu sends nothing. Returns 1.
int PfSetAccelerators(PfWindow window, const PfAccel *table, int count);

// ---- timers, clipboard, pictures ------------------------------------------------

// (Re)starts timer id on window: PF_MSG_TIMER every ms milliseconds. Returns 1.
int PfSetTimer(PfWindow window, int id, int ms);
int PfKillTimer(PfWindow window, int id);

// The clipboard's plain text into dst; returns its full length (0 when none).
size_t PfGetClipboardText(char *dst, size_t cap);

// Saves what the window shows as a PNG file. Returns 1 on success.
int PfSaveWindowImage(PfWindow window, const char *path);

// ---- for tests ------------------------------------------------------------------

// The window whose caption is text, searching the top-level windows.
PfWindow PfFindWindow(const char *caption);
// Delivers a key press and release (key: PF_KEY_* or an upper-case letter or
// digit; modifiers: PF_ACCEL_SHIFT/CONTROL/ALT) to the window through the
// toolkit's own input path, as typing would.
void PfSimulateKey(PfWindow window, int key, int modifiers);
// Delivers a mouse event at client (x, y): kind PF_MSG_LBUTTONDOWN/UP,
// PF_MSG_RBUTTONDOWN/UP or PF_MSG_MOUSEMOVE (with the left button held).
void PfSimulateMouse(PfWindow window, unsigned kind, int x, int y);
// The colour (0x00BBGGRR) of what the window shows at client (x, y); 1 on success.
int PfGetWindowPixel(PfWindow window, int x, int y, uint32_t *color);

// ---- the desktop user services ------------------------------------------------

// The user services of the desktop program (real boxes, file dialogs, menus,
// clipboard) and their scripted variant: real windows, but boxes, file dialogs
// and popup menus answered from the script (platform/ui.h) and logged; the
// clipboard is set for real and logged.
const PfUiServices *PfDesktopUi();
const PfUiServices *PfDesktopScriptedUi();

