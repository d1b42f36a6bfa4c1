/*
 * Turns what the analysis reports into calls on a front end's table of callbacks, and supplies the
 * desktop program's own table. FileEventsInit ties one data file to a table, and the Tell
 * functions then look the table up through EventsOf, skip a callback that is null, and pass the
 * table's context first. The warning detail is the state kept between calls: it is set before a
 * warning, and goes out with each warning until it is set again or cleared.
 */
#include "analysis/events.h"

#include "analysis/run.h"
#include "platform/text.h"
#include "platform/ui.h"

#include <cstdarg>
#include <cstdio>

// ---- the desktop program's events -------------------------------------------

static void ShowWarningBox(void *, const AnalysisWarning *warning)
{
    PfMessageBox(nullptr, warning->text, "Error", PF_BOX_OK | PF_ICON_WARNING);
}

static void PaintProgress(void *, const char *, ProgressInfo *progress) { UpdateProgress(progress); }

static int32_t ShowGraphWindow(void *, PlotGraph *graph, int32_t autoCloseMs)
{
    return PlotShow(graph, autoCloseMs);
}

// The clipboard takes a copy of at most 4095 characters of the result text;
// a clipboard that refuses it is not an error of the analysis.
static void PutResultOnClipboard(const char *resultText)
{
    char block[RESULT_CLIPBOARD_SIZE];
    TextCopy(block, sizeof block, resultText);
    PfSetClipboardText(block);
}

static void ShowResult(void *, const AnalysisResult *result)
{
    // A failed file leaves the clipboard as it was, since this returns before the copy.
    if (!result->analysed) {
        PfMessageBox(result->owner, "Error in Countspike", "Error", PF_BOX_OK);
        return;
    }
    PutResultOnClipboard(result->text);
    if (result->statusBoxOn)
        PfMessageBox(result->owner, result->text, "Spike Detector", PF_BOX_OK);
}

const AnalysisEvents *DesktopAnalysisEvents()
{
    // The values go by position, so they must follow the member order of AnalysisEvents; a member
    // inserted there shifts the ones after it.
    static const AnalysisEvents events = {nullptr, ShowWarningBox, PaintProgress, nullptr, nullptr,
                                          ShowGraphWindow, nullptr, ShowResult, 0, 0, 0, nullptr, 0};
    return &events;
}

// ---- one data file ------------------------------------------------------------

void FileEventsInit(FileEvents *file, const AnalysisEvents *events, const char *dataFile)
{
    file->events = events ? events : DesktopAnalysisEvents();
    // Only the pointer is kept, so the name must outlive file, as must a record passed in events.
    file->dataFile = dataFile;
    file->detail[0] = '\0';
}

static const AnalysisEvents *EventsOf(const FileEvents *file)
{
    // A non-null file must have been through FileEventsInit, because its events pointer is used
    // without a test.
    return file ? file->events : DesktopAnalysisEvents();
}

void TellWarning(FileEvents *file, const char *format, ...)
{
    char text[3 * OUTPUT_PATH_MAX];   // room for the two names a message may hold
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // text lives on this stack frame, so a warning callback that wants to keep it must copy it.
    TellWarningText(file, text);
}

void TellWarningText(FileEvents *file, const char *text)
{
    const AnalysisEvents *events = EventsOf(file);
    AnalysisWarning warning = {file ? file->dataFile : "", text, file ? file->detail : ""};
    if (events->warning)
        events->warning(events->context, &warning);
}

void SetWarningDetail(FileEvents *file, int error)
{
    if (!file)
        return;
    // Emptied first, so error 0 clears the detail and no older explanation remains.
    file->detail[0] = '\0';
    if (error != 0)
        AbfFormatError(error, file->dataFile, file->detail, sizeof file->detail);
}

void SetWarningText(FileEvents *file, const char *text)
{
    if (file)
        TextCopy(file->detail, text);
}

void TellProgress(FileEvents *file, ProgressInfo *progress, int sweep, int sweepCount,
                  const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The progress record is updated even when no callback listens.
    SetProgressReport(progress, sweep, sweepCount, format, args);
    va_end(args);
    const AnalysisEvents *events = EventsOf(file);
    if (events->progress)
        events->progress(events->context, file ? file->dataFile : "", progress);
}

void TellSweep(FileEvents *file, const AnalysedSweep *sweep)
{
    const AnalysisEvents *events = EventsOf(file);
    if (events->sweep)
        events->sweep(events->context, sweep);
}

int WantsOutputDigests(const FileEvents *file)
{
    return EventsOf(file)->outputDigests && EventsOf(file)->outputCommitted;
}

void TellOutputCommitted(FileEvents *file, OutputFile *output)
{
    const AnalysisEvents *events = EventsOf(file);
    if (!events->outputCommitted)
        return;
    char hex[PF_SHA256_HEX_SIZE];
    // When this returns 0 the callback gets null, and hex is not read.
    int hashed = OutputFileDigest(output, hex);
    events->outputCommitted(events->context, output->name, hashed ? hex : nullptr,
                            (uint64_t)output->written);
}

int32_t TellGraph(FileEvents *file, PlotGraph *graph, int32_t autoCloseMs)
{
    const AnalysisEvents *events = EventsOf(file);
    // Without a callback no graph is shown and the result is 0.
    return events->showGraph ? events->showGraph(events->context, graph, autoCloseMs) : 0;
}

void TellFileEnd(FileEvents *file, const AnalysisFileEnd *end)
{
    const AnalysisEvents *events = EventsOf(file);
    if (events->fileEnd)
        events->fileEnd(events->context, end);
}
