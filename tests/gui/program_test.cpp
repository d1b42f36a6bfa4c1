// The real program, started as a process: offscreen in scripted mode, and
// without any display.
#include "gui_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

// Starts the built program through the shell and judges it from outside, by its exit code, its
// output streams and the files it leaves. A test puts a script or a recording into its own folder
// and calls RunProgram, which blocks until the program ends; only then are the log, the settings
// file and the results read. The folder serves as working, home and configuration root, so the
// tests share no settings.
const std::string PROGRAM = QUELDO_BINARY_DIR "/shell/queldo";

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sanitizers' settings reach the program too (suppressions, exit codes).
std::string SanitizerSettings()
{
    std::string settings;
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char *value = getenv(name);
        if (value && *value)
            settings += std::string(name) + "='" + value + "' ";
    }
    return settings;
}

// Runs the program in folder with a clean environment plus extra, its output
// in folder/out and folder/err. The timeout only guards against a hang.
int RunProgram(const std::string &folder, const std::string &extra, const std::string &arguments)
{
    // env -i drops the caller's variables, DISPLAY among them, so the program sees just what is
    // listed here. The paths stand in single quotes: a folder name may hold spaces, but no single
    // quote.
    std::string command = "cd '" + folder + "' && env -i " + SanitizerSettings() + "PATH=/usr/bin:/bin HOME='" + folder +
                          "' XDG_CONFIG_HOME='" + folder + "/cfg' XDG_RUNTIME_DIR='" + folder + "' " + extra +
                          " timeout 300 '" + PROGRAM + "' " + arguments + " > out 2> err";
    int status = system(command.c_str());
    // A shell ended by a signal has no exit code and gives -1. When the time runs out, timeout
    // itself exits with 124, so a hang fails the comparison too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Scripted(const std::string &folder, const char *script)
{
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before the program starts.
    std::ofstream(folder + "/script") << script;
    return "QT_QPA_PLATFORM=offscreen QUELDO_SCRIPT='" + folder + "/script' QUELDO_SCRIPT_LOG='" + folder + "/log'";
}

void CopyRecording(const std::string &to)
{
    std::ofstream(to, std::ios::binary) << ReadFile(QUELDO_TESTDATA_DIR "/abf/episodic_2ch_steps.abf");
}

TEST(Program, CommandLineFilesAreAnalysedAndTheProgramClosesItself)
{
    std::string folder = GuiTempFolder("command-line");
    CopyRecording(folder + "/y.abf");
    EXPECT_EQ(RunProgram(folder, Scripted(folder, ""), "x.txt y.abf"), 0) << ReadFile(folder + "/err");
    std::string log = ReadFile(folder + "/log");
    EXPECT_EQ(CountLogLines(log.c_str(), "box|This is not an ABF File!!|x.txt|0"), 1) << log;
    EXPECT_EQ(CountLogLines(log.c_str(), "progress-open|"), 1);
    EXPECT_EQ(CountLogLines(log.c_str(), "clip|Ouput File: y.prn"), 1);
    // The match has to be at the start of a line, or the "progress-open|" line counted above would
    // count here as well.
    EXPECT_EQ(CountLogLines(log.c_str(), "open|"), 0);   // no file dialog, whatever the mode
    EXPECT_EQ(CountLogLines(log.c_str(), "box|"), 2);    // the wrong name, and the goodbye
    // The comparison runs from the last box to the end of the log, so nothing may follow the
    // goodbye.
    EXPECT_EQ(log.substr(log.rfind("box|")), "box|endingnow|endining|0\n");
    std::string ini = ReadFile(folder + "/cfg/QUELDO.ini");
    EXPECT_NE(ini.find("Data Directory="), std::string::npos);
    EXPECT_NE(ini.find("[Parameters]"), std::string::npos);
    EXPECT_FALSE(ReadFile(folder + "/yV.prn").empty());
}

TEST(Program, ACancelledFirstChoiceInModeNEndsTheProgram)
{
    std::string folder = GuiTempFolder("mode-n-cancel");
    // The one script line answers the file dialog without naming a file, which counts as a cancel.
    EXPECT_EQ(RunProgram(folder, Scripted(folder, "open\n"), ""), 0) << ReadFile(folder + "/err");
    std::string log = ReadFile(folder + "/log");
    EXPECT_EQ(log, "open|" + folder + "\n");   // the home folder: the default data folder does not exist
    EXPECT_NE(ReadFile(folder + "/cfg/QUELDO.ini").find("MainWindow=N"), std::string::npos);
}

TEST(Program, AScriptThatCannotBeReadStopsTheStart)
{
    std::string folder = GuiTempFolder("bad-script");
    EXPECT_EQ(RunProgram(folder, Scripted(folder, "press any key\n"), ""), 2);
    EXPECT_NE(ReadFile(folder + "/err").find("cannot read the script"), std::string::npos);
}

TEST(Program, WithoutADisplayTheDesktopSaysSoAndBatchModeStillWorks)
{
    std::string folder = GuiTempFolder("no-display");
    CopyRecording(folder + "/y.abf");
    // With no QT_QPA_PLATFORM given, the desktop needs a real display and ends with 1; a bad
    // script gives 2.
    EXPECT_EQ(RunProgram(folder, "", ""), 1);
    EXPECT_NE(ReadFile(folder + "/err").find("--batch"), std::string::npos);
    EXPECT_EQ(RunProgram(folder, "", "--batch --quiet y.abf"), 0) << ReadFile(folder + "/err");
    EXPECT_EQ(ReadFile(folder + "/out"), "Ouput File: y.prn\n");
}

} // namespace
