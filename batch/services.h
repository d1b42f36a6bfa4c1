// The user services of a batch run and its lines on standard error: every
// warning names its data file, and on a terminal a progress bar shows which
// file of how many is being analysed.
#pragma once

#include <cstddef>

struct PfUiServices;

struct BatchProgress {
    int shows;         // draw the bar at all (a terminal, not --quiet)
    int shown;         // a bar is on the current line of standard error
    int file;          // 1-based number of the file being analysed
    int fileCount;
};
extern BatchProgress gProgress;

// Leaves the line of the bar, so that the next text starts a line of its own.
void ClearBar();
// "queldo: <data file>: <text>" on standard error, in UTF-8.
void WriteErrorLine(const char *file, const char *text);
// "queldo: <data file>: <caption>: <text>[: <data layer's text>]"; the part
// after the data file goes into warning.
void WriteBoxLine(const char *file, const char *caption, const char *text, const char *detail,
                  char *warning, size_t cap);
void DrawBar(int percent, const char *status, const char *dataFile);
// What the parameters themselves make impossible, once for the run.
void TellParameterNotes();
const PfUiServices *BatchUi(int quiet, int fileCount);
