// The run driver: what "Go" starts. It walks the chosen data files in order,
// analyses each with Countspike under one parameter record, and reports each
// file's outcome to the user (an error box, or the result text on the
// clipboard and, when asked for, in a box).
#pragma once

#include "analysis/events.h"
#include "analysis/params.h"
#include "analysis/progress.h"
#include "platform/ui.h"

struct OutputsMemory;

constexpr int DATA_SELECTION_SIZE = 2048;
constexpr int DATA_TITLE_SIZE = 260;
// The clipboard block of one result text: 4095 characters and the terminator.
constexpr int RESULT_CLIPBOARD_SIZE = 4096;

// The data-file selection left by the open-file dialog. With one file chosen,
// singleFile is non-zero and fileTitle holds its name. With several, singleFile
// is 0 and buffer holds the folder, a NUL, each name followed by a NUL, and one
// more NUL at the end.
struct DataFileSelection {
    char buffer[DATA_SELECTION_SIZE];
    char fileTitle[DATA_TITLE_SIZE];
    int singleFile;
};

// The program-wide selection, filled by the shell's file choice and read by
// RunAnalysis.
extern DataFileSelection gDataFileSelection;

// How a run reports: the owner of its boxes, whether a successful file's result
// text is shown in a box, where the parameters come from and the outputs go.
struct RunSettings {
    PfWindow owner;
    int statusBoxOn;
    const SpikeParams *params;
    ProgressInfo *progress;
    const char *outputFolder;     // null or "": the outputs go beside each data file
    const AnalysisEvents *events = nullptr;  // what the front end is told (null: the desktop's)
    OutputsMemory *memory = nullptr;          // the run's outputs so far (null: none)
    // The files no output of RunAnalysisList may replace, nor a link that
    // leads to one (null: the data files of the list).
    const char *const *inputs = nullptr;
    int inputCount = 0;
};

// Analyses one data file as each file of RunAnalysisList is analysed (its
// progress window, then the result told: for the desktop a box on failure, the
// result text on the clipboard),
// within the run whose memory of outputs run->memory is, if any. Returns 1
// analysed, 0 failed.
int RunAnalysisFile(const RunSettings *run, const char *name);

// Analyses names[0..count-1] in order, as one run: no data file's output
// replaces one of run->inputs (or of names) or an earlier file's output. Each
// failed file gets the box "Error in Countspike" and the run goes on. Returns
// the result of the last Countspike call (1 analysed, 0 failed), or 0 when
// count is 0. *failedFiles (may be null) receives the number of files that
// failed. The progress window is closed after every file, on every path.
int RunAnalysisList(const RunSettings *run, const char *const *names, int count, int *failedFiles);

// Analyses the files of selection (single-file indicator set: the file title;
// otherwise every name after the folder up to the first empty one). Returns as
// RunAnalysisList; an empty selection analyses nothing and returns 0.
int RunAnalysisSelection(const RunSettings *run, const DataFileSelection *selection);

// The "Go" command and the analysis dialog's go callback: the program-wide
// selection, parameters, progress record and the analysis dialog's
// "Status upon completion?" preference, with the desktop program's events.
int RunAnalysis(PfWindow owner);

// RunAnalysis, with no output replacing one of inputs[0..count-1] either: the
// data files named on the command line, each of which is a run of its own.
int RunAnalysisAmong(PfWindow owner, const char *const *inputs, int count);
