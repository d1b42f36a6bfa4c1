// The plot window: one graph on the screen, a popup menu on the right mouse
// button and an optional timer that closes the window by itself.
#include "plot/window.h"

#include "plot/draw.h"
#include "plot/output.h"
#include "plot/render.h"
#include "platform/text.h"
#include "resources/resources.h"
#include "platform/window.h"

#include <cstdlib>
#include <cstring>

// The popup menu of the plot window (one plot window at a time).
static PfMenu gPlotMenu = nullptr;
// The plot window on the screen: one at a time, like its menu.
static PfWindow gShownWindow = nullptr;

static const char *const DEFAULT_CAPTIONS[PLOT_MENU_CAPTIONS] = {"&Stop Plotting", "&Copy",
                                                                 "&Print"};

void PlotRegisterClass(void *instance, const char *iconName)
{
    (void)instance;
    (void)iconName;
    PfRegisterClass(PLOT_WINDOW_CLASS, PlotWindowProc, PROGRAM_ICON);
}

PfMenu PlotPopupMenu() { return gPlotMenu; }

static PlotGraph *GraphOf(PfWindow window) { return static_cast<PlotGraph *>(PfGetWindowData(window)); }

static void BuildMenu(const PlotGraph *g)
{
    if (gPlotMenu)
        PfDestroyMenu(gPlotMenu);
    gPlotMenu = PfCreatePopupMenu();
    const int ids[PLOT_MENU_CAPTIONS] = {PLOT_CMD_STOP, PLOT_CMD_COPY, PLOT_CMD_PRINT};
    for (int i = 0; i < PLOT_MENU_CAPTIONS; ++i) {
        char caption[PLOT_MENU_CAPTION_SIZE];
        // A caption of the caller's that fills its slot is still terminated.
        TextCopy(caption, g->menuCaptions[i][0] ? g->menuCaptions[i] : DEFAULT_CAPTIONS[i]);
        PfAppendMenu(gPlotMenu, PF_MENU_STRING, ids[i], caption);
    }
    PfAppendMenu(gPlotMenu, PF_MENU_STRING, PLOT_CMD_WRITE_FILE, "&Write Plot File");
}

// The window's canvas follows its client size; the old one is given up first,
// since the new one replaces the surface it draws on.
static void TakeSurface(PfWindow window, PlotGraph *g, int width, int height)
{
    PlotStyle *st = g->style;
    PfCanvasRelease(PlotUseCanvas(st, nullptr));
    PlotUseCanvas(st, PfWindowCanvas(window, width, height));
    st->surfaceWidth = width;
    st->surfaceHeight = height;
}

static void OnCreate(PfWindow window, PlotGraph *g)
{
    PlotStyle *st = g->style;
    PfRect client;
    PfGetClientRect(window, &client);
    st->dc = nullptr;
    TakeSurface(window, g, client.right, client.bottom);
    st->screenFonts = 1;
    st->styleWindow = window;
    BuildMenu(g);
}

static void OnDestroy(PfWindow window, PlotGraph *g)
{
    PlotStyle *st = g->style;
    PfCanvasRelease(PlotUseCanvas(st, nullptr));
    if (gPlotMenu) {
        PfDestroyMenu(gPlotMenu);
        gPlotMenu = nullptr;
    }
    PfKillTimer(window, PLOT_TIMER_ID);
    if (gShownWindow == window)
        gShownWindow = nullptr;
    if (g->quitOnClose)
        PfPostQuitMessage(0);
}

static void OnCommand(PfWindow window, PlotGraph *g, int id)
{
    switch (id) {
    case PLOT_CMD_WRITE_FILE:
        PlotWriteFile(g);
        break;
    case PLOT_CMD_PRINT:
        PlotPrint(g);
        break;
    case PLOT_CMD_COPY:
        PlotCopyToClipboard(g);
        break;
    case PLOT_CMD_STOP:
        g->result = PLOT_RESULT_STOPPED;
        PfDestroyWindow(window);
        break;
    default:
        break;
    }
}

// Opens the popup menu at the client point x, y; the chosen command comes
// back as a command message.
static void OpenMenu(PfWindow window, PlotGraph *g, int x, int y)
{
    PfClientToScreen(window, &x, &y);
    // A second plot window, closed before this one, took the menu with it.
    if (!gPlotMenu)
        BuildMenu(g);
    PfTrackPopupMenu(gPlotMenu, x, y, window);
}

PfResult PlotWindowProc(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam)
{
    if (message == PF_MSG_CREATE)
        PfSetWindowData(window, reinterpret_cast<void *>(lParam));
    PlotGraph *g = GraphOf(window);
    if (!g)
        return PfDefWindowProc(window, message, wParam, lParam);
    switch (message) {
    case PF_MSG_CREATE:
        OnCreate(window, g);
        return 1;
    case PF_MSG_SIZE:
        TakeSurface(window, g, PfLowWord(static_cast<uintptr_t>(lParam)),
                    PfHighWord(static_cast<uintptr_t>(lParam)));
        PfInvalidate(window);
        return 0;
    case PF_MSG_PAINT:
        PlotRender(g);
        return 0;
    case PF_MSG_RBUTTONDOWN:
        PfKillTimer(window, PLOT_TIMER_ID);
        return 0;
    case PF_MSG_RBUTTONUP:
        OpenMenu(window, g, PfLowSigned(static_cast<uintptr_t>(lParam)), PfHighSigned(static_cast<uintptr_t>(lParam)));
        return 0;
    case PF_MSG_CONTEXTMENU: {
        // From the keyboard: the menu opens in the middle of the window, and
        // the window stays, as after a right click.
        PfKillTimer(window, PLOT_TIMER_ID);
        PfRect client;
        PfGetClientRect(window, &client);
        OpenMenu(window, g, client.right / 2, client.bottom / 2);
        return 0;
    }
    case PF_MSG_KEYDOWN:
        if (wParam == PF_KEY_ESCAPE)
            PfDestroyWindow(window);
        return 0;
    case PF_MSG_COMMAND:
        OnCommand(window, g, PfLowWord(wParam));
        return 0;
    case PF_MSG_TIMER:
    case PF_MSG_CLOSE:
        PfDestroyWindow(window);
        return 0;
    case PF_MSG_DESTROY:
        OnDestroy(window, g);
        PfSetWindowData(window, nullptr);
        return 0;
    default:
        return PfDefWindowProc(window, message, wParam, lParam);
    }
}

static int32_t ShowInWindow(PlotGraph *graph, int32_t autoCloseMs)
{
    auto *copy = static_cast<PlotGraph *>(malloc(sizeof(PlotGraph)));
    if (!copy)
        return 0;
    *copy = *graph;
    copy->panelLayout = 1;
    copy->result = 0;
    copy->quitOnClose = 1;
    int x = graph->windowX > 0 ? graph->windowX : PLOT_DEFAULT_X;
    int y = graph->windowY > 0 ? graph->windowY : PLOT_DEFAULT_Y;
    int w = graph->windowWidth > 0 ? graph->windowWidth : PLOT_DEFAULT_WIDTH;
    int h = graph->windowHeight > 0 ? graph->windowHeight : PLOT_DEFAULT_HEIGHT;
    PfWindow window = PfCreateWindow(PLOT_WINDOW_CLASS, copy->title, PF_WS_OVERLAPPEDWINDOW, 0, x, y,
                                     w, h, nullptr, 0, copy);
    graph->window = copy->window = window;
    gShownWindow = window;
    int quitCode = 0;
    if (window) {
        PfShowWindow(window, PF_SHOW_NORMAL);
        PfSetWindowText(window, copy->title);
        if (autoCloseMs != 0)
            PfSetTimer(window, PLOT_TIMER_ID, autoCloseMs);
        quitCode = PfRunMessageLoop();
    }
    // A quit that did not come from this window (the program is asked to end
    // while the graph is shown) closes the window, whose copy is about to go,
    // and is passed on to the loop outside.
    if (window && PfIsWindow(window)) {
        copy->quitOnClose = 0;
        PfDestroyWindow(window);
        PfPostQuitMessage(quitCode);
    }
    int32_t result = copy->result;
    free(copy);
    return result;
}

// A graph to show while another plot window is on the screen (a run started
// from that window's loop) waits until that window is gone, serving the
// program meanwhile. The quit message with which the window ended its own
// loop is owed to that loop: *owedQuit gets its code. Returns 0 when the
// program was asked to end first (the quit is passed on).
static int WaitForShownWindow(int *owedQuit)
{
    *owedQuit = -1;
    if (!PfIsWindow(gShownWindow))
        return 1;
    int code = PfRunMessageLoop();
    if (PfIsWindow(gShownWindow)) {
        PfPostQuitMessage(code);
        return 0;
    }
    *owedQuit = code;
    return 1;
}

int32_t PlotShowWindow(PlotGraph *graph, int32_t autoCloseMs)
{
    int owedQuit;
    if (!WaitForShownWindow(&owedQuit))
        return 0;
    int32_t result = ShowInWindow(graph, autoCloseMs);
    // The window this one waited for ended a loop that is still running.
    if (owedQuit >= 0)
        PfPostQuitMessage(owedQuit);
    return result;
}
