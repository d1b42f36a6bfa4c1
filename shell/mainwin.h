// The desktop program: the entry point, the main window with its menu,
// accelerators and commands, the data-file choice and the About box.
//
// The main window mode (the analysis dialog's mainWindowMode) shapes the work
// flow: 'N' (the default) never shows the main window: the data-file dialog
// opens at start, then the parameter dialog, and the program ends when that
// closes. 'H' hides the main window while the parameter dialog is open; 'O'
// keeps it shown.
#pragma once

#include "analysis/param_table.h"
#include "paramdlg/paramdlg.h"
#include "platform/ui.h"
#include "platform/window.h"

#include <cstddef>

// The main window while it exists.
extern PfWindow gMainWindow;
// The open-file dialog's settings, prepared once by InitOpenFileDialog.
extern PfFileDialog gOpenFileDialog;

// The entry point of the desktop program: registers the window class
// "QUELDO", creates the 500 x 250 main window (its creation runs the start-up
// and analyses the command-line files argv[1..argc-1]), installs the
// accelerators and runs the message loop. Returns the quit code; 0 when the
// window class cannot be registered or the window not created. The window
// system must have been started (PfWinStart).
int WinMain(void *instance, void *previousInstance, int argc, char **argv, int showFlag);

// What WinMain does before its loop: registers the class (once), creates the
// main window (running the start-up) and installs the accelerators. Returns
// the window, or null (after a box when the class cannot be registered).
PfWindow CreateMainWindow(void *instance, int argc, char **argv);

// Starts the window system and the desktop user services (the scripted ones
// when the environment names a script in QUELDO_SCRIPT, with the log in
// QUELDO_SCRIPT_LOG), runs WinMain and stops the window system. Returns the
// exit status: WinMain's result, 1 without a display, 2 for a script that
// cannot be read.
int DesktopMain(int argc, char **argv);

PfResult MainWindowProc(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam);

// Prepares gOpenFileDialog: owner, the filter "ABF data Files (*.abf;*.dat)"
// with "*.abf;*.dat", filter index 0, the 2048- and 260-character limits, the
// data directory as the initial folder, default extension "abf".
void InitOpenFileDialog(PfWindow owner, char *dataDirectory);

// Runs the open-file dialog for window into the data-file selection
// (gDataFileSelection): one or several files; a cancelled dialog leaves the
// selection empty. A choice becomes the data directory (the folder of the
// files) and the current folder. Sets the window's title from the file title.
// Returns 0. Also the analysis dialog's open callback.
int ChooseDataFiles(PfWindow window);

// The title "QUELDO - <name>", or "QUELDO - (untitled)" for an empty name.
void SetMainTitle(PfWindow window, const char *name);

// A warning box owned by window with caption "QUELDO": text with its "%s"
// replaced by "(untitled)".
void ShowWarning(PfWindow window, const char *text);

// The About box's procedure: fills the notice line when the box opens; OK
// (and the cancel command of Escape or the close button) ends it with 0.
PfResult AboutBoxProc(PfWindow dialog, unsigned message, PfWParam wParam, PfLParam lParam);

// The About box's notice line: "Version <version>, built <date>." with the
// build date in the "Sep  1 2008" form.
void AboutNotice(char *dst, size_t cap);
