/*
 * Runs the desktop program: DesktopMain starts the window system and the user services, WinMain
 * makes the main window and runs the message loop, and MainWindowProc sorts the messages. StartUp
 * runs inside window creation, so the settings are loaded and the command-line files analysed
 * before CreateMainWindow returns. After that, commands drive the work: a file choice fills
 * gDataFileSelection, from which the sweep view takes its file, and gSpikeParams supplies the
 * parameters for detection. Steps that must wait for the message loop are posted as commands
 * instead of being called.
 */
#include "shell/mainwin.h"

#include "plot/plot.h"

#include "analysis/analysis.h"
#include "analysis/param_table.h"
#include "analysis/progress.h"
#include "analysis/run.h"
#include "platform/file.h"
#include "platform/text.h"
#include "resources/resources.h"
#include "shell/settings.h"
#include "shell/sweepview.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef QUELDO_VERSION
// Stands in when the build does not define a version, so the About text still compiles.
#define QUELDO_VERSION "0"
#endif

PfWindow gMainWindow = nullptr;
PfFileDialog gOpenFileDialog;

static const char CLASS_NAME[] = "QUELDO";
// A label and its patterns, each ended by a NUL. The written "\0" at the end and the literal's own
// terminator together form the empty string that closes the list.
static const char OPEN_FILTER[] = "ABF data Files (*.abf;*.dat)\0*.abf;*.dat\0";

// The command line as WinMain received it, for the start-up.
static int gArgumentCount = 0;
static char **gArguments = nullptr;

// ---- titles, warnings, About ------------------------------------------------

void SetMainTitle(PfWindow window, const char *name)
{
    // Room for a result text as well as a file title, because GoCommand passes "title->result" as
    // the name.
    char title[DATA_TITLE_SIZE + RESULT_CLIPBOARD_SIZE];
    TextFormat(title, sizeof title, "%s - %s", "QUELDO", name && name[0] ? name : "(untitled)");
    PfSetWindowText(window, title);
}

// Text without a "%s" is shown as it stands, and null counts as empty. With "Save %s now?" the
// slot is at offset 5, so five characters are copied, then "(untitled)", then what follows the two
// characters of the slot.
void ShowWarning(PfWindow window, const char *text)
{
    // The text is a format with one string argument; it is filled here rather
    // than handed to a formatter, so a stray '%' cannot misread the arguments.
    char message[PARAM_TEXT_CAP];
    const char *t = text ? text : "";
    const char *slot = strstr(t, "%s");
    if (slot)
        TextFormat(message, sizeof message, "%.*s%s%s", (int)(slot - t), t, "(untitled)", slot + 2);
    else
        TextCopy(message, t);
    PfMessageBox(window, message, "QUELDO", PF_ICON_WARNING | PF_BOX_OK);
}

// __DATE__ is the day this source file was compiled, so the notice keeps its date when only other
// files are rebuilt.
void AboutNotice(char *dst, size_t cap)
{
    TextFormat(dst, cap, "Version %s, built %s.", QUELDO_VERSION, __DATE__);
}

// Returns 1 for a message dealt with here and 0 for the rest, which tells the dialog code to treat
// them in its usual way.
PfResult AboutBoxProc(PfWindow dialog, unsigned message, PfWParam wParam, PfLParam)
{
    switch (message) {
    case PF_MSG_INITDIALOG: {
        char notice[200];
        AboutNotice(notice, sizeof notice);
        PfSetDlgItemText(dialog, ABOUT_ID_NOTICE, notice);
        return 1;
    }
    case PF_MSG_COMMAND:
        if (PfLowWord(wParam) == PF_ID_OK || PfLowWord(wParam) == PF_ID_CANCEL) {
            PfEndDialog(dialog, 0);
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

static void RunAboutBox(PfWindow owner)
{
    // Static, so the template outlives this call's stack frame. It is built afresh at each
    // opening, and the size returned by the builder tells PfDialogBox how much of the block is
    // used.
    static unsigned char block[1024];
    size_t size = BuildAboutBoxTemplate(block, sizeof block);
    PfDialogBox(owner, block, size, AboutBoxProc, 0);
}

// ---- the data-file choice ---------------------------------------------------

void InitOpenFileDialog(PfWindow owner, char *dataDirectory)
{
    // Clears the file and fileTitle pointers too. They stay null until ChooseDataFiles points them
    // at the selection, so this setup alone is not enough to open the dialog.
    memset(&gOpenFileDialog, 0, sizeof gOpenFileDialog);
    gOpenFileDialog.owner = owner;
    gOpenFileDialog.filter = OPEN_FILTER;
    gOpenFileDialog.filterIndex = 0;
    gOpenFileDialog.fileCap = DATA_SELECTION_SIZE;
    gOpenFileDialog.fileTitleCap = DATA_TITLE_SIZE;
    // Keeps the pointer, not a copy of the text, so dataDirectory must live as long as the dialog
    // settings do.
    gOpenFileDialog.initialFolder = dataDirectory;
    gOpenFileDialog.defaultExtension = "abf";
}

int ChooseDataFiles(PfWindow window)
{
    DataFileSelection *selection = &gDataFileSelection;
    PfFileDialog *dialog = &gOpenFileDialog;
    // Emptied first so that the dialog starts without a name and an earlier choice cannot pass for
    // a new one.
    selection->buffer[0] = '\0';
    dialog->owner = window;
    dialog->file = selection->buffer;
    dialog->fileTitle = selection->fileTitle;
    dialog->flags = PF_FILE_HIDE_READONLY | PF_FILE_CREATE_PROMPT | PF_FILE_MULTI;
    char *dataDirectory = gShellSettings.dataDirectory;
    // The remembered folder may have gone since the last run; it is cut back in place before the
    // dialog starts there.
    TrimToExistingDirectory(dataDirectory);
    dialog->initialFolder = dataDirectory;

    int chosen = PfOpenFileDialog(dialog);
    // The extension offset doubles as the flag: nonzero means that the buffer holds one full path,
    // zero that it holds a folder followed by separate names.
    selection->singleFile = dialog->extensionOffset;
    // Callers test buffer[0] to learn whether anything was chosen, since this function returns 0
    // in either case.
    if (!chosen)
        selection->buffer[0] = '\0';
    if (selection->buffer[0] != '\0') {
        // For several files this copies just the folder, as the copy ends at the NUL before the
        // first name. For one file it copies the whole path, and the name is cut off below:
        // "/home/u/lab/a.abf" becomes "/home/u/lab". A file directly in the root keeps its slash,
        // so "/a.abf" gives "/" and not an empty folder.
        TextCopy(dataDirectory, SHELL_PATH_CAP, selection->buffer);
        if (selection->singleFile) {
            char *slash = strrchr(dataDirectory, '/');
            if (slash)
                *(slash == dataDirectory ? slash + 1 : slash) = '\0';
        }
        // The run driver takes the names as they stand, relative to the
        // folder they were chosen in.
        PfSetCurrentFolder(dataDirectory);
    }
    SetMainTitle(window, selection->fileTitle);
    return 0;
}

// ---- the main window ---------------------------------------------------------

static void SetGoEnabled(PfWindow window, int enabled)
{
    // The menu bar is redrawn afterwards so that the changed state of Go shows at once.
    PfEnableMenuItem(PfGetMenu(window), CMD_MENU_GO, enabled ? 0 : PF_MENU_GRAYED);
    PfDrawMenuBar(window);
}

static void WriteClosing()
{
    WriteClosingSettings(&gAnalysisDialog, gShellSettings.dataDirectory, gShellSettings.settingsPath);
}

static int IsDataFileName(const char *name)
{
    return strstr(name, ".abf") != nullptr || strstr(name, ".ABF") != nullptr;
}

// ---- the sweep view -------------------------------------------------------------

// The view draws on a canvas of the main window's client area, made once a
// data file is chosen; until then the window stays as it always was.
static PfCanvas gViewCanvas = nullptr;

// Size of the main window once it shows a data file's sweeps.
constexpr int VIEW_WINDOW_WIDTH = 1000;
constexpr int VIEW_WINDOW_HEIGHT = 700;

// The first data file of the selection, as RunAnalysis names it.
static const char *FirstChosenFile()
{
    const DataFileSelection *selection = &gDataFileSelection;
    if (selection->buffer[0] == '\0')
        return "";
    if (selection->singleFile)
        return selection->fileTitle;
    // The first name starts after the folder's NUL: with a folder of 11 characters it is at offset
    // 12. The bounded length and the test below keep the result inside the buffer, and a folder
    // that fills it yields an empty name.
    size_t folder = strnlen(selection->buffer, DATA_SELECTION_SIZE);
    return folder + 1 < DATA_SELECTION_SIZE ? selection->buffer + folder + 1 : "";
}

// Draws nothing until a file has been chosen. A missing canvas, or a client area that differs from
// the size held by the view, leads to a new canvas and a refresh before the drawing; otherwise the
// refreshed view is drawn as it is.
static void PaintView(PfWindow window)
{
    if (!gSweepView.dataFile[0])
        return;
    PfRect client;
    PfGetClientRect(window, &client);
    if (!gViewCanvas || client.right != gSweepView.width || client.bottom != gSweepView.height) {
        PfCanvasRelease(gViewCanvas);
        gViewCanvas = PfWindowCanvas(window, client.right, client.bottom);
        SweepViewRefresh(&gSweepView, &gSpikeParams, client.right, client.bottom);
    }
    if (gViewCanvas)
        SweepViewDraw(&gSweepView, gViewCanvas);
}

// Re-detects the shown sweep with the parameters in effect and redraws it now.
static void RedrawView(PfWindow window)
{
    // The window can be null here, because GoAndRedraw passes gMainWindow, which is cleared when
    // the main window is destroyed.
    if (!window || !gSweepView.dataFile[0])
        return;
    PfRect client;
    PfGetClientRect(window, &client);
    SweepViewRefresh(&gSweepView, &gSpikeParams, client.right, client.bottom);
    // Marking the window for painting only requests it; the update call then has PaintView run now
    // instead of at a later turn of the message loop.
    PfInvalidate(window);
    PfUpdateWindow(window);
}

// A new data-file choice is shown from its first sweep, in a window large
// enough to read it.
static void ShowChosenFile(PfWindow window)
{
    const char *file = FirstChosenFile();
    if (!file[0] || strcmp(file, gSweepView.dataFile) == 0)
        return;
    SweepViewChoose(&gSweepView, file);
    PfRect outer;
    PfGetWindowRect(window, &outer);
    // Either side being too short sets both sides. The window starts at 500 x 250, so the first
    // file shown enlarges it to 1000 x 700 with its top left corner kept.
    if (outer.right - outer.left < VIEW_WINDOW_WIDTH || outer.bottom - outer.top < VIEW_WINDOW_HEIGHT)
        PfMoveWindow(window, outer.left, outer.top, VIEW_WINDOW_WIDTH, VIEW_WINDOW_HEIGHT, 1);
    RedrawView(window);
}

static int ChooseFilesForView(PfWindow window)
{
    // The file dialog is owned by the window handed in, which also gets the title, while the
    // sweeps are shown in the main window.
    int result = ChooseDataFiles(window);
    ShowChosenFile(gMainWindow);
    return result;
}

// The dialog's Go: the analysis, then the view with the parameters it collected.
static int GoAndRedraw(PfWindow dialog)
{
    int result = RunAnalysis(dialog);
    RedrawView(gMainWindow);
    return result;
}

static PfResult ViewCommand(PfWindow window, int id)
{
    // The last branch takes any other id as "previous channel", so Command must send only the four
    // view commands here. A step that returns 0 leaves the picture alone and saves a new
    // detection.
    int moved = id == CMD_VIEW_NEXT_SWEEP       ? SweepViewStepSweep(&gSweepView, 1)
                : id == CMD_VIEW_PREVIOUS_SWEEP ? SweepViewStepSweep(&gSweepView, -1)
                : id == CMD_VIEW_NEXT_CHANNEL   ? SweepViewStepChannel(&gSweepView, 1)
                                                : SweepViewStepChannel(&gSweepView, -1);
    if (moved)
        RedrawView(window);
    return 0;
}

// Runs during window creation. Each argument becomes the file title whether or not it is analysed,
// so StartUp's window title names the last one.
static void AnalyseCommandLine(PfWindow window)
{
    DataFileSelection *selection = &gDataFileSelection;
    // Each data file is a run of its own; no output replaces a file named here.
    const char *const *dataFiles = gArguments + 1;
    // Without arguments after the program name the count is 0 and the loop does not run.
    int dataFileCount = gArgumentCount > 1 ? gArgumentCount - 1 : 0;
    for (int i = 1; i < gArgumentCount; ++i) {
        const char *argument = gArguments[i];
        TextCopy(selection->fileTitle, argument);
        if (IsDataFileName(argument)) {
            TextCopy(selection->buffer, argument);
            // Marks the buffer as one path, the same form that a single choice in the file dialog
            // leaves.
            selection->singleFile = 1;
            RunAnalysisAmong(window, dataFiles, dataFileCount);
        } else {
            PfMessageBox(nullptr, argument, "This is not an ABF File!!", PF_BOX_OK);
        }
    }
}

// The table, instance and callbacks are set before the start values because
// SetAnalysisDialogStartValues carries them across its reset of the dialog. Both callbacks are the
// local wrappers, so Go and Open in the dialog update the sweep view as well.
static void PrepareAnalysisDialog(void *instance)
{
    TabDialogSpec *dialog = &gAnalysisDialog;
    RegisterAnalysisParameters(dialog, &gSpikeParams);
    dialog->instance = instance;
    dialog->goCallback = GoAndRedraw;
    dialog->openCallback = ChooseFilesForView;
    SetAnalysisDialogStartValues(dialog, &gShellSettings);
}

static void PrepareProgressWindow(void *instance)
{
    gProgressInfo.instance = instance;
    gProgressInfo.fontHeight = 10;
    gProgressInfo.headingText = "Detecting Spikes";
    gProgressInfo.showStatus = 1;
    gProgressInfo.showCancel = 0;
}

// The order counts: PrepareAnalysisDialog fills in the settings path and buffers that LoadSettings
// uses, and LoadSettings can change the window mode tested further down. The parameters and the
// progress texts must be ready before AnalyseCommandLine starts a run.
static PfResult StartUp(PfWindow window, void *instance)
{
    gMainWindow = window;
    PfSetMenu(window, LoadMainMenu());
    PrepareAnalysisDialog(instance);
    PrepareProgressWindow(instance);
    LoadSettings(&gAnalysisDialog, gShellSettings.dataDirectory, sizeof gShellSettings.dataDirectory,
                 gShellSettings.settingsPath);
    InitOpenFileDialog(window, gShellSettings.dataDirectory);
    PrepareParameterFiles(window, &gAnalysisDialog);
    AnalyseCommandLine(window);
    // Posted, so the exit is handled by the message loop once the window is complete, not in the
    // middle of its creation.
    if (gArgumentCount > 1)
        PfPostMessage(window, PF_MSG_COMMAND, PfMakeLong(CMD_FILE_EXIT, 0), 0);
    if (gAnalysisDialog.mainWindowMode == 'N')
        PfPostMessage(window, PF_MSG_COMMAND, PfMakeLong(CMD_FILE_OPEN, 0), 0);
    else
        PfShowWindow(window, PF_SHOW_NORMAL);
    SetMainTitle(window, gDataFileSelection.fileTitle);
    // Go stays grey until OpenCommand has a file to offer.
    SetGoEnabled(window, 0);
    return 0;
}

// In mode 'N' this is the first link of a chain: a choice posts the parameter dialog, and
// EditCommand ends the program when that closes. In the other modes it returns to the visible main
// window.
static void OpenCommand(PfWindow window)
{
    ChooseDataFiles(window);
    ShowChosenFile(window);
    int chosen = gDataFileSelection.buffer[0] != '\0';
    if (chosen)
        SetGoEnabled(window, 1);
    if (gAnalysisDialog.mainWindowMode != 'N')
        return;
    if (chosen) {
        PfPostMessage(window, PF_MSG_COMMAND, PfMakeLong(CMD_PARAMS_EDIT, 0), 0);
    } else {
        // Nothing chosen and no window to show: end as closing the parameter
        // dialog would, instead of running on invisibly.
        WriteClosing();
        PfPostQuitMessage(0);
    }
}

static void GoCommand(PfWindow window)
{
    // The chosen names are relative to this folder, so it is made current again before the run. A
    // failure is reported, but the run is still tried.
    if (!PfSetCurrentFolder(gShellSettings.dataDirectory))
        ShowErrorBox("Couln't find the data path");
    // Go is grey while the run lasts and comes back whatever the run returns.
    SetGoEnabled(window, 0);
    if (RunAnalysis(window)) {
        char title[DATA_TITLE_SIZE + RESULT_CLIPBOARD_SIZE];
        // A run that returns nonzero puts its result in the title, as in "QUELDO - a.abf->result";
        // a null result text leaves nothing after the arrow.
        TextFormat(title, sizeof title, "%s->%s", gDataFileSelection.fileTitle,
                   gProgressInfo.resultText ? gProgressInfo.resultText : "");
        SetMainTitle(window, title);
    }
    SetGoEnabled(window, 1);
    RedrawView(window);
}

static void EditCommand(PfWindow window)
{
    // Read once, so that hiding the window and then showing it or quitting follow the same mode
    // even if the setting changes in between.
    char mode = gAnalysisDialog.mainWindowMode;
    if (mode != 'O')
        PfShowWindow(window, PF_SHOW_HIDE);
    RunTabDialog(window, &gAnalysisDialog);
    RedrawView(window);
    if (mode == 'N') {
        // Quitting ends the loop without a close message, so the settings that PF_MSG_CLOSE would
        // save are written here.
        WriteClosing();
        PfPostQuitMessage(0);
    } else {
        PfShowWindow(window, PF_SHOW_NORMAL);
    }
    PfSetFocus(window);
}

static PfResult Command(PfWindow window, PfWParam wParam, PfLParam lParam)
{
    switch (PfLowWord(wParam)) {
    case CMD_FILE_OPEN:
        OpenCommand(window);
        return 0;
    case CMD_FILE_EXIT:
        // Goes through the close message, so leaving by the menu saves the settings just as
        // closing the window does.
        PfSendMessage(window, PF_MSG_CLOSE, 0, 0);
        return 0;
    case CMD_HELP:
        ShowWarning(window, "Help not yet implemented!");
        return 0;
    case CMD_ABOUT:
        RunAboutBox(window);
        return 0;
    case CMD_MENU_GO:
        GoCommand(window);
        return 0;
    case CMD_PARAMS_EDIT:
        EditCommand(window);
        return 0;
    case CMD_PARAMS_READ:
        ReadParameterFile(window, &gAnalysisDialog);
        PfSetFocus(window);
        // The file read may have changed the detection parameters, so the shown sweep is detected
        // again. Saving below changes nothing and needs no redraw.
        RedrawView(window);
        return 0;
    case CMD_VIEW_NEXT_SWEEP:
    case CMD_VIEW_PREVIOUS_SWEEP:
    case CMD_VIEW_NEXT_CHANNEL:
    case CMD_VIEW_PREVIOUS_CHANNEL:
        return ViewCommand(window, PfLowWord(wParam));
    case CMD_PARAMS_SAVE:
        SaveParameterFile(window, &gAnalysisDialog);
        PfSetFocus(window);
        return 0;
    case CMD_PREFERENCES:
        EditPreferences(window, &gAnalysisDialog, gShellSettings.dataDirectory,
                        gShellSettings.settingsPath);
        PfSetFocus(window);
        return 0;
    default:
        return PfDefWindowProc(window, PF_MSG_COMMAND, wParam, lParam);
    }
}

PfResult MainWindowProc(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam)
{
    switch (message) {
    case PF_MSG_CREATE:
        return StartUp(window, (void *)lParam);
    case PF_MSG_COMMAND:
        return Command(window, wParam, lParam);
    case PF_MSG_PAINT:
        PaintView(window);
        return 0;
    case PF_MSG_CLOSE:
        // Saved before the window is destroyed, because destroying it leads to the quit message.
        WriteClosing();
        PfDestroyWindow(window);
        return 0;
    case PF_MSG_DESTROY:
        PfCanvasRelease(gViewCanvas);
        // Cleared after the release so that PaintView would make a new canvas and not draw on a
        // released one.
        gViewCanvas = nullptr;
        SweepViewFree(&gSweepView);
        PfMessageBox(window, "endining", "endingnow", PF_BOX_OK);
        PfPostQuitMessage(0);
        if (gMainWindow == window)
            gMainWindow = nullptr;
        return 0;
    case PF_MSG_QUERYENDSESSION:
        return 1;
    default:
        return PfDefWindowProc(window, message, wParam, lParam);
    }
}

// ---- entry --------------------------------------------------------------------

PfWindow CreateMainWindow(void *instance, int argc, char **argv)
{
    // The class is registered once for the process. A failed attempt leaves this at 0, so a later
    // call tries again.
    static int registered = 0;
    if (!registered && !PfRegisterClass(CLASS_NAME, MainWindowProc, PROGRAM_ICON)) {
        PfMessageBox(nullptr, "This program cannot register its main window.", "QUELDO",
                     PF_ICON_ERROR | PF_BOX_OK);
        return nullptr;
    }
    registered = 1;
    // Before the main window: the files of the command line are analysed while
    // it is made, and their f/I graphs are shown like those of any analysis.
    PlotRegisterClass(instance, "gicon");
    // Must be set before PfCreateWindow, which runs StartUp, and StartUp reads them.
    gArgumentCount = argc;
    gArguments = argv;
    PfWindow window = PfCreateWindow(CLASS_NAME, "", PF_WS_OVERLAPPEDWINDOW, 0, PF_DEFAULT_POS, PF_DEFAULT_POS,
                                     500, 250, nullptr, 0, instance);
    if (!window)
        return nullptr;
    PfUpdateWindow(window);
    PfSetAccelerators(window, MAIN_ACCELERATORS, MAIN_ACCELERATOR_COUNT);
    return window;
}

int WinMain(void *instance, void *, int argc, char **argv, int)
{
    if (!CreateMainWindow(instance, argc, argv))
        return 0;
    return PfRunMessageLoop();
}

// An unset or empty QUELDO_SCRIPT selects the ordinary desktop services. Otherwise the log is set
// before the script is loaded. Returns 0 if either of them fails, so an unwritable log also ends
// DesktopMain with status 2.
static int UseScriptFromEnvironment()
{
    const char *script = getenv("QUELDO_SCRIPT");
    if (!script || !script[0]) {
        PfSetUi(PfDesktopUi());
        return 1;
    }
    PfSetUi(PfDesktopScriptedUi());
    const char *log = getenv("QUELDO_SCRIPT_LOG");
    if (log && log[0] && !PfScriptedSetLogFile(log)) {
        fprintf(stderr, "queldo: cannot write the script log %s\n", log);
        return 0;
    }
    if (!PfScriptedLoad(script)) {
        fprintf(stderr, "queldo: cannot read the script %s\n", script);
        return 0;
    }
    return 1;
}

int DesktopMain(int argc, char **argv)
{
    // Takes the address of argc, so WinMain gets the count as the window system leaves it.
    if (!PfWinStart(&argc, argv)) {
        fputs("queldo: no display to show the program on; analyse files with --batch (see --help)\n", stderr);
        return 1;
    }
    if (!UseScriptFromEnvironment()) {
        PfWinStop();
        return 2;
    }
    // The outputs of a file wait under temporary names while its graph is shown.
    PfRemoveStagedFilesAtStops();
    int result = WinMain(nullptr, nullptr, argc, argv, PF_SHOW_NORMAL);
    // The log and the user services are reset while the window system still runs; it is stopped
    // last because it was started first.
    PfScriptedSetLogFile(nullptr);
    PfSetUi(nullptr);
    PfWinStop();
    return result;
}
