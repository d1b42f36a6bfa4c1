// Like the console services, with the data file named in every line: boxes
// become lines on standard error, the clipboard (the result text of each
// file) becomes standard output.
#include "batch/services.h"

#include "analysis/analysis.h"
#include "analysis/miss_notes.h"
#include "batch/current_file.h"
#include "platform/text.h"
#include "platform/ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

BatchProgress gProgress;

void ClearBar()
{
    if (!gProgress.shown)
        return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    gProgress.shown = 0;
}

static const char *BaseName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// "queldo: <data file>: <text>" on standard error, in UTF-8: a recording's
// texts in it (channel names and units) are Windows-1252, and file names
// that are UTF-8 already stay as they are.
void WriteErrorLine(const char *file, const char *text)
{
    size_t fileNeed = TextToUtf8(nullptr, 0, file) + 1, textNeed = TextToUtf8(nullptr, 0, text) + 1;
    char *utf8 = (char *)malloc(fileNeed + textNeed);
    if (utf8) {
        TextToUtf8(utf8, fileNeed, file);
        TextToUtf8(utf8 + fileNeed, textNeed, text);
        file = utf8;
        text = utf8 + fileNeed;
    }
    fprintf(stderr, "queldo: %s%s%s\n", file, file[0] ? ": " : "", text);
    fflush(stderr);
    free(utf8);
}

void WriteBoxLine(const char *file, const char *caption, const char *text, const char *detail,
                  char *warning, size_t cap)
{
    ClearBar();
    char line[3 * PF_PATH_CAP];
    TextCopy(line, sizeof line, text ? text : "");
    size_t length = strlen(line);
    while (length > 0 && line[length - 1] == '\n')
        line[--length] = '\0';
    TextFormat(warning, cap, "%s: %s%s%s", caption ? caption : "", line, detail[0] ? ": " : "",
               detail);
    WriteErrorLine(file, warning);
}

// A box that is not the analysis's own (the analysis tells its warnings).
static int BatchMessageBox(PfWindow, const char *text, const char *caption, int flags)
{
    char warning[6 * PF_PATH_CAP];
    WriteBoxLine(gFile.name, caption, text, "", warning, sizeof warning);
    ReportWarning(warning);
    // Nobody can answer in batch mode: take the safe answer.
    int buttons = flags & 0x0F;
    if (buttons == PF_BOX_YES_NO)
        return PF_ANSWER_NO;
    return buttons == PF_BOX_OK_CANCEL ? PF_ANSWER_CANCEL : PF_ANSWER_OK;
}

static void BatchProgressOpen(PfWindow, const char *)
{
    gProgress.file++;
}

void DrawBar(int percent, const char *status, const char *dataFile)
{
    if (!gProgress.shows)
        return;
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    // One line of a terminal 80 columns wide, so that "\r" finds its start.
    char bar[11];
    for (int i = 0; i < 10; ++i)
        bar[i] = i < percent * 10 / 100 ? '#' : '.';
    bar[10] = '\0';
    fprintf(stderr, "\r\033[K[%s] %3d %% %d/%d %.20s %.33s", bar, percent, gProgress.file,
            gProgress.fileCount, BaseName(dataFile), status ? status : "");
    fflush(stderr);
    gProgress.shown = 1;
}

static void BatchProgressClose() { ClearBar(); }

void TellParameterNotes()
{
    ParameterNotes notes;
    NoteParameters(&gSpikeParams, &notes);
    for (int i = 0; i < notes.count; ++i)
        fprintf(stderr, "queldo: note: %s\n", notes.text[i]);
}

const PfUiServices *BatchUi(int quiet, int fileCount)
{
    static PfUiServices services;
    services = *PfConsoleUi();
    services.messageBox = BatchMessageBox;
    services.progressOpen = BatchProgressOpen;
    services.progressClose = BatchProgressClose;
    gProgress = BatchProgress{!quiet && isatty(fileno(stderr)), 0, 0, fileCount};
    return &services;
}
