#include "batch/batch.h"

#include "analysis/analysis.h"
#include "analysis/countspike.h"
#include "analysis/run.h"
#include "plot/plot.h"
#include "batch/jobs.h"
#include "batch/notes.h"
#include "batch/params.h"
#include "batch/record.h"
#include "batch/report.h"
#include "batch/table.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/worker.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

void BatchPrintUsage(FILE *out)
{
    fputs("usage: queldo --batch [--params FILE] [--set KEY=VALUE]... [--out DIR] [--table DIR]\n"
          "                      [--plot png|svg|pdf] [--quiet] [--jobs N] [--no-record] FILE...\n"
          "       queldo --print-params [--params FILE] [--set KEY=VALUE]...\n"
          "       queldo --merge-records DIR...\n"
          "       queldo --help | --help-params | --version\n"
          "\n"
          "  --batch         analyse each FILE with the parameters in effect, without a window;\n"
          "                  the output files are written beside each data file\n"
          "  --params FILE   take the section \"Parameters\" of this parameter file after the\n"
          "                  defaults and the settings file\n"
          "  --set KEY=VALUE set one parameter after the settings file and --params, in the\n"
          "                  order given; KEY is its field name (thresholdMv) or its label\n"
          "  --help-params   list every KEY with its label, default and allowed values\n"
          "  --out DIR       write the output files into DIR (created when missing), same names\n"
          "  --table DIR     also write two tables for the whole run into DIR: spikes.csv\n"
          "                  (one row per spike) and sweeps.csv (one row per sweep and channel)\n"
          "  --plot png|svg|pdf\n"
          "                  write the f/I graph of each file with frequencies beside its\n"
          "                  outputs, named after the data file: NAME-fI.png (or .svg, .pdf)\n"
          "  --quiet         no progress bar on standard error\n"
          "  --jobs N        analyse up to N data files at once (default: one per processor;\n"
          "                  1: one after the other); the outputs, the tables, the run record\n"
          "                  and the texts on standard output and error are the same whatever N\n"
          "  --no-record     write no run record\n"
          "  --print-params  print the parameters in effect as the section \"Parameters\"\n"
          "  --merge-records DIR...\n"
          "                  read DIR/queldo-run.json of each folder and write one record of\n"
          "                  these records (JSON) to standard output\n"
          "\n"
          "Options may stand before, between or after the data files; \"--\" ends the\n"
          "options, so that a data file whose name begins with \"-\" can follow it.\n"
          "\n"
          "Every batch run writes its run record, queldo-run.json, into each folder it\n"
          "writes outputs in (the --out folder, or the folder of each data file):\n"
          "version, start time, command line, parameters, and for each data file its\n"
          "size, SHA-256, result, warnings and outputs (each with size and SHA-256).\n"
          "\n"
          "Each warning goes to standard error as one line that names the data file,\n"
          "each file's result text to standard output. The parameters are checked as\n"
          "the dialog checks them: a wrong value refuses the run (exit status 2).\n"
          "Exit status: 0 every file analysed, 1 a file failed, 2 a wrong command line.\n"
          "Without an option, queldo [FILE...] starts the desktop program.\n",
          out);
}

static int Fail(char *error, size_t cap, const char *reason, const char *argument)
{
    TextFormat(error, cap, "%s%s%s", reason, argument ? ": " : "", argument ? argument : "");
    return 0;
}

// Takes the value of the option at argv[*i]; 0 when it is missing.
static int TakeValue(int argc, const char *const *argv, int *i, const char **value)
{
    if (*i + 1 >= argc)
        return 0;
    *i += 1;
    *value = argv[*i];
    return 1;
}

static int ParseCommandWord(const char *word, BatchCommand *command)
{
    static const struct {
        const char *word;
        BatchCommand command;
    } WORDS[] = {
        {"--batch", BATCH_ANALYSE},
        {"--print-params", BATCH_PRINT_PARAMS},
        {"--help", BATCH_HELP},
        {"--help-params", BATCH_HELP_PARAMS},
        {"--version", BATCH_VERSION},
        {"--merge-records", BATCH_MERGE_RECORDS},
    };
    for (const auto &w : WORDS) {
        if (strcmp(word, w.word) == 0) {
            *command = w.command;
            return 1;
        }
    }
    return 0;
}

static int ParseJobCount(const char *text, int *jobs)
{
    char *end = nullptr;
    long n = strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < 1 || n > 256)
        return 0;
    *jobs = (int)n;
    return 1;
}

// The options of a command, one at argv[*i] (its value, if any, taken too).
static int ParseOption(int argc, const char *const *argv, int *i, BatchOptions *options,
                       char *error, size_t cap)
{
    const char *a = argv[*i];
    const char *value = nullptr;
    int analyse = options->command == BATCH_ANALYSE;
    if (options->command == BATCH_MERGE_RECORDS) {
        return Fail(error, cap, "unknown option", a);
    } else if (strcmp(a, "--params") == 0) {
        if (!TakeValue(argc, argv, i, &value))
            return Fail(error, cap, "--params needs a parameter file", nullptr);
        options->paramsFile = value;
    } else if (strcmp(a, "--out") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, &value) || value[0] == '\0')
            return Fail(error, cap, "--out needs a folder", nullptr);
        options->outDir = value;
    } else if (strcmp(a, "--plot") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, &value) ||
            (strcmp(value, "png") != 0 && strcmp(value, "svg") != 0 && strcmp(value, "pdf") != 0))
            return Fail(error, cap, "--plot takes png, svg or pdf", nullptr);
        TextCopy(options->plotFormat, sizeof options->plotFormat, value);
    } else if (strcmp(a, "--quiet") == 0 && analyse) {
        options->quiet = 1;
    } else if (strcmp(a, "--jobs") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, &value) || !ParseJobCount(value, &options->jobs))
            return Fail(error, cap, "--jobs takes a number of data files from 1 to 256", nullptr);
    } else if (strcmp(a, "--no-record") == 0 && analyse) {
        options->noRecord = 1;
    } else if (strcmp(a, "--set") == 0) {
        if (!TakeValue(argc, argv, i, &value))
            return Fail(error, cap, "--set needs KEY=VALUE", nullptr);
        options->setList[options->setCount++] = value;
    } else if (strcmp(a, "--table") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, &value) || value[0] == '\0')
            return Fail(error, cap, "--table needs a folder", nullptr);
        options->tableDir = value;
    } else {
        return Fail(error, cap, "unknown option", a);
    }
    return 1;
}

void BatchFreeOptions(BatchOptions *options)
{
    free(options->fileList);
    options->fileList = nullptr;
    free(options->setList);
    options->setList = nullptr;
    options->settings = nullptr;
    options->setCount = 0;
    options->files = nullptr;
    options->fileCount = 0;
}

static int IsOptionWord(const char *a) { return a[0] == '-' && a[1] != '\0'; }

int BatchParseArguments(int argc, const char *const *argv, BatchOptions *options, char *error,
                        size_t cap)
{
    memset(options, 0, sizeof *options);
    options->argc = argc;
    options->argv = argv;
    TextCopy(error, cap, "");
    if (argc < 2)
        return 1;
    // The command word may stand anywhere before "--"; the options that follow
    // depend on it, so it is found first.
    int commandAt = 0;
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        BatchCommand command;
        if (!IsOptionWord(argv[i]) || !ParseCommandWord(argv[i], &command))
            continue;
        if (commandAt)
            return Fail(error, cap, "more than one command", argv[i]);
        commandAt = i;
        options->command = command;
    }
    if (!commandAt) {
        if (!IsOptionWord(argv[1]))
            return Fail(error, cap, "data files without an option go to the desktop program; analyse them with --batch",
                        nullptr);
        return Fail(error, cap, "unknown command", argv[1]);
    }
    if (options->command == BATCH_HELP || options->command == BATCH_HELP_PARAMS ||
        options->command == BATCH_VERSION)
        return argc == 2 ? 1 : Fail(error, cap, "unexpected argument", argv[commandAt == 1 ? 2 : 1]);

    // Files and options in any order; "--" ends the options.
    options->fileList = static_cast<const char **>(calloc((size_t)argc, sizeof(const char *)));
    if (!options->fileList)
        return Fail(error, cap, "out of memory", nullptr);
    options->files = options->fileList;
    options->setList = static_cast<const char **>(calloc((size_t)argc, sizeof(const char *)));
    if (!options->setList)
        return Fail(error, cap, "out of memory", nullptr);
    options->settings = options->setList;
    int optionsEnded = 0;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (i == commandAt)
            continue;
        if (!optionsEnded && strcmp(a, "--") == 0) {
            optionsEnded = 1;
        } else if (!optionsEnded && IsOptionWord(a)) {
            if (!ParseOption(argc, argv, &i, options, error, cap))
                return 0;
        } else if (options->command == BATCH_PRINT_PARAMS) {
            return Fail(error, cap, "unexpected argument", a);
        } else {
            options->fileList[options->fileCount++] = a;
        }
    }
    if (options->command == BATCH_ANALYSE && options->fileCount == 0)
        return Fail(error, cap, "no data file given", nullptr);
    if (options->command == BATCH_MERGE_RECORDS && options->fileCount == 0)
        return Fail(error, cap, "no folder of a run record given", nullptr);
    return 1;
}

// ---- the services of a batch run -------------------------------------------
//
// Like the console services, with the data file named in every line: boxes
// become lines on standard error, the clipboard (the result text of each
// file) becomes standard output, and on a terminal a progress bar shows which
// file of how many is being analysed.

// The report of the data file being analysed (batch/report.h), and the
// reason of its failure so far; null between files.
struct BatchFileReport {
    ByteBuffer *report;
    int recording;              // outputs and the data file are hashed for the record
    ByteBuffer outputs;         // names written so far, each with its NUL
    char reason[1024];          // the latest warning: why a failed file failed
};
static BatchFileReport gFile;

// A warning or note of the file being analysed, for its record.
static void ReportWarning(const char *text)
{
    if (!gFile.report)
        return;
    ReportAddText(gFile.report, REPORT_WARNING, text);
    TextCopy(gFile.reason, text);
}

static void ReportOutputWritten(const char *name)
{
    if (gFile.report)
        BufferAppend(&gFile.outputs, name, strlen(name) + 1);
}

struct BatchProgress {
    int shows;         // draw the bar at all (a terminal, not --quiet)
    int shown;         // a bar is on the current line of standard error
    int file;          // 1-based number of the file being analysed
    int fileCount;
};
static BatchProgress gProgress;

// Leaves the line of the bar, so that the next text starts a line of its own.
static void ClearBar()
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

// "queldo: <data file>: <caption>: <text>[: <data layer's text>]".
static int BatchMessageBox(PfWindow, const char *text, const char *caption, int flags)
{
    ClearBar();
    char line[2048];
    TextCopy(line, sizeof line, text ? text : "");
    size_t length = strlen(line);
    while (length > 0 && line[length - 1] == '\n')
        line[--length] = '\0';
    const char *file = CountspikeCurrentFile();
    const char *detail = CountspikeFailureDetail();
    char warning[3072];
    TextFormat(warning, sizeof warning, "%s: %s%s%s", caption ? caption : "", line,
               detail[0] ? ": " : "", detail);
    fprintf(stderr, "queldo: %s%s%s\n", file, file[0] ? ": " : "", warning);
    fflush(stderr);
    // The run driver's own box only says that the file failed; the box
    // before it says why.
    if (strcmp(line, "Error in Countspike") != 0)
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

static void BatchProgressUpdate(int percent, const char *, const char *status)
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
            gProgress.fileCount, BaseName(CountspikeCurrentFile()), status ? status : "");
    fflush(stderr);
    gProgress.shown = 1;
}

static void BatchProgressClose() { ClearBar(); }

// A gap-free recording counts each frame from the counting onset on: say
// once per file how much of the recording that leaves out.
static void NoteUncountedShare()
{
    double percent = 0, onsetMs = 0;
    if (!CountspikeUncountedShare(&percent, &onsetMs))
        return;
    char note[256];
    TextFormat(note, sizeof note,
               "note: spikes in the first %g ms of every frame are not counted "
               "(%.1f %% of the recording)",
               onsetMs, percent);
    fprintf(stderr, "queldo: %s: %s\n", CountspikeCurrentFile(), note);
    if (gFile.report)
        ReportAddText(gFile.report, REPORT_WARNING, note);
}

// What the analysis of the file saw that its outputs leave unsaid.
static void NoteFileFacts()
{
    static BatchNotes notes;
    BatchNotesForFile(&gSpikeParams, CountspikeLatestFacts(), &notes);
    for (int i = 0; i < notes.count; ++i) {
        char note[BATCH_NOTE_CAP + 8];
        TextFormat(note, sizeof note, "note: %s", notes.text[i]);
        fprintf(stderr, "queldo: %s: %s\n", CountspikeCurrentFile(), note);
        if (gFile.report)
            ReportAddText(gFile.report, REPORT_WARNING, note);
    }
    fflush(stderr);
}

static void NoteParameters()
{
    BatchNotes notes;
    BatchNotesForParameters(&gSpikeParams, &notes);
    for (int i = 0; i < notes.count; ++i)
        fprintf(stderr, "queldo: note: %s\n", notes.text[i]);
}

static int BatchClipboardToStdout(const char *text)
{
    ClearBar();
    NoteUncountedShare();
    fflush(stderr);
    fputs(text ? text : "", stdout);
    size_t length = text ? strlen(text) : 0;
    if (length == 0 || text[length - 1] != '\n')
        fputc('\n', stdout);
    fflush(stdout);
    return 1;
}

static const PfUiServices *BatchUi(int quiet, int fileCount)
{
    static PfUiServices services;
    services = *PfConsoleUi();
    services.messageBox = BatchMessageBox;
    services.setClipboardText = BatchClipboardToStdout;
    services.progressOpen = BatchProgressOpen;
    services.progressUpdate = BatchProgressUpdate;
    services.progressClose = BatchProgressClose;
    gProgress = BatchProgress{!quiet && isatty(fileno(stderr)), 0, 0, fileCount};
    return &services;
}

// ---- graph images ----------------------------------------------------------

struct BatchPlot {
    const BatchOptions *options;
    int failed;
};

// "dir/cell1.abf" -> "<out or dir>/cell1-fI.png".
static int GraphImageName(const BatchOptions *options, const char *dataFile, char *path, size_t cap)
{
    const char *base = strrchr(dataFile, '/');
    base = base ? base + 1 : dataFile;
    size_t needed = options->outDir
                        ? TextFormat(path, cap, "%s/%s", options->outDir, base)
                        : TextCopy(path, cap, dataFile);
    if (needed >= cap)
        return 0;
    char *dot = strrchr(path, '.');
    if (dot && dot > strrchr(path, '/'))
        *dot = '\0';
    char suffix[16];
    TextFormat(suffix, sizeof suffix, "-fI.%s", options->plotFormat);
    return TextAppend(path, cap, suffix) < cap;
}

// Batch mode shows no window: each graph the analysis would show is written
// to a file at the size of the window it would have had.
static void WriteGraphImage(PlotGraph *graph, int32_t, void *context)
{
    auto *plot = static_cast<BatchPlot *>(context);
    const char *format = plot->options->plotFormat;
    PlotImageFormat kind = strcmp(format, "svg") == 0   ? PLOT_IMAGE_SVG
                           : strcmp(format, "pdf") == 0 ? PLOT_IMAGE_PDF
                                                        : PLOT_IMAGE_PNG;
    char path[1024];
    int width, height;
    PlotWindowClientSize(graph, &width, &height);
    if (!GraphImageName(plot->options, graph->title ? graph->title : "graph", path, sizeof path) ||
        !PlotWriteImage(graph, kind, width, height, path)) {
        fprintf(stderr, "queldo: cannot write the graph image %s\n", path);
        plot->failed = 1;
        char warning[1100];
        TextFormat(warning, sizeof warning, "cannot write the graph image %s", path);
        if (gFile.report) {
            ReportAddText(gFile.report, REPORT_WARNING, warning);
            ReportAdd(gFile.report, REPORT_IMAGE_FAILED, "", 0);
        }
        return;
    }
    ReportOutputWritten(path);
}

static int LoadBatchParameters(const BatchOptions *options, SpikeParams *params)
{
    char error[512];
    SpikeParamsSetDefaults(params);
    if (!BatchLoadParameters(params, options->paramsFile, error, sizeof error)) {
        fprintf(stderr, "queldo: %s\n", error);
        return 0;
    }
    int bad = BatchApplySettings(params, options->settings, options->setCount, stderr);
    // The dialog keeps wrong values out for desktop users; here nothing else would.
    bad += BatchCheckParameters(params, options->paramsFile, stderr);
    return bad == 0;
}

static int PrepareOutputFolder(const char *outDir)
{
    int err = 0;
    if (!outDir)
        return 1;
    if (PfCreateFolder(outDir, &err))
        return 1;
    fprintf(stderr, "queldo: cannot create the output folder %s\n", outDir);
    return 0;
}

// ---- the run ----------------------------------------------------------------

struct BatchRunState {
    const BatchOptions *options;
    RunSettings run;
    RecordRun record;
    int recording;
    int failed;          // data files that failed
    int imagesFailed;    // graph images not written
};

static void OnOutputCommitted(const char *name, void *) { ReportOutputWritten(name); }

// The data file's digest for the run record, made on a thread of its own
// while the file is analysed: hashing reads the whole file again and costs
// more than the analysis. The item waits in its own buffer.
struct DataDigest {
    const char *name;
    ByteBuffer item;
};

static void MakeDataDigest(void *context, int)
{
    auto *digest = static_cast<DataDigest *>(context);
    ReportAddDigest(&digest->item, REPORT_DATA, digest->name);
}

// Starts the digest; null when it was made here, for want of a thread.
static PfWorker *StartDataDigest(DataDigest *digest)
{
    PfWorker *hasher = PfWorkerStart(2, MakeDataDigest, digest, "queldo-hash");
    if (!hasher) {
        MakeDataDigest(digest, 0);
        return nullptr;
    }
    PfWorkerAcquire(hasher);
    PfWorkerPost(hasher);
    return hasher;
}

// Analyses data file index as one file of the run; what it gives goes into
// report. The run of outputs (OutputsBeginRun) is the caller's.
static void AnalyseDataFile(void *context, int index, ByteBuffer *report)
{
    auto *b = static_cast<BatchRunState *>(context);
    const char *name = b->options->files[index];
    gFile.report = report;
    gFile.reason[0] = '\0';
    BufferClear(&gFile.outputs);
    DataDigest digest = {name, {}};
    PfWorker *hasher = b->recording ? StartDataDigest(&digest) : nullptr;
    int analysed = RunAnalysisFile(&b->run, name);
    b->run.progress->window = nullptr;
    ClearBar();
    NoteFileFacts();
    PfWorkerStop(hasher);
    if (b->recording) {
        BufferAppend(report, digest.item.data, digest.item.size);
        report->failed |= digest.item.failed;
    }
    BufferFree(&digest.item);
    if (b->recording)
        for (size_t at = 0; at < gFile.outputs.size; at += strlen(gFile.outputs.data + at) + 1)
            ReportAddDigest(report, REPORT_OUTPUT, gFile.outputs.data + at);
    char result[sizeof gFile.reason + 8];
    TextFormat(result, sizeof result, "%d\t%s", analysed,
               analysed ? "" : gFile.reason[0] ? gFile.reason : "Error in Countspike");
    ReportAddText(report, REPORT_RESULT, result);
    gFile.report = nullptr;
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

// In a worker: the parent draws the only progress bar and writes the tables.
static void AnalyseDataFileInWorker(void *context, int index, ByteBuffer *report)
{
    gProgress.shows = 0;
    TablesHandRowsTo(HandRowsToReport, nullptr);
    AnalyseDataFile(context, index, report);
}

// A data file is done (in command-line order): count it, record it.
static void DeliverDataFile(void *context, int index, const ByteBuffer *report)
{
    auto *b = static_cast<BatchRunState *>(context);
    size_t at = 0;
    char kind;
    const char *bytes;
    size_t size;
    while (ReportNext(report, &at, &kind, &bytes, &size)) {
        if (kind == REPORT_RESULT)
            b->failed += size == 0 || bytes[0] != '1';
        else if (kind == REPORT_IMAGE_FAILED)
            b->imagesFailed++;
        else if (kind == REPORT_ROWS_LOST)
            TablesAppendRows(-1, nullptr, 0);
    }
    if (b->recording)
        RecordTakeReport(&b->record, index, report);
}

// Rows of a data file handed on by a worker, in command-line order.
static void DeliverRows(void *, int, int table, const char *bytes, size_t size)
{
    TablesAppendRows(table, bytes, size);
}

// One data file after the other, in this process, as the desktop program
// analyses them.
static void AnalyseHere(BatchRunState *b)
{
    OutputsBeginRun();
    for (int i = 0; i < b->options->fileCount; ++i) {
        ByteBuffer report = {};
        AnalyseDataFile(b, i, &report);
        DeliverDataFile(b, i, &report);
        BufferFree(&report);
    }
    OutputsEndRun();
}

static int AnalyseInWorkers(BatchRunState *b, int jobs)
{
    JobsWork work = {b->options->fileCount, b->options->files, b->options->outDir,
                     AnalyseDataFileInWorker, DeliverDataFile, DeliverRows, b,
                     !b->options->quiet && isatty(fileno(stderr))};
    return JobsRun(&work, jobs);
}

static int StartRecord(BatchRunState *b, const char *version)
{
    const BatchOptions *options = b->options;
    char settings[PF_PATH_CAP];
    int haveSettings = BatchSettingsFile(settings, sizeof settings, nullptr);
    return RecordBegin(&b->record, version, options->argc, options->argv,
                       haveSettings ? settings : nullptr, options->paramsFile, &gSpikeParams,
                       options->outDir, options->files, options->fileCount);
}

static int AnalyseFiles(const BatchOptions *options, const char *version)
{
    // A parameter file that cannot be read is a wrong command line.
    if (!LoadBatchParameters(options, &gSpikeParams))
        return BATCH_EXIT_USAGE;
    // The name is checked before the folder is made: a refused command line
    // leaves nothing behind.
    if (!CountspikeOutputFolderFits(options->outDir)) {
        fprintf(stderr, "queldo: the output folder's name is too long: %s\n", options->outDir);
        return BATCH_EXIT_USAGE;
    }
    if (options->tableDir && !TablesFolderFits(options->tableDir)) {
        fprintf(stderr, "queldo: the table folder's name is too long: %s\n", options->tableDir);
        return BATCH_EXIT_USAGE;
    }
    if (!PrepareOutputFolder(options->outDir))
        return BATCH_EXIT_FAILED;
    static BatchRunState b;
    b = BatchRunState{};
    b.options = options;
    b.run = RunSettings{nullptr, 0, &gSpikeParams, &gProgressInfo, options->outDir};
    b.recording = !options->noRecord;
    if (b.recording && !StartRecord(&b, version)) {
        fprintf(stderr, "queldo: out of memory\n");
        return BATCH_EXIT_FAILED;
    }
    if (options->tableDir && !TablesBegin(options->tableDir, stderr)) {
        if (b.recording)
            RecordFree(&b.record);
        return BATCH_EXIT_FAILED;
    }
    BatchPlot plot = {options, 0};
    if (options->plotFormat[0])
        PlotSetShowHook(WriteGraphImage, &plot);
    NoteParameters();
    CountspikeExplainMisses(1);
    const PfUiServices *previous = PfSetUi(BatchUi(options->quiet, options->fileCount));
    OutputsObserveCommits(OnOutputCommitted, nullptr);
    JobsCatchStops();

    int jobs = options->jobs ? options->jobs : JobsProcessorCount();
    if (jobs < 2 || options->fileCount < 2 || !AnalyseInWorkers(&b, jobs))
        AnalyseHere(&b);
    int tabled = !options->tableDir || TablesEnd(stderr);
    if (options->tableDir && tabled)
        b.record.tableDir = options->tableDir;
    int recorded = !b.recording || RecordWrite(&b.record, stderr);

    JobsReleaseStops();
    CountspikeExplainMisses(0);
    OutputsObserveCommits(nullptr, nullptr);
    PfSetUi(previous);
    if (options->plotFormat[0])
        PlotSetShowHook(nullptr, nullptr);
    if (b.recording)
        RecordFree(&b.record);
    BufferFree(&gFile.outputs);
    return b.failed || b.imagesFailed || !tabled || !recorded ? BATCH_EXIT_FAILED : BATCH_EXIT_OK;
}

static int PrintParameters(const BatchOptions *options)
{
    SpikeParams params;
    if (!LoadBatchParameters(options, &params))
        return BATCH_EXIT_USAGE;
    return PrintSpikeParameters(&params, stdout) ? BATCH_EXIT_OK : BATCH_EXIT_FAILED;
}

int BatchRun(const BatchOptions *options, const char *version)
{
    switch (options->command) {
    case BATCH_ANALYSE:
        return AnalyseFiles(options, version);
    case BATCH_MERGE_RECORDS:
        return RecordMerge(options->fileCount, options->files, version, options->argc,
                           options->argv, stdout, stderr)
                   ? BATCH_EXIT_OK
                   : BATCH_EXIT_FAILED;
    case BATCH_PRINT_PARAMS:
        return PrintParameters(options);
    case BATCH_HELP:
        BatchPrintUsage(stdout);
        return BATCH_EXIT_OK;
    case BATCH_HELP_PARAMS:
        return PrintParameterKeys(stdout) ? BATCH_EXIT_OK : BATCH_EXIT_FAILED;
    case BATCH_VERSION:
        printf("queldo %s\n", version);
        return BATCH_EXIT_OK;
    case BATCH_NONE:
        break;
    }
    BatchPrintUsage(stderr);
    return BATCH_EXIT_USAGE;
}

int BatchMain(int argc, const char *const *argv, const char *version)
{
    BatchOptions options;
    char error[300];
    if (!BatchParseArguments(argc, argv, &options, error, sizeof error)) {
        BatchFreeOptions(&options);
        fprintf(stderr, "queldo: %s\n", error);
        BatchPrintUsage(stderr);
        return BATCH_EXIT_USAGE;
    }
    int status = BatchRun(&options, version);
    BatchFreeOptions(&options);
    return status;
}

int BatchHasOption(int argc, const char *const *argv, const char *option)
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (option ? strcmp(argv[i], option) == 0 : argv[i][0] == '-' && argv[i][1] != '\0')
            return 1;
    }
    return 0;
}
