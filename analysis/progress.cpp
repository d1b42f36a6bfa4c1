/*
 * Keeps progress in one record and shows it in two places: the platform's progress service, and a
 * desktop window created only when the window system runs. ShowProgressWindow opens both, the
 * report functions store a percentage and a status text, UpdateProgress sends them out, and
 * DestroyProgressWindow releases the window and its font. The window's handle reaches the record
 * through ProgressDialogProc, which is given the record as its creation parameter. Painting is
 * done inside the caller's own call, so a long calculation needs no message loop for the display
 * to move.
 */
#include "analysis/progress.h"

#include "platform/dlgtemplate.h"
#include "platform/text.h"
#include "platform/window.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Clears the handles without releasing them, so it must not be used on a record whose window or
// font still exists.
void ProgressInfoSetDefaults(ProgressInfo *info)
{
    memset(info, 0, sizeof *info);
    info->fontHeight = 16;
    info->showHeading = 1;
    info->showStatus = 0;
    info->showCancel = 1;
    info->dialogX = 15;
    info->dialogY = 15;
    info->dialogWidth = 220;
    info->dialogHeight = 70;
    info->barMargin = 0.1f;
    info->barTop = 0.5f;
    info->fontName = "MS Sans Serif";
    info->fillColor = 0x0000FF00;
    info->emptyColor = 0x00FFFFFF;
}

static ProgressInfo StartValues()
{
    ProgressInfo info;
    ProgressInfoSetDefaults(&info);
    return info;
}

// Filled by a call during start-up, so an initializer in another source file cannot rely on these
// values yet.
ProgressInfo gProgressInfo = StartValues();

// The progress service gets an empty string for a hidden or null line, never a null pointer.
static const char *ShownText(int shown, const char *text)
{
    return shown && text ? text : "";
}

// ---- the window (desktop runs only) ---------------------------------------

static void SetLineVisible(PfWindow window, int id, int shown)
{
    PfShowWindow(PfGetDlgItem(window, id), shown ? PF_SHOW_SHOW : PF_SHOW_HIDE);
}

// Places the bar by fractions of the client area: 300 x 100 pixels with barMargin 0.1 and barTop
// 0.5 give left 30, top 50 and width 240. The height comes to 1.5 times textHeight, which must
// therefore be measured before the window is created.
static void CreateProgressBar(PfWindow window, ProgressInfo *info)
{
    PfRect client;
    PfGetClientRect(window, &client);
    int width = client.right, height = client.bottom;
    info->barHeight = height > 0 ? 1.5f * (float)info->textHeight / (float)height : 0.0f;
    info->bar = PfCreateWindow(PF_CLASS_EDIT, "", PF_WS_CHILD | PF_WS_VISIBLE, PF_WS_EX_CLIENTEDGE,
                               (int)((float)width * info->barMargin),
                               (int)((float)height * (1.0f - info->barTop)),
                               (int)((float)width * (1.0f - 2.0f * info->barMargin)),
                               (int)((float)height * info->barHeight), window, PROGRESS_ID_BAR, nullptr);
    // Disabled, the edit control takes no typing or focus and serves only as a surface to paint
    // on.
    PfEnableWindow(info->bar, 0);
}

// The Cancel button sits centred on the button row.
static void CentreCancelButton(PfWindow window)
{
    PfWindow cancel = PfGetDlgItem(window, PROGRESS_ID_CANCEL);
    PfRect client, box, origin = {0, 0, 0, 0};
    PfGetClientRect(window, &client);
    PfGetWindowRect(cancel, &box);
    // The button's box is in screen coordinates, but a child is moved in its parent's client
    // coordinates; the client origin's screen position is subtracted to convert the top edge.
    PfClientToScreen(window, &origin.left, &origin.top);
    int width = box.right - box.left;
    PfMoveWindow(cancel, (client.right - width) / 2, box.top - origin.top, width, box.bottom - box.top, 1);
}

// The bar has to be created before the font loop, which looks it up by id like the template's own
// controls.
static void InitProgressWindow(PfWindow window, ProgressInfo *info)
{
    PfSetWindowData(window, info);
    info->window = window;
    CreateProgressBar(window, info);
    SetLineVisible(window, PROGRESS_ID_CANCEL, info->showCancel);
    SetLineVisible(window, PROGRESS_ID_HEADING, info->showHeading);
    SetLineVisible(window, PROGRESS_ID_STATUS, info->showStatus);
    info->percent = 1;
    info->windowOpen = 1;
    const int fontIds[] = {PROGRESS_ID_HEADING, PROGRESS_ID_STATUS, PROGRESS_ID_CANCEL, PROGRESS_ID_BAR};
    for (int id : fontIds)
        PfSetWindowFont(PfGetDlgItem(window, id), (PfFont)info->font, 1);
    CentreCancelButton(window);
    for (int id = PROGRESS_ID_SPARE_FIRST; id <= PROGRESS_ID_SPARE_LAST; ++id)
        PfShowWindow(PfGetDlgItem(window, id), PF_SHOW_HIDE);
}

PfResult ProgressDialogProc(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam)
{
    switch (message) {
    case PF_MSG_INITDIALOG:
        InitProgressWindow(window, (ProgressInfo *)lParam);
        return 0;
    case PF_MSG_HITTEST: {
        // Dragged by any point of its surface.
        PfResult hit = PfDefWindowProc(window, message, wParam, lParam);
        return hit == PF_HIT_CLIENT ? (PfResult)PF_HIT_CAPTION : hit;
    }
    case PF_MSG_COMMAND: {
        int id = PfLowWord(wParam);
        auto *info = (ProgressInfo *)PfGetWindowData(window);
        // The pointer can still be null for a command that arrives before the creation message has
        // stored it. A press is only noted in lastButton; the window is not closed here.
        if (info && id >= PROGRESS_ID_SPARE_FIRST && id <= PROGRESS_ID_CANCEL) {
            info->lastButton = id;
            return 1;
        }
        return 0;
    }
    default:
        return 0;
    }
}

// Sizes are cut to integers, not rounded: textHeight 16 and dialogHeight 70 give buttons 57 wide
// with their top at 46, the heading at 6 and the status line at 23.
size_t BuildProgressTemplate(ProgressInfo *info, void *block, size_t capacity)
{
    memset(block, 0, capacity);
    int textHeight = info->textHeight;
    info->buttonHeight = textHeight;
    info->buttonWidth = (int)(textHeight * 3.6);
    info->buttonTop = (int)(info->dialogHeight - 1.5 * textHeight);
    PfTemplateWriter w;
    // The font named here is the one dialog units are based on; the controls get info->font only
    // later, in InitProgressWindow.
    PfTemplateBegin(&w, block, capacity, PF_WS_POPUP | PF_WS_BORDER | PF_DS_MODALFRAME | PF_DS_SETFONT, 0,
                    info->dialogX, info->dialogY, info->dialogWidth, info->dialogHeight, "Progress", 8,
                    "MS Sans Serif");
    const uint32_t push = PF_WS_CHILD | PF_WS_TABSTOP | PF_BS_PUSHBUTTON;
    for (int id = PROGRESS_ID_SPARE_FIRST; id <= PROGRESS_ID_SPARE_LAST; ++id)
        PfTemplateAddItem(&w, push, 0, 0, info->buttonTop, info->buttonWidth, info->buttonHeight, id,
                          PF_ATOM_BUTTON, "");
    PfTemplateAddItem(&w, PF_WS_CHILD | PF_WS_VISIBLE | PF_WS_TABSTOP | PF_BS_DEFPUSHBUTTON, 0,
                      (info->dialogWidth - info->buttonWidth) / 2, info->buttonTop, info->buttonWidth,
                      info->buttonHeight, PROGRESS_ID_CANCEL, PF_ATOM_BUTTON, "&Cancel");
    int headingY = (int)(0.4 * textHeight);
    const uint32_t line = PF_WS_CHILD | PF_WS_VISIBLE | PF_SS_CENTER;
    PfTemplateAddItem(&w, line, 0, 0, headingY, info->dialogWidth, textHeight, PROGRESS_ID_HEADING,
                      PF_ATOM_STATIC, info->headingText);
    PfTemplateAddItem(&w, line, 0, 0, headingY + (int)(1.1 * textHeight), info->dialogWidth, textHeight,
                      PROGRESS_ID_STATUS, PF_ATOM_STATIC, info->statusText);
    return PfTemplateSize(&w);
}

// Each step feeds the next: the font gives textHeight, and textHeight gives the template's sizes
// and the bar's height. The new handle is stored in info->window by the creation message, not
// here.
static void OpenProgressWindow(PfWindow owner, ProgressInfo *info)
{
    PfFont font = PfCreateFont(-info->fontHeight, 400, info->fontName);
    info->font = font;
    int width = 0;
    PfMeasureText(font, "Abc", &width, &info->textHeight);
    // Being static, the block is shared by all calls, so two windows must not be opened at the
    // same time from different threads.
    static uint8_t block[PROGRESS_TEMPLATE_SIZE];
    size_t size = BuildProgressTemplate(info, block, sizeof block);
    PfWindow window = PfCreateDialog(owner, block, size, ProgressDialogProc, (PfLParam)info);
    PfShowWindow(window, PF_SHOW_SHOW);
    memset(block, 0, sizeof block);
}

// MulDiv-style scaling: the product in 64 bits, rounded half away from zero.
static int ScaleRounded(int value, int numerator, int denominator)
{
    // For 50 x 301 / 100 the product 15050 plus half of 100 is 15100, which gives 151. The
    // denominator must not be zero.
    int64_t product = (int64_t)value * numerator;
    int64_t half = denominator / 2;
    return (int)((product >= 0 ? product + half : product - half) / denominator);
}

// Draws the same centred text twice, once per band and with the colours swapped, so that a digit
// lying across the bar's edge changes colour at that edge. At 25 percent of a 200 pixel bar the
// edge is at 50.
static void PaintProgressBar(ProgressInfo *info)
{
    if (!PfIsWindow(info->bar))
        return;
    PfRect bar;
    PfGetClientRect(info->bar, &bar);
    int w = bar.right, h = bar.bottom;
    int x = ScaleRounded(info->percent, w, 100);
    // A percentage below 0 or above 100 would otherwise put the edge outside the bar.
    x = x < 0 ? 0 : x > w ? w : x;
    char text[32];
    TextFormat(text, sizeof text, "%d %% ", info->percent);
    PfFont font = (PfFont)info->font;
    int baseline = (int)(0.75 * h);
    PfDrawBandText(info->bar, font, 0, x, w / 2, baseline, text, info->emptyColor, info->fillColor);
    PfDrawBandText(info->bar, font, x, w, w / 2, baseline, text, info->fillColor, info->emptyColor);
}

// Both texts are set whatever the show flags say; a hidden line stays unseen because
// InitProgressWindow hid its control.
static void PaintProgressWindow(ProgressInfo *info)
{
    PfWindow window = info->window;
    PfSetDlgItemText(window, PROGRESS_ID_HEADING, info->headingText);
    PfSetDlgItemText(window, PROGRESS_ID_STATUS, info->statusText);
    PaintProgressBar(info);
    // Texts and bar reach the screen now: the analysis runs no loop until it is done.
    PfUpdateWindow(window);
}

// ---- the operations ---------------------------------------------------------

void ShowProgressWindow(PfWindow owner, ProgressInfo *info)
{
    // windowOpen is set in runs without a desktop window too, since UpdateProgress depends on it
    // to reach the progress service.
    if (!info->windowOpen) {
        PfUi()->progressOpen(owner, ShownText(info->showHeading, info->headingText));
        if (PfWinRunning())
            OpenProgressWindow(owner, info);
    }
    info->percent = 1;
    info->windowOpen = 1;
}

void UpdateProgress(ProgressInfo *info)
{
    if (!info->windowOpen)
        return;
    PfUi()->progressUpdate(info->percent, ShownText(info->showHeading, info->headingText),
                           ShownText(info->showStatus, info->statusText));
    if (PfIsWindow(info->window))
        PaintProgressWindow(info);
}

void SetProgressReport(ProgressInfo *info, int sweep, int sweepCount, const char *format,
                       va_list args)
{
    // The window keeps only the pointer: the text must outlive this call.
    char *status = info->statusBuffer;
    // Adding 0.9 rounds most fractions up: sweep 1 of 3 gives 33.3 + 0.9, cut to 34, while the
    // last sweep gives exactly 100.
    info->percent = sweepCount > 0 ? (int)((double)sweep * 100 / sweepCount + 0.9) : 100;
    // Longer text is cut to fit the buffer. No argument may point into statusBuffer itself, since
    // source and target would overlap.
    if (vsnprintf(status, sizeof info->statusBuffer, format, args) < 0)
        status[0] = '\0';
    info->statusText = status;
}

void ReportProgress(ProgressInfo *info, int sweep, int sweepCount, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    SetProgressReport(info, sweep, sweepCount, format, args);
    va_end(args);
    UpdateProgress(info);
}

// The window goes before the font that its controls use, and it takes the bar with it as its
// child. Clearing the handles and windowOpen makes a second call do nothing.
void DestroyProgressWindow(ProgressInfo *info)
{
    if (info->windowOpen)
        PfUi()->progressClose();
    if (PfIsWindow(info->window))
        PfDestroyWindow(info->window);
    if (info->font)
        PfDeleteFont((PfFont)info->font);
    info->font = nullptr;
    info->bar = nullptr;
    info->windowOpen = 0;
    info->window = nullptr;
}
