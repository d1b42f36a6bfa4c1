// The window services of a program built without a window system: the batch
// program, which must start in a few milliseconds and run where no desktop
// libraries are installed. Nothing here ever has a window, a font, a menu or
// a device canvas; every request is refused the way the desktop side refuses
// it when no display could be opened, and every query answers as for a
// window that does not exist. The batch front end shows no window; these are
// linked because the analysis core calls them when a window system runs.
#include "platform/draw.h"
#include "platform/window.h"

// ---- start, loops, messages ---------------------------------------------------

int PfWinRunning() { return 0; }
int PfRunMessageLoop() { return 0; }
void PfPostQuitMessage(int) {}
void PfProcessPending() {}
int PfPostMessage(PfWindow, unsigned, PfWParam, PfLParam) { return 0; }
int PfRegisterClass(const char *, PfWindowProc, const char *const *) { return 0; }
int PfSetTimer(PfWindow, int, int) { return 0; }
int PfKillTimer(PfWindow, int) { return 0; }

// ---- windows and dialogs -------------------------------------------------------

PfWindow PfCreateWindow(const char *, const char *, uint32_t, uint32_t, int, int, int, int, PfWindow, int,
                        void *)
{
    return nullptr;
}

PfWindow PfCreateDialog(PfWindow, const void *, size_t, PfWindowProc, PfLParam) { return nullptr; }

// A modal dialog that cannot be made ends at once with -1, as one whose
// template cannot be read.
PfResult PfDialogBox(PfWindow, const void *, size_t, PfWindowProc, PfLParam) { return -1; }

void PfEndDialog(PfWindow, PfResult) {}
PfResult PfDefWindowProc(PfWindow, unsigned, PfWParam, PfLParam) { return 0; }
int PfDestroyWindow(PfWindow) { return 0; }
int PfIsWindow(PfWindow) { return 0; }
PfWindow PfGetParent(PfWindow) { return nullptr; }
PfWindow PfGetDlgItem(PfWindow, int) { return nullptr; }
void PfShowWindow(PfWindow, int) {}
void PfUpdateWindow(PfWindow) {}
void PfInvalidate(PfWindow) {}
void PfEnableWindow(PfWindow, int) {}
void PfSetFocus(PfWindow) {}
void PfMoveWindow(PfWindow, int, int, int, int, int) {}
void PfCopyWindowIcon(PfWindow, PfWindow) {}
void PfSetWindowData(PfWindow, void *) {}
void *PfGetWindowData(PfWindow) { return nullptr; }
void PfSetWindowExStyle(PfWindow, uint32_t) {}
uint32_t PfGetWindowExStyle(PfWindow) { return 0; }

void PfGetClientRect(PfWindow, PfRect *rect) { *rect = PfRect{}; }
void PfGetWindowRect(PfWindow, PfRect *rect) { *rect = PfRect{}; }
void PfTabDisplayRect(PfWindow, PfRect *rect) { *rect = PfRect{}; }
void PfClientToScreen(PfWindow, int *, int *) {}

void PfSetWindowText(PfWindow, const char *) {}
void PfSetDlgItemText(PfWindow, int, const char *) {}

size_t PfGetWindowText(PfWindow, char *dst, size_t cap)
{
    if (cap > 0)
        dst[0] = '\0';
    return 0;
}

// ---- controls ---------------------------------------------------------------------

void PfSetCheck(PfWindow, int) {}
void PfCheckDlgButton(PfWindow, int, int) {}
int PfIsDlgButtonChecked(PfWindow, int) { return 0; }
int PfTabInsert(PfWindow, int, const char *) { return -1; }
int PfTabGetSelection(PfWindow) { return -1; }
void PfTabSetSelection(PfWindow, int) {}

// ---- fonts, text and menus -------------------------------------------------------

PfFont PfCreateFont(int, int, const char *) { return nullptr; }
void PfDeleteFont(PfFont) {}
void PfSetWindowFont(PfWindow, PfFont, int) {}

void PfMeasureText(PfFont, const char *, int *width, int *height)
{
    *width = 0;
    *height = 0;
}

void PfDrawBandText(PfWindow, PfFont, int, int, int, int, const char *, uint32_t, uint32_t) {}

PfMenu PfCreateMenuBar() { return nullptr; }
PfMenu PfCreatePopupMenu() { return nullptr; }
void PfDestroyMenu(PfMenu) {}
int PfAppendMenu(PfMenu, int, intptr_t, const char *) { return 0; }
int PfTrackPopupMenu(PfMenu, int, int, PfWindow) { return 0; }

// ---- device canvases: no window, no image, no printer -------------------------------

PfCanvas PfWindowCanvas(PfWindow, int, int) { return nullptr; }
void PfDrawingPrepare() {}
void PfDrawingWaitPrepared() {}
PfCanvas PfCanvasCreateImage(int, int) { return nullptr; }
PfCanvas PfCanvasCreateImageUncleared(int, int) { return nullptr; }
void PfImageClearRows(PfCanvas, int, int) {}
PfCanvas PfCanvasCreateSvg(int, int, const char *) { return nullptr; }
PfCanvas PfCanvasCreatePdf(const char *, int, int, double, double, const char *) { return nullptr; }
PfCanvas PfCanvasCreateDefaultPrinter() { return nullptr; }
void PfPrinterUsePdf(const char *) {}
PfCanvas PfCanvasImageBand(PfCanvas, int, int) { return nullptr; }
PfCanvas PfCanvasImagePart(PfCanvas, int, int, int, int) { return nullptr; }
int PfImageEncodePng(PfCanvas, unsigned char **, size_t *) { return 0; }
int PfSvgFinish(PfCanvas, unsigned char **, size_t *) { return 0; }
int PfPdfFinish(PfCanvas) { return 0; }
int PfPrintStartDocument(PfCanvas, const char *) { return 0; }
int PfPrintStartPage(PfCanvas) { return 0; }
int PfPrintEndPage(PfCanvas) { return 0; }
int PfPrintEndDocument(PfCanvas) { return 0; }
void PfPrintSetAbortProc(PfCanvas, PfPrintAbortProc) {}
