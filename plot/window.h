// The plot window: one graph on the screen with a popup menu on the right
// mouse button (stop, copy, print, write the plot file) and an optional timer
// that closes it by itself unless the right button was pressed in it.
#pragma once

#include "plot/graph.h"
#include "platform/window.h"

#define PLOT_WINDOW_CLASS "WinPlotGX"

// Popup menu commands, from the top entry down.
constexpr int PLOT_CMD_STOP = 99;
constexpr int PLOT_CMD_COPY = 98;
constexpr int PLOT_CMD_PRINT = 97;
constexpr int PLOT_CMD_WRITE_FILE = 96;
// The auto-close timer.
constexpr int PLOT_TIMER_ID = 1;

// Registers the window class (once at start-up). The window system takes the
// icon from the program's resources; iconName is kept for the callers.
void PlotRegisterClass(void *instance, const char *iconName);

// The class's window procedure; the window's graph is its window data.
PfResult PlotWindowProc(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam);

// Shows graph in a plot window and runs its message loop until the window is
// gone (PlotShow does this when the window system runs). Returns 0, or
// PLOT_RESULT_STOPPED after "&Stop Plotting".
int32_t PlotShowWindow(PlotGraph *graph, int32_t autoCloseMs);

// The popup menu of the open plot window (null when none is open).
PfMenu PlotPopupMenu();
