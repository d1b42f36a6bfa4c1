// The progress window's settings and state: one program-wide record. The run
// driver shows the window before each file and destroys it afterwards; the
// noise estimate and Countspike set the percentage and the status text and
// ask for a repaint. All of it goes through the platform's progress services,
// so batch mode shows a console bar and tests log the calls.
#pragma once

#include "platform/file.h"
#include "platform/ui.h"
#include "platform/window.h"

#include <cstdarg>
#include <cstddef>

#include <cstdint>

using ProgressColor = uint32_t;  // 0x00BBGGRR

// Room for the result text of one file: the f/I summary, or "Ouput File: "
// and the output's name, a path of the system's length.
constexpr int PROGRESS_RESULT_TEXT_MAX = (int)PF_PATH_CAP + 64;

struct ProgressInfo {
    int fontHeight;              // pixels
    const char *headingText;     // first line (static 33000)
    const char *statusText;      // second line (static 33001)
    int showHeading;             // 0 hides the first line
    int showStatus;              // 0 hides the second line
    int windowOpen;              // 1 while the window exists
    int showCancel;              // 0 hides the Cancel button
    int dialogX, dialogY, dialogWidth, dialogHeight;  // dialog units
    float barMargin;             // free fraction of the client width each side
    float barTop;                // bar top at (1 - barTop) x client height
    float barHeight;             // fraction of the client height
    int buttonWidth, buttonHeight;
    const char *fontName;
    ProgressColor fillColor;
    ProgressColor emptyColor;
    int lastButton;              // id of the last button pressed
    int percent;
    int textHeight;
    void *font;
    void *instance;              // module instance, also used by Countspike
    PfWindow window;
    PfWindow bar;
    int buttonTop;
    const char *resultText;      // the run's result text, set by Countspike (null: none)
    char resultBuffer[PROGRESS_RESULT_TEXT_MAX];  // where resultText points once set
    char statusBuffer[100];      // where ReportProgress puts statusText
};

constexpr int PROGRESS_ID_HEADING = 33000;
constexpr int PROGRESS_ID_STATUS = 33001;
constexpr int PROGRESS_ID_SPARE_FIRST = 33004;  // four hidden buttons without effect
constexpr int PROGRESS_ID_SPARE_LAST = 33007;
constexpr int PROGRESS_ID_CANCEL = 33008;
constexpr int PROGRESS_ID_BAR = 33012;
// The block the window's template is written into.
constexpr size_t PROGRESS_TEMPLATE_SIZE = 8192;

// Fills info with the start values (font 16 "MS Sans Serif", heading shown,
// status hidden, Cancel shown, 15/15/220/70, margin 0.1, top 0.5, green on
// white, everything else zero or null).
void ProgressInfoSetDefaults(ProgressInfo *info);

// The program-wide record; it holds the start values before main runs.
extern ProgressInfo gProgressInfo;

// Opens the progress display for owner (null: none) with the heading line,
// sets percent to 1 and windowOpen to 1. A window already open is reused. In
// a desktop run (the window system started) this is the "Progress" window: the
// font of fontHeight and fontName, textHeight measured from "Abc", the
// template built in memory and the window created modelessly and shown.
void ShowProgressWindow(PfWindow owner, ProgressInfo *info);

// Shows headingText, statusText and percent (each line only when its show
// flag is set). Does nothing while no window is open. The window's bar is
// painted at once: the filled part [0, percent x width / 100) in emptyColor
// text on fillColor, the rest in fillColor text on emptyColor, the text
// "<percent> % " centred, its baseline at three quarters of the bar's height.
void UpdateProgress(ProgressInfo *info);

// The window's template, written into block (capacity bytes, zero-filled
// first): a "Progress" pop-up with a border, 8-point "MS Sans Serif", at
// dialogX/Y with dialogWidth/Height, and 7 items: the hidden buttons 33004 to
// 33007, the default button 33008 "&Cancel" centred on the button row, and
// the centred lines 33000 (headingText) and 33001 (statusText). Sets
// buttonHeight, buttonWidth and buttonTop from textHeight. Returns the bytes
// written (0 when the block is too small).
size_t BuildProgressTemplate(ProgressInfo *info, void *block, size_t capacity);

// The window's procedure: on creation it keeps info with the window, creates
// the bar (edit control 33012), hides what the show flags say, centres Cancel
// and hides the spare buttons; it answers the caption to every hit on its
// surface; a press of a button 33004 to 33008 is stored in lastButton.
PfResult ProgressDialogProc(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam);

// Reports the work on sweep of sweepCount: percent becomes sweep x 100 /
// sweepCount + 0.9, cut to an integer (100 when sweepCount is 0 or less),
// statusText the text of format and its arguments (kept in statusBuffer until
// the next report), and the window is repainted as UpdateProgress does.
void ReportProgress(ProgressInfo *info, int sweep, int sweepCount, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// The same percentage and status text, without the repaint.
void SetProgressReport(ProgressInfo *info, int sweep, int sweepCount, const char *format,
                       va_list args);

// Closes the progress display when it is open and clears windowOpen and
// window; safe to call again when it is already gone.
void DestroyProgressWindow(ProgressInfo *info);
