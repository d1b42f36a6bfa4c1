// The main window driven through its own commands, offscreen, with every
// box and file dialog answered by the script.
#include "dialog_driver.h"
#include "gui_support.h"

#include "analysis/progress.h"
#include "analysis/run.h"
#include "resources/resources.h"
#include "shell/mainwin.h"
#include "shell/settings.h"
#include "shell/sweepview.h"
#include "platform/file.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file that is missing or cannot be opened reads as "", so tests use an empty result to show
// that nothing was written.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void CopyRecording(const std::string &to)
{
    std::ofstream(to, std::ios::binary) << ReadFile(QUELDO_TESTDATA_DIR "/abf/episodic_2ch_steps.abf");
}

std::string Title(PfWindow w)
{
    char text[512];
    PfGetWindowText(w, text, sizeof text);
    return text;
}

// The quit code the program posted, or 99 when it posted none (found
// without waiting: a quit of our own follows the program's).
int QuitCode()
{
    PfProcessPending();
    // A quit of the program's is queued ahead of this one and ends the first loop. The 99 is then
    // still waiting, and the second loop takes it so that it cannot end a later loop. If the first
    // loop already returned 99, nothing is left to take.
    PfPostQuitMessage(99);
    int code = PfRunMessageLoop();
    if (code != 99)
        PfRunMessageLoop();
    return code;
}

// Gives each test its own home, settings and data folders, and swaps the desktop's boxes and file
// dialogs for scripted ones. A test lays out its files, queues file choices, calls Start, sends
// commands and then reads the titles, globals, log and output files. The window, the user
// interface services and the working directory are put back in TearDown.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = GuiTempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        data_ = folder_ + "/data";
        ASSERT_EQ(system(("mkdir -p '" + data_ + "' '" + folder_ + "/cfg'").c_str()), 0);
        setenv("HOME", folder_.c_str(), 1);
        // Both variables point into the scratch folder before any window exists, so the program
        // finds the QUELDO.ini that Start writes and leaves the user's own settings alone.
        setenv("XDG_CONFIG_HOME", (folder_ + "/cfg").c_str(), 1);
        settings_ = folder_ + "/cfg/QUELDO.ini";
        // Kept because a test may end in another directory; TearDown goes back here.
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        previous_ = PfSetUi(PfDesktopScriptedUi());
        PfScriptedReset();
        // The selection is a global that outlives the window, so one test's choice would otherwise
        // reach the next.
        memset(&gDataFileSelection, 0, sizeof gDataFileSelection);
    }
    void TearDown() override
    {
        // Tests that close the window themselves leave an old handle here, hence the check.
        if (PfIsWindow(window_))
            PfDestroyWindow(window_);
        // Takes a quit that is still queued, so that the next test's message loop does not end on
        // it.
        QuitCode();
        PfSetUi(previous_);
        if (chdir(cwd_) != 0)
            ADD_FAILURE() << "cannot return to " << cwd_;
    }
    // Writes the settings first, since the mode letter reaches the program only through the file
    // it reads while the window is created. Without argv the program sees just its own name; with
    // data files in argv the run takes place inside this call.
    void Start(char mode, int argc = 1, char **argv = nullptr)
    {
        std::ofstream(settings_) << "[General]\r\nMainWindow=" << mode << "\r\nData Directory=" << data_ << "\r\n";
        static char name[] = "queldo";
        static char *noArguments[] = {name, nullptr};
        window_ = CreateMainWindow(nullptr, argc, argv ? argv : noArguments);
        ASSERT_NE(window_, nullptr);
    }
    // Answers one later file dialog. A dialog that finds nothing queued counts as cancelled.
    void QueueFile(const std::string &path)
    {
        const char *p = path.c_str();
        PfScriptedQueueFiles(&p, 1);
    }
    // 0 when Go can be picked, PF_MENU_GRAYED when it cannot.
    int GoState() { return PfGetMenuItemState(PfGetMenu(window_), CMD_MENU_GO); }
    // Sent rather than posted, so a whole run or a modal dialog is over when this returns. It goes
    // straight to the window and does not ask whether the menu item is grayed.
    void Command(int id) { PfSendMessage(window_, PF_MSG_COMMAND, PfMakeLong(id, 0), 0); }

    std::string folder_, data_, settings_;
    char cwd_[4096];
    PfWindow window_ = nullptr;
    const PfUiServices *previous_ = nullptr;
};

// The literal numbers pin the command ids themselves, so an item that gets another id fails here
// even if its text is unchanged.
TEST_F(MainWindow, TheMenuHasEveryItemWithItsTextAndCommand)
{
    Start('O');
    struct Row {
        int id;
        const char *text;
    } rows[] = {
        {40002, "&Open...\tCtrl+O"}, {40006, "E&xit"},       {40025, "&Edit \tAlt+E"},
        {40026, "&Read\tAlt+R"},     {40027, "&Save\tAlt+S"}, {40028, "&Preferences\tAlt+P"},
        {40021, "&Go"},              {40017, "&Help"},        {40018, "&About Queldo..."},
        {CMD_VIEW_NEXT_SWEEP, "&Next sweep\tPgDn"},      {CMD_VIEW_PREVIOUS_SWEEP, "&Previous sweep\tPgUp"},
        {CMD_VIEW_NEXT_CHANNEL, "Next &channel\tCtrl+PgDn"},
        {CMD_VIEW_PREVIOUS_CHANNEL, "Previous c&hannel\tCtrl+PgUp"},
    };
    for (const Row &row : rows) {
        // Cleared for each row, so a missing item compares as empty and not as the text of the row
        // before.
        char text[64] = "";
        EXPECT_EQ(PfGetMenuItemText(PfGetMenu(window_), row.id, text, sizeof text), 1) << row.id;
        EXPECT_STREQ(text, row.text) << row.id;
    }
}

TEST_F(MainWindow, InModeOTheTitleAndGoFollowTheChoiceAndTheRun)
{
    Start('O');
    EXPECT_EQ(PfIsWindowVisible(window_), 1);
    EXPECT_EQ(Title(window_), "QUELDO - (untitled)");
    EXPECT_EQ(GoState(), PF_MENU_GRAYED);
    PfRect outer;
    PfGetWindowRect(window_, &outer);
    EXPECT_EQ(outer.right - outer.left, 500);

    CopyRecording(data_ + "/a.abf");
    QueueFile(data_ + "/a.abf");
    Command(CMD_FILE_OPEN);
    EXPECT_EQ(Title(window_), "QUELDO - a.abf");
    EXPECT_EQ(GoState(), 0);
    EXPECT_NE(gDataFileSelection.singleFile, 0);
    EXPECT_STREQ(gShellSettings.dataDirectory, data_.c_str());

    Command(CMD_MENU_GO);
    EXPECT_EQ(Title(window_), "QUELDO - a.abf->Ouput File: a.prn");
    EXPECT_EQ(GoState(), 0);
    EXPECT_STREQ(PfScriptedClipboard(), "Ouput File: a.prn");
    char clipboard[256];
    PfGetClipboardText(clipboard, sizeof clipboard);
    EXPECT_STREQ(clipboard, "Ouput File: a.prn");
    EXPECT_EQ(CountLogLines(PfScriptedLog(), "progress-open|Detecting Spikes"), 1);
    // A settings file without "StatusBoxOn" turns the status box on.
    EXPECT_EQ(CountLogLines(PfScriptedLog(), "box|"), 1);
    // Together with the count above this says that the run showed one box in all, and that it was
    // this one.
    EXPECT_EQ(CountLogLines(PfScriptedLog(), "box|Spike Detector|Ouput File: a.prn|0"), 1);
    EXPECT_FALSE(PfIsWindow(gProgressInfo.window));
    // The title and the clipboard name a.prn, while the output looked for on disk is aV.prn.
    EXPECT_FALSE(ReadFile(data_ + "/aV.prn").empty());
}

TEST_F(MainWindow, TheChosenFilesSweepsAreShownAndFollowTheKeysAndTheParameters)
{
    Start('O');
    CopyRecording(data_ + "/a.abf");
    QueueFile(data_ + "/a.abf");
    Command(CMD_FILE_OPEN);
    EXPECT_STREQ(gSweepView.dataFile, "a.abf");
    // The checks further down read the picture's channels and rows, so an unreadable file has to
    // end the test here.
    ASSERT_EQ(gSweepView.readable, 1);
    EXPECT_EQ(gSweepView.sweepCount, 10);
    EXPECT_EQ(gSweepView.channelCount, 2);
    // The keys and the menu move through the sweeps and channels, never past them.
    struct Step {
        // The sweep and channel expected after the key; sweeps count from 1, channels from 0. From
        // sweep 1 three forward keys reach 4 and three backward keys return to 1, where another
        // Page Up stays. With two channels, the second Ctrl+Page Down stays at channel 1.
        int key, modifiers, sweep, channel;
    } steps[] = {
        {PF_KEY_PAGE_DOWN, 0, 2, 0}, {PF_KEY_RIGHT, 0, 3, 0},  {PF_KEY_DOWN, 0, 4, 0},
        {PF_KEY_UP, 0, 3, 0},        {PF_KEY_LEFT, 0, 2, 0},   {PF_KEY_PAGE_UP, 0, 1, 0},
        {PF_KEY_PAGE_UP, 0, 1, 0},   {PF_KEY_PAGE_DOWN, PF_ACCEL_CONTROL, 1, 1},
        {PF_KEY_PAGE_DOWN, PF_ACCEL_CONTROL, 1, 1}, {PF_KEY_PAGE_UP, PF_ACCEL_CONTROL, 1, 0},
    };
    for (const Step &step : steps) {
        PfSimulateKey(window_, step.key, step.modifiers);
        EXPECT_EQ(gSweepView.sweep, step.sweep) << step.key;
        EXPECT_EQ(gSweepView.channelIndex, step.channel) << step.key;
    }
    // Nine steps lead from sweep 1 to sweep 10, the last.
    for (int i = 0; i < 9; ++i)
        Command(CMD_VIEW_NEXT_SWEEP);
    EXPECT_EQ(gSweepView.sweep, 10);
    // The last sweep fires 16 spikes, of which the defaults count none; a
    // run with other parameters redraws the view with them at once.
    EXPECT_EQ(ReviewCounted(&gSweepView.picture), 0);
    EXPECT_GT(ReviewRejected(&gSweepView.picture, REVIEW_TOO_LONG), 0);
    // The parameters are global and shared with later tests. Up to the line that restores them the
    // checks are EXPECT, since a failing ASSERT would return early and leave the changed values
    // behind.
    SpikeParams kept = gSpikeParams;
    gSpikeParams.thresholdMv = 0;
    gSpikeParams.hysteresisMv = -2;
    gSpikeParams.maxSpikeDurationMs = 5;
    gSpikeParams.stimulusEpoch = 'B';
    Command(CMD_MENU_GO);
    EXPECT_EQ(ReviewCounted(&gSweepView.picture), 16);
    EXPECT_FLOAT_EQ(gSweepView.picture.channels[0].rows[0].stimulusLevel, 420.0f);
    // What the window shows: the threshold at 0 mV, a dot per counted spike
    // and the legend's.
    PfCanvas recording = PfCanvasCreateRecording(gSweepView.width, gSweepView.height);
    SweepViewDraw(&gSweepView, recording);
    // The log is copied into a string before the canvas is released, so the checks below do not
    // depend on the canvas.
    std::string drawn = PfRecordingLog(recording);
    PfCanvasRelease(recording);
    EXPECT_EQ(CountLogLines(drawn.c_str(), "ellipse "), 16 + 1);
    EXPECT_NE(drawn.find("|threshold 0 mV|"), std::string::npos);
    EXPECT_NE(drawn.find("|a.abf   sweep 10 of 10   channel 1 of 2|"), std::string::npos);
    gSpikeParams = kept;
}

TEST_F(MainWindow, SeveralFilesMakeTheirFolderTheDataDirectory)
{
    Start('O');
    std::string names[] = {data_ + "/a.abf", data_ + "/b.abf", data_ + "/c.abf"};
    const char *paths[] = {names[0].c_str(), names[1].c_str(), names[2].c_str()};
    // All three paths answer a single dialog. The second Open below therefore finds the queue
    // empty and is a cancelled choice.
    PfScriptedQueueFiles(paths, 3);
    Command(CMD_FILE_OPEN);
    EXPECT_EQ(gDataFileSelection.singleFile, 0);
    EXPECT_STREQ(gShellSettings.dataDirectory, data_.c_str());
    // The buffer begins with the folder, and the first file name starts one character past the
    // folder's length: for a folder of 20 characters, at index 21.
    EXPECT_STREQ(gDataFileSelection.buffer + data_.size() + 1, "a.abf");
    EXPECT_EQ(GoState(), 0);
    // A cancelled choice empties the selection again; Go stays as it was.
    Command(CMD_FILE_OPEN);
    EXPECT_EQ(gDataFileSelection.buffer[0], '\0');
}

TEST_F(MainWindow, AcceleratorsSendTheirCommands)
{
    Start('O');
    // These strings need names of their own, because the rows below keep only their c_str
    // pointers, which must stay valid through the loop.
    std::string open = "open|" + data_;
    std::string read = "open|" + std::string(gAnalysisDialog.parameterDirectory);
    std::string save = "save|" + std::string(gAnalysisDialog.parameterDirectory);
    struct Row {
        int key, modifiers;
        const char *logLine;
    } rows[] = {
        {PF_KEY_F1, 0, "box|QUELDO|Help not yet implemented!|48"},
        {'R', PF_ACCEL_ALT, read.c_str()},
        {PF_KEY_F8, 0, read.c_str()},
        {'S', PF_ACCEL_ALT, save.c_str()},
        {PF_KEY_F9, 0, save.c_str()},
        {'O', PF_ACCEL_CONTROL, open.c_str()},
    };
    // Go is grayed until a file is chosen: its key F10 does nothing.
    PfSimulateKey(window_, PF_KEY_F10, 0);
    EXPECT_NE(GoState(), 0) << "F10 ran the grayed Go, which enabled it";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.logLine);
        // The log starts empty for every row, so the one line counted comes from this key and not
        // from an earlier one.
        PfScriptedReset();
        PfSimulateKey(window_, row.key, row.modifiers);
        EXPECT_EQ(CountLogLines(PfScriptedLog(), row.logLine), 1) << PfScriptedLog();
    }
    // Alt+E and Alt+P open the parameter and the preferences dialogs.
    using namespace dialog_driver;
    const struct {
        int key;
        const char *title;
    } dialogs[] = {{'E', "Spike Detector"}, {'P', "Spike Detector Preferences"}};
    for (const auto &d : dialogs) {
        SCOPED_TRACE(d.title);
        // The dialog is found by its title. The open test always answers no, which turns off the
        // driver's complaint about a dialog left open; the driver still sends its own cancel after
        // the steps.
        RunWith([&] { PfSimulateKey(window_, d.key, PF_ACCEL_ALT); },
                [&] { return PfFindWindow(d.title); }, [] { return false; },
                [](PfWindow dialog) { dialog_driver::Command(dialog, CMD_CANCEL); });
    }
}

TEST_F(MainWindow, GoInAMissingDataDirectorySaysSoAndRunsOn)
{
    Start('O');
    // Changed after Start, which had loaded the existing data folder from the settings; the folder
    // named here is never created.
    TextCopy(gShellSettings.dataDirectory, (folder_ + "/gone").c_str());
    // Go is still grayed, as no file was chosen, but the message reaches the window all the same.
    // The key F10 would have been stopped.
    Command(CMD_MENU_GO);
    EXPECT_EQ(CountLogLines(PfScriptedLog(), "box|Exiting on error|Couln't find the data path|0"), 1);
    EXPECT_EQ(GoState(), 0);
}

TEST_F(MainWindow, ModeNNeverShowsTheWindowAndACancelledChoiceEndsTheProgram)
{
    // No file is queued, so the choice that this mode asks for by itself is cancelled.
    Start('N');
    EXPECT_EQ(PfIsWindowVisible(window_), 0);
    // This also delivers pending messages, so the log is checked only afterwards.
    EXPECT_EQ(QuitCode(), 0);
    EXPECT_EQ(PfIsWindowVisible(window_), 0);
    EXPECT_EQ(CountLogLines(PfScriptedLog(), "open|"), 1);
    EXPECT_EQ(CountLogLines(PfScriptedLog(), "box|endingnow"), 0);
    EXPECT_NE(ReadFile(settings_).find("Data Directory=" + data_), std::string::npos);
}

// The data files of a run, chosen in the file dialog or named on the command
// line, are files no output may replace: a's output aV.prn is a link to b.abf.
TEST_F(MainWindow, NoOutputReplacesADataFileOfTheRun)
{
    CopyRecording(data_ + "/a.abf");
    CopyRecording(data_ + "/b.abf");
    // The link's target is relative and is resolved inside the data folder. Opening aV.prn for
    // writing in the usual way would follow it and overwrite b.abf.
    ASSERT_EQ(symlink("b.abf", (data_ + "/aV.prn").c_str()), 0);
    std::string a = data_ + "/a.abf", b = data_ + "/b.abf";
    char name[] = "queldo";
    char *argv[] = {name, a.data(), b.data(), nullptr};
    for (bool commandLine : {false, true}) {
        SCOPED_TRACE(commandLine ? "command line" : "file dialog");
        // Both ways of naming the files must protect them. The command line pass needs no Go,
        // because Start already performs the run.
        PfScriptedReset();
        if (commandLine) {
            Start('O', 3, argv);
        } else {
            Start('O');
            const char *paths[] = {a.c_str(), b.c_str()};
            PfScriptedQueueFiles(paths, 2);
            Command(CMD_FILE_OPEN);
            Command(CMD_MENU_GO);
        }
        std::string log = PfScriptedLog();
        // The message repeats the name as the run built it: with the folder for a file from the
        // command line, bare for one from the dialog.
        std::string output = commandLine ? data_ + "/aV.prn" : "aV.prn";
        EXPECT_EQ(CountLogLines(log.c_str(), ("box|Error|Error! Could not open the file " + output +
                                      ": it is a file this run reads|")
                                         .c_str()),
                  1)
            << log;
        EXPECT_EQ(CountLogLines(log.c_str(), "box|Error|Error in Countspike|"), 1) << log;
        // The refusal concerns only a's output; b is still analysed and gets its own.
        EXPECT_FALSE(ReadFile(data_ + "/bV.prn").empty());
        // Both files are copies of the same recording, so equal contents show that neither was
        // changed.
        EXPECT_EQ(ReadFile(b), ReadFile(a));
        char target[64] = "";
        // readlink adds no terminating zero. The zeroed array and the size less one keep the text
        // terminated.
        EXPECT_GT(readlink((data_ + "/aV.prn").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "b.abf");
        // Removed so that the second pass has to produce this file itself.
        std::remove((data_ + "/bV.prn").c_str());
        PfDestroyWindow(window_);
        QuitCode();
    }
}

// A program killed in the middle of committing outputs beside a data file
// leaves an intent and temporary files; the next desktop run settles them
// before it writes, so that no later run settles them over its outputs.
TEST_F(MainWindow, ARunSettlesTheCommitAnEndedProgramLeftBesideItsDataFiles)
{
    CopyRecording(data_ + "/a.abf");
    // The commit has to die halfway, so it runs in a child process. The child leaves only by the
    // kill or by _exit, which skips the exit handlers and buffered output inherited from the test
    // program.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PfReplacement staged[2];
        PfReplacement *files[] = {&staged[0], &staged[1]};
        for (int i = 0; i < 2; ++i) {
            std::string name = data_ + (i == 0 ? "/aV.prn" : "/aX.prn");
            // Exit code 2 means that staging failed, and 3 below that the fault never struck.
            // Either one fails the parent's check for a SIGKILL.
            if (!PfReplaceBegin(files[i], name.c_str(), PF_REPLACE_NAME, nullptr) ||
                !PfWrite(files[i]->handle, "stale", 5, nullptr))
                _exit(2);
        }
        // The third rename would be that of aX.prn, so the process ends with the intent on disk,
        // aV.prn already holding "stale" and aX.prn still a temporary file.
        PfFaultInstall(PF_FAULT_RENAME, 3, PF_FAULT_END_PROCESS);   // after the intent's and aV's
        int placed = 0;
        PfReplaceGroup(files, 2, &placed, nullptr);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Lists the names in the data folder that contain .commit or .tmp, each followed by a space;
    // "" means that everything was settled.
    auto leftovers = [&] {
        std::string found;
        for (const auto &entry : std::filesystem::directory_iterator(data_)) {
            std::string name = entry.path().filename().string();
            if (name.find(".commit") != std::string::npos || name.find(".tmp") != std::string::npos)
                found += name + " ";
        }
        return found;
    };
    // Checks the setup: with nothing left behind, the later test for an empty list would pass
    // without proving anything.
    ASSERT_NE(leftovers(), "");

    std::string a = data_ + "/a.abf";
    char name[] = "queldo";
    char *argv[] = {name, a.data(), nullptr};
    Start('O', 2, argv);
    EXPECT_EQ(leftovers(), "");
    // The file holds this run's output, not what the killed commit had placed there.
    EXPECT_NE(ReadFile(data_ + "/aV.prn"), "stale");
    PfDestroyWindow(window_);
    QuitCode();
}

TEST_F(MainWindow, ModeNGoesFromTheChoiceToTheParameterDialogAndEnds)
{
    using namespace dialog_driver;
    CopyRecording(data_ + "/a.abf");
    QueueFile(data_ + "/a.abf");
    int quit = -1;
    // The driver's timer is set before Start, and the opening step covers both Start and the
    // message loop, so the steps run whichever of the two opens the dialog.
    RunWith(
        [&] {
            Start('N');
            quit = QuitCode();
        },
        [] { return gAnalysisDialog.dialogWindow; }, [] { return gAnalysisDialog.font != nullptr; },
        [&](PfWindow dialog) {
            EXPECT_EQ(PfIsWindowVisible(window_), 0);
            // Qualified because the fixture's own Command, which sends to the main window, would
            // be found first.
            dialog_driver::Command(dialog, CMD_GO);
            dialog_driver::Command(dialog, CMD_EXIT);
        });
    EXPECT_EQ(quit, 0);
    EXPECT_EQ(PfIsWindowVisible(window_), 0);
    EXPECT_STREQ(PfScriptedClipboard(), "Ouput File: a.prn");
    EXPECT_EQ(CountLogLines(PfScriptedLog(), "box|endingnow"), 0);
    std::string ini = ReadFile(settings_);
    EXPECT_NE(ini.find("Data Directory=" + data_), std::string::npos);
    // Start writes only a [General] section, so this one must come from the program's own saving.
    EXPECT_NE(ini.find("[Parameters]"), std::string::npos);
}

TEST_F(MainWindow, ModeHHidesTheWindowOnlyWhileEditing)
{
    using namespace dialog_driver;
    Start('H');
    EXPECT_EQ(PfIsWindowVisible(window_), 1);
    RunWith([&] { Command(CMD_PARAMS_EDIT); }, [] { return gAnalysisDialog.dialogWindow; },
            [] { return gAnalysisDialog.font != nullptr; }, [&](PfWindow dialog) {
                // Checked from inside the dialog's loop, the only time at which this mode hides
                // the window.
                EXPECT_EQ(PfIsWindowVisible(window_), 0);
                dialog_driver::Command(dialog, CMD_CANCEL);
            });
    EXPECT_EQ(PfIsWindowVisible(window_), 1);
    // 99 is the test's own quit: cancelling the dialog ended the editing but not the program.
    EXPECT_EQ(QuitCode(), 99);
}

TEST_F(MainWindow, ClosingSavesTheSettingsThenSaysGoodbyeAndQuits)
{
    Start('O');
    // Takes away the file that Start wrote, which already holds the line searched for below;
    // finding it again proves that closing saved it.
    std::remove(settings_.c_str());
    Command(CMD_FILE_EXIT);
    EXPECT_FALSE(PfIsWindow(window_));
    EXPECT_NE(ReadFile(settings_).find("Data Directory=" + data_), std::string::npos);
    std::string log = PfScriptedLog();
    // Compares the end of the log, so the farewell must be the last thing shown, not merely be
    // there somewhere.
    EXPECT_EQ(log.substr(log.size() - strlen("box|endingnow|endining|0\n")), "box|endingnow|endining|0\n");
    EXPECT_EQ(QuitCode(), 0);
    EXPECT_EQ(PfSendMessage(window_, PF_MSG_QUERYENDSESSION, 0, 0), 0);   // gone: nobody answers
}

TEST_F(MainWindow, TheSessionMayEndWithoutSaving)
{
    Start('O');
    std::remove(settings_.c_str());
    // 1 lets the session end. The window only answers here and is still open afterwards, for
    // TearDown to destroy.
    EXPECT_EQ(PfSendMessage(window_, PF_MSG_QUERYENDSESSION, 0, 0), 1);
    // The file was removed above and a missing file reads as empty, so this shows that the
    // question saved nothing.
    EXPECT_TRUE(ReadFile(settings_).empty());
}

// Looks at the About box from inside its own loop, then presses OK.
std::string gNotice;
PfResult AboutWatcher(PfWindow, unsigned message, PfWParam, PfLParam)
{
    if (message == PF_MSG_USER) {
        PfWindow about = PfFindWindow("About Queldo");
        char text[256] = "";
        PfGetWindowText(PfGetDlgItem(about, ABOUT_ID_NOTICE), text, sizeof text);
        gNotice = text;
        // Pressing Return on OK closes the box. Until that happens the CMD_ABOUT command does not
        // return to the test.
        PfSimulateKey(PfGetDlgItem(about, PF_ID_OK), PF_KEY_RETURN, 0);
    }
    return 0;
}

TEST_F(MainWindow, TheAboutBoxNamesTheBuildDate)
{
    Start('O');
    // Static, so that the class is registered once per process even when gtest repeats the test.
    static int registered = PfRegisterClass("AboutWatcher", AboutWatcher, nullptr);
    (void)registered;
    PfWindow watcher = PfCreateWindow("AboutWatcher", "", 0, 0, 0, 0, 10, 10, nullptr, 0, nullptr);
    // Posted before the command, because the command blocks while the box is open. The message
    // waits in the queue until the box's own loop delivers it to the watcher.
    PfPostMessage(watcher, PF_MSG_USER, 0, 0);
    gNotice.clear();
    Command(CMD_ABOUT);
    // The day takes two places and is padded with a space, as in the compiler's __DATE__: "Mar  7
    // 2031" matches as well as "Mar 17 2031".
    EXPECT_TRUE(std::regex_match(gNotice, std::regex("Version .*, built [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}\\.")))
        << gNotice;
    EXPECT_EQ(PfFindWindow("About Queldo"), nullptr);
    // The box disables its owner while it is open; the window must accept input again afterwards.
    EXPECT_EQ(PfIsWindowEnabled(window_), 1);
    PfDestroyWindow(watcher);
}

} // namespace

// Works on a view of its own, without the main window or the fixture, and passes its own
// parameters instead of the global ones.
TEST(SweepView, TheRmsMethodRedetectsWithoutWritingItsNoiseLine)
{
    SpikeParams params;
    SpikeParamsSetDefaults(&params);
    params.detectionMethod = 'R';
    SweepView view = {};
    SweepViewChoose(&view, QUELDO_TESTDATA_DIR "/abf/episodic_2ch_steps.abf");
    // Captures what the detection prints while the view is refreshed. Repeating the refresh also
    // covers redraws in which nothing has changed.
    testing::internal::CaptureStdout();
    for (int redraw = 0; redraw < 3; ++redraw)
        SweepViewRefresh(&view, &params, 800, 600);
    // Fetching the text ends the capture, so it comes before the ASSERT below, which may leave the
    // test early.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(view.readable, 1);
    EXPECT_GT(view.picture.channels[0].slopeCriterion, 0) << "the noise level is still measured";
    SweepViewFree(&view);
}
