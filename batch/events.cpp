// What the analysis tells a batch run of each data file, and the graph
// images it writes in place of the windows it would show.
#include "batch/run.h"

#include "analysis/analysis.h"
#include "analysis/review.h"
#include "batch/current_file.h"
#include "batch/jobs.h"
#include "batch/report.h"
#include "batch/services.h"
#include "batch/table.h"
#include "plot/plot.h"
#include "platform/text.h"

#include <cstdio>
#include <cstring>

// ---- graph images ----------------------------------------------------------

// "dir/cell1.abf" -> "<out or dir>/cell1-fI.png".
static int GraphImageName(const BatchPlot *plot, const char *dataFile, char *path, size_t cap)
{
    const char *base = strrchr(dataFile, '/');
    base = base ? base + 1 : dataFile;
    const char *outDir = plot->run->outputFolder;
    size_t needed = outDir ? TextFormat(path, cap, "%s/%s", outDir, base)
                           : TextCopy(path, cap, dataFile);
    if (needed >= cap)
        return 0;
    char *dot = strrchr(path, '.');
    if (dot && dot > strrchr(path, '/'))
        *dot = '\0';
    char suffix[16];
    TextFormat(suffix, sizeof suffix, "-fI.%s", plot->options->plotFormat);
    return TextAppend(path, cap, suffix) < cap;
}

// Batch mode shows no window: each graph the analysis would show is written
// to a file at the size of the window it would have had, as the window's own
// copy (its panels laid out) would draw it.
static void WriteGraphImage(BatchPlot *plot, PlotGraph *graph)
{
    const char *format = plot->options->plotFormat;
    PlotImageFormat kind = strcmp(format, "svg") == 0   ? PLOT_IMAGE_SVG
                           : strcmp(format, "pdf") == 0 ? PLOT_IMAGE_PDF
                                                        : PLOT_IMAGE_PNG;
    char path[PF_PATH_CAP];
    int width, height;
    PlotWindowClientSize(graph, &width, &height);
    int named = GraphImageName(plot, graph->title ? graph->title : "graph", path, sizeof path);
    // A recording that this run reads may stand at the image's name.
    const OutputsInputs *inputs = plot->run->memory ? plot->run->memory->inputs : nullptr;
    const char *why = named && OutputsNamesInput(inputs, path) ? ": it is a file this run reads" : "";
    if (!named || why[0] || !PlotWriteImage(graph, kind, width, height, path)) {
        fprintf(stderr, "queldo: cannot write the graph image %s%s\n", path, why);
        plot->failed = 1;
        char warning[PF_PATH_CAP + 96];
        TextFormat(warning, sizeof warning, "cannot write the graph image %s%s", path, why);
        if (gFile.report) {
            ReportAddText(gFile.report, REPORT_WARNING, warning);
            ReportAdd(gFile.report, REPORT_IMAGE_FAILED, "", 0);
        }
        return;
    }
    ReportOutputWritten(path);
}

// In a worker, the rows of the tables are handed on beside the file's report.
static int HandRowsToReport(void *, int table, const char *bytes, size_t size)
{
    if (!gFile.report)
        return 0;
    if (table < 0)
        return ReportAdd(gFile.report, REPORT_ROWS_LOST, "", 0);
    return JobsHandRows(gFile.report, table, bytes, size);
}

// ---- what the analysis tells of each data file ---------------------------------

static void TellBatchWarning(void *, const AnalysisWarning *w)
{
    char warning[6 * PF_PATH_CAP];
    WriteBoxLine(w->dataFile, "Error", w->text, w->detail, warning, sizeof warning);
    ReportWarning(warning);
}

static void TellBatchProgress(void *, const char *dataFile, ProgressInfo *progress)
{
    if (progress->windowOpen)
        DrawBar(progress->percent, progress->showStatus && progress->statusText ? progress->statusText : "",
                dataFile);
}

static void TellBatchSweep(void *context, const AnalysedSweep *sweep)
{
    auto *b = static_cast<BatchRunState *>(context);
    if (b->options->tableDir)
        TablesAddSweep(sweep);
    if (b->review)
        ReviewAddAnalysedSweep(b->review, sweep, REVIEW_DEFAULT_COLUMNS, REVIEW_DEFAULT_TRACE_HEIGHT);
}

static void ReduceBatchSweep(void *, const AnalysedSweep *sweep, void *reduced)
{
    ReviewReduceAnalysedSweep(sweep, REVIEW_DEFAULT_COLUMNS, reduced);
}

static void TellBatchOutput(void *, const char *name, const char *sha256Hex, uint64_t size)
{
    if (sha256Hex)
        ReportOutputHashed(name, sha256Hex, size);
    else
        ReportOutputWritten(name);
}

static int32_t TellBatchGraph(void *context, PlotGraph *graph, int32_t)
{
    auto *b = static_cast<BatchRunState *>(context);
    graph->result = 0;
    PlotGraph copy = *graph;
    copy.panelLayout = 1;
    copy.quitOnClose = 1;
    WriteGraphImage(&b->plot, &copy);
    graph->window = copy.window;
    return copy.result;
}

// A gap-free recording counts each frame from the counting onset on: say
// once per analysed file how much of the recording that leaves out.
static void NoteUncountedShare(const AnalysisFileEnd *end)
{
    char note[256];
    TextFormat(note, sizeof note,
               "note: spikes in the first %g ms of every frame are not counted "
               "(%.1f %% of the recording)",
               end->onsetMs, end->uncountedPercent);
    ClearBar();
    WriteErrorLine(end->dataFile, note);
    if (gFile.report)
        ReportAddText(gFile.report, REPORT_WARNING, note);
}

// What the analysis went past (a recording cut short, a damaged value): a
// note line each, whether the file was analysed to the end or not.
static void TellNotes(const AnalysisFileEnd *end)
{
    char note[ANALYSIS_NOTE_SIZE + 16];
    for (int i = 0; i < end->noteCount; ++i) {
        TextFormat(note, sizeof note, "note: %s", end->notes[i]);
        ClearBar();
        WriteErrorLine(end->dataFile, note);
        if (gFile.report)
            ReportAddText(gFile.report, REPORT_WARNING, note);
    }
}

static void TellBatchFileEnd(void *context, const AnalysisFileEnd *end)
{
    auto *b = static_cast<BatchRunState *>(context);
    if (b->options->tableDir)
        TablesEndDataFile(end->analysed, b->inWorker ? HandRowsToReport : nullptr, nullptr);
    TellNotes(end);
    if (end->analysed && end->hasUncountedShare)
        NoteUncountedShare(end);
}

// The run driver's result: an analysed file's text on standard output; a
// failed one's line says only that it failed (the warning before it said why).
static void TellBatchResult(void *, const AnalysisResult *result)
{
    if (!result->analysed) {
        char warning[6 * PF_PATH_CAP];
        WriteBoxLine(result->dataFile, "Error", "Error in Countspike", "", warning, sizeof warning);
        return;
    }
    ClearBar();
    fflush(stderr);
    const char *text = result->text;
    fputs(text, stdout);
    size_t length = strlen(text);
    if (length == 0 || text[length - 1] != '\n')
        fputc('\n', stdout);
    fflush(stdout);
}

void SetBatchEvents(BatchRunState *b)
{
    const BatchOptions *options = b->options;
    AnalysisEvents *events = &b->events;
    *events = AnalysisEvents{};
    events->context = b;
    events->warning = TellBatchWarning;
    events->progress = TellBatchProgress;
    // Sweeps are told only to a run that keeps tables or draws reviews: telling them costs.
    events->sweep = options->tableDir || options->reviewDir ? TellBatchSweep : nullptr;
    // The pictures keep only a reduction of each sweep's samples, made on the
    // thread that searched it.
    if (options->reviewDir) {
        events->reduceSweep = ReduceBatchSweep;
        events->reducedBytes = ReviewReducedBytes(REVIEW_DEFAULT_COLUMNS);
    }
    events->outputCommitted = TellBatchOutput;
    events->outputDigests = !options->noRecord;
    events->showGraph = options->plotFormat[0] ? TellBatchGraph : nullptr;
    events->fileEnd = TellBatchFileEnd;
    events->result = TellBatchResult;
    // The notes of every file say what was not counted and why.
    events->explainMisses = 1;
    b->run.events = events;
}

