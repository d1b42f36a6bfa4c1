// User services: everything through which the core reaches the user (message
// boxes, beeps, the clipboard, progress, file dialogs, popup menus; printing
// joins them with the plot window) goes through one table of functions with
// three implementations, chosen at start-up:
//   - the GUI (the Qt side of this layer: PfDesktopUi in platform/window.h),
//   - the console (batch mode: texts to standard error, no clipboard, every
//     file dialog cancelled),
//   - the scripted one for tests and headless runs (answers from a script,
//     every call logged). The desktop program runs with real windows and the
//     scripted modal interactions when QUELDO_SCRIPT names a script.
#pragma once

#include <cstddef>

// An opaque window; null means "no owner".
struct PfWindowRecord;
using PfWindow = PfWindowRecord *;

// Message box flags: one button set, optionally one icon.
enum PfBoxFlags : int {
    PF_BOX_OK = 0x00,
    PF_BOX_OK_CANCEL = 0x01,
    PF_BOX_YES_NO = 0x04,
    PF_ICON_ERROR = 0x10,
    PF_ICON_QUESTION = 0x20,
    PF_ICON_WARNING = 0x30,
    PF_ICON_INFORMATION = 0x40,
};
// Message box answers.
enum PfBoxAnswer : int { PF_ANSWER_OK = 1, PF_ANSWER_CANCEL = 2, PF_ANSWER_YES = 6, PF_ANSWER_NO = 7 };

// Beep kinds: the system's sounds (the same numbers as the matching icons).
enum PfBeepKind : int { PF_BEEP_DEFAULT = 0, PF_BEEP_QUESTION = 0x20 };

// A picture for the clipboard in several formats at once (an enhanced
// metafile for programs that read that, SVG and PNG for the others); a format
// whose block is null is left out.
struct PfPicture {
    const unsigned char *emf;
    size_t emfSize;
    const unsigned char *svg;
    size_t svgSize;
    const unsigned char *png;
    size_t pngSize;
};

// An open-file or save-file dialog. filter holds pairs of NUL-terminated texts
// (a description, then patterns separated by ';') and ends with an empty text.
// The chosen files come back in file in the selection-buffer format: one file
// as its full path; several (with PF_FILE_MULTI) as the folder, a NUL, each
// name followed by a NUL, and one more NUL.
enum PfFileDialogFlags : int {
    PF_FILE_OVERWRITE_PROMPT = 0x2,
    PF_FILE_HIDE_READONLY = 0x4,
    PF_FILE_MULTI = 0x200,
    PF_FILE_MUST_EXIST = 0x1000,
    PF_FILE_CREATE_PROMPT = 0x2000,
};
struct PfFileDialog {
    PfWindow owner;
    const char *filter;
    int filterIndex;            // 1-based; 0 takes the first pair
    char *file;                 // in: an initial name (may be empty); out: the selection
    size_t fileCap;
    char *fileTitle;            // out: the one chosen name without folder ("" for several); may be null
    size_t fileTitleCap;
    const char *initialFolder;  // may be null
    const char *title;          // the dialog's caption; null: the standard one
    const char *defaultExtension;  // added to a typed name without extension; may be null
    int flags;                  // PfFileDialogFlags
    int fileOffset;             // out: offset of the (first) name in file
    int extensionOffset;        // out: offset of the extension of one chosen file, 0 for several
};

struct PfMenuRecord;

struct PfUiServices {
    // Shows text with caption and waits for an answer (a PfBoxAnswer).
    int (*messageBox)(PfWindow owner, const char *text, const char *caption, int flags);
    void (*beep)(int kind);
    // Puts plain text on the clipboard. Returns 1 on success.
    int (*setClipboardText)(const char *text);
    // Progress of a long run: opened, updated with a percentage and two text
    // lines, closed. A front end may show nothing.
    void (*progressOpen)(PfWindow owner, const char *heading);
    void (*progressUpdate)(int percent, const char *heading, const char *status);
    void (*progressClose)();
    // Puts a picture on the clipboard, replacing what was there. Returns 1 on
    // success; on failure the clipboard is left as it was.
    int (*setClipboardPicture)(const PfPicture *picture);
    // Runs the file dialog; returns 1 with the selection filled, 0 when
    // cancelled or when the selection did not fit (file then holds "").
    int (*openFileDialog)(PfFileDialog *dialog);
    int (*saveFileDialog)(PfFileDialog *dialog);
    // Shows the popup menu at screen (x, y) and returns the chosen command id
    // (0: none).
    int (*popupMenu)(PfWindow owner, PfMenuRecord *menu, int x, int y);
    // The print dialog for a system without a printer: it offers printing
    // into a PDF file, starting from dialog->file in dialog->initialFolder.
    // Returns 1 with the file's path in dialog->file, 0 when cancelled.
    int (*printToFileDialog)(PfFileDialog *dialog);
};

// The table in use (the console table until a front end installs another).
const PfUiServices *PfUi();
// Installs services (null: the console table). Returns the previous table.
const PfUiServices *PfSetUi(const PfUiServices *services);

const PfUiServices *PfConsoleUi();
// Console options: quiet suppresses progress; progress is drawn only when
// standard error is a terminal.
void PfConsoleSetQuiet(int quiet);

// Shorthands through the table in use.
int PfMessageBox(PfWindow owner, const char *text, const char *caption, int flags);
void PfBeep(int kind);
int PfSetClipboardText(const char *text);
int PfSetClipboardPicture(const PfPicture *picture);
int PfOpenFileDialog(PfFileDialog *dialog);
int PfSaveFileDialog(PfFileDialog *dialog);
int PfPrintToFileDialog(PfFileDialog *dialog);

// Fills dialog->file, fileTitle and the offsets from count chosen full paths
// (count 1: the path; several: their common folder and the names, which must
// all be in that folder). Returns 1, or 0 when count is 0, the names are not
// in one folder or the selection does not fit (file then holds "").
int PfFillFileSelection(PfFileDialog *dialog, const char *const *paths, int count);

// The scripted services for tests: each message box answers with the next
// queued answer (PF_ANSWER_OK when none is queued), each file dialog with the
// next queued files (cancelled when none is queued), each popup menu with the
// next queued command (0 when none); every call is appended to a log, one line
// a call, e.g. "box|Error|text|48", "beep|0", "clip|text", "progress-open|heading",
// "progress|42|heading|status", "progress-close", "open|initial folder",
// "save|initial folder", "print|initial folder", "popup|3", "clip-picture|emf 1234|svg 5678|png 910"
// (the sizes of the formats given).
const PfUiServices *PfScriptedUi();
void PfScriptedReset();
void PfScriptedQueueAnswer(int answer);
// Queues the answer of one file dialog: count full paths (0: cancel).
void PfScriptedQueueFiles(const char *const *paths, int count);
void PfScriptedQueueMenu(int command);
// Reads a script, one answer a line, and queues its answers in order:
//   box ok|cancel|yes|no|<number>
//   open [path|path...]     (no path: the dialog is cancelled)
//   save [path]
//   menu <command id>
// Empty lines and lines starting with '#' are skipped. Returns 1, or 0 when
// the file cannot be read or a line is not understood (nothing is queued then).
int PfScriptedLoad(const char *path);
// Also appends every log line to this file, flushed at once (null: stop).
// Returns 1, or 0 when the file cannot be opened.
int PfScriptedSetLogFile(const char *path);
// The log so far (valid until the next scripted call or reset).
const char *PfScriptedLog();
// The last text put on the clipboard ("" when none).
const char *PfScriptedClipboard();
// The last picture put on the clipboard (every block null when none); its
// blocks stay valid until the next picture or reset.
PfPicture PfScriptedClipboardPicture();
