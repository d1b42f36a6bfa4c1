// User services: everything through which the core reaches the user (message
// boxes, beeps, the clipboard, progress; file dialogs and printing join them
// with the desktop program) goes through one table of functions with three
// implementations, chosen at start-up:
//   - the GUI (Qt side of this layer, installed by the desktop program; not built yet),
//   - the console (batch mode: texts to standard error, no clipboard),
//   - the scripted one for tests (answers from a script, every call logged).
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

// The scripted services for tests: each message box answers with the next
// queued answer (PF_ANSWER_OK when none is queued); every call is appended to
// a log, one line a call, e.g. "box|Error|text|48", "beep|0", "clip|text",
// "progress-open|heading", "progress|42|heading|status", "progress-close",
// "clip-picture|emf 1234|svg 5678|png 910" (the sizes of the formats given).
const PfUiServices *PfScriptedUi();
void PfScriptedReset();
void PfScriptedQueueAnswer(int answer);
// The log so far (valid until the next scripted call or reset).
const char *PfScriptedLog();
// The last text put on the clipboard ("" when none).
const char *PfScriptedClipboard();
// The last picture put on the clipboard (every block null when none); its
// blocks stay valid until the next picture or reset.
PfPicture PfScriptedClipboardPicture();
