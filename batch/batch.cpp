#include "batch/batch.h"

#include "analysis/analysis.h"
#include "analysis/countspike.h"
#include "analysis/miss_notes.h"
#include "analysis/run.h"
#include "plot/plot.h"
#include "batch/folders.h"
#include "batch/inputs.h"
#include "batch/jobs.h"
#include "batch/params.h"
#include "batch/record.h"
#include "batch/report.h"
#include "batch/review.h"
#include "analysis/review.h"
#include "batch/table.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/worker.h"

#include <cstdlib>
#include <new>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

void BatchPrintUsage(FILE *out)
{
    fputs("usage: queldo --batch [--params FILE] [--set KEY=VALUE]... [--out DIR] [--table DIR]\n"
          "                      [--plot png|svg|pdf] [--review DIR] [--quiet] [--jobs N]\n"
          "                      [--no-record] [--wait] [--files-from LIST [--null]]\n"
          "                      [--chunk K/N] FILE|FOLDER...\n"
          "       queldo --print-params [--params FILE] [--set KEY=VALUE]...\n"
          "       queldo --merge-records DIR...\n"
          "       queldo --merge-tables DIR... --table DIR\n"
          "       queldo -h | --help | --help-params | -V | --version\n"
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
          "  --review DIR    also write a review picture of each data file analysed into DIR,\n"
          "                  NAME-review.png (or .svg, .pdf as --plot chooses): every sweep\n"
          "                  with the detection's levels, the spikes counted and the\n"
          "                  candidates not counted with why; and DIR/index.html, a row per\n"
          "                  data file with its counts, warnings and picture\n"
          "  --quiet         no progress bar on standard error\n"
          "  --jobs N        analyse up to N data files at once (default: one per processor;\n"
          "                  1: one after the other); the outputs, the tables, the run record\n"
          "                  and the texts on standard output and error are the same whatever N\n"
          "  --no-record     write no run record\n"
          "  --wait          wait for another run that writes into one of this run's folders\n"
          "                  (output, table or review folder) to end; without it such a run\n"
          "                  refuses to start (exit status 1, nothing analysed)\n"
          "  FOLDER          every data file in the folder and the folders in it, found by\n"
          "                  its contents, in the sorted order of the paths; with --out, the\n"
          "                  outputs of FOLDER/day1/a.abf go into DIR/day1\n"
          "  --files-from LIST\n"
          "                  also analyse the data files listed in LIST, one path a line\n"
          "                  (\"-\": standard input); with --out, the outputs go under the\n"
          "                  folders below those that all the listed paths share\n"
          "  --null          the paths of the lists end with NUL (find -print0), not a line end\n"
          "  --chunk K/N     analyse only the K-th of N slices of the data files (1 <= K <= N),\n"
          "                  the same slices on every machine: one task of a job array\n"
          "  --print-params  print the parameters in effect as the section \"Parameters\"\n"
          "  --merge-records DIR...\n"
          "                  read DIR/queldo-run.json of each folder and write one record of\n"
          "                  these records (JSON) to standard output\n"
          "  --merge-tables DIR... --table DIR\n"
          "                  join the tables (spikes.csv, sweeps.csv) of each folder, in the\n"
          "                  order given, into the tables of --table DIR\n"
          "\n"
          "Long options take their value after a space or after \"=\" (--jobs=4).\n"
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
          "Exit status: 0 every file analysed, 1 a file failed or a folder held no data\n"
          "file, 2 a wrong command line.\n"
          "Without an option, queldo [FILE...] starts the desktop program.\n",
          out);
}

static int Fail(char *error, size_t cap, const char *reason, const char *argument)
{
    TextFormat(error, cap, "%s%s%s", reason, argument ? ": " : "", argument ? argument : "");
    return 0;
}

// Takes the value of the option at argv[*i], written after its "=" (given)
// or as the next argument; 0 when it is missing.
static int TakeValue(int argc, const char *const *argv, int *i, const char *given,
                     const char **value)
{
    if (given) {
        *value = given;
        return 1;
    }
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
        {"-h", BATCH_HELP},
        {"--help-params", BATCH_HELP_PARAMS},
        {"--version", BATCH_VERSION},
        {"-V", BATCH_VERSION},
        {"--merge-records", BATCH_MERGE_RECORDS},
        {"--merge-tables", BATCH_MERGE_TABLES},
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

// "K/N" with 1 <= K <= N.
static int ParseChunk(const char *text, int *chunk, int *chunkCount)
{
    char *slash = nullptr, *end = nullptr;
    long k = strtol(text, &slash, 10);
    if (slash == text || *slash != '/')
        return 0;
    long n = strtol(slash + 1, &end, 10);
    if (end == slash + 1 || *end != '\0' || k < 1 || n < k || n > 1000000)
        return 0;
    *chunk = (int)k;
    *chunkCount = (int)n;
    return 1;
}

// The options of a command, one at argv[*i] (its value, if any, taken too).
static int ParseOption(int argc, const char *const *argv, int *i, BatchOptions *options,
                       char *error, size_t cap)
{
    const char *word = argv[*i];
    // "--name=value": the name alone is the option.
    char a[32];
    const char *given = nullptr;
    const char *equals = word[1] == '-' ? strchr(word, '=') : nullptr;
    if (equals && (size_t)(equals - word) < sizeof a) {
        memcpy(a, word, (size_t)(equals - word));
        a[equals - word] = '\0';
        given = equals + 1;
    } else if (TextCopy(a, sizeof a, word) >= sizeof a) {
        return Fail(error, cap, "unknown option", word);
    }
    const char *value = nullptr;
    int analyse = options->command == BATCH_ANALYSE;
    int takesNoValue = strcmp(a, "--quiet") == 0 || strcmp(a, "--no-record") == 0 ||
                       strcmp(a, "--null") == 0 || strcmp(a, "--wait") == 0;
    if (options->command == BATCH_MERGE_RECORDS || (given && takesNoValue)) {
        return Fail(error, cap, "unknown option", word);
    } else if (options->command == BATCH_MERGE_TABLES) {
        if (strcmp(a, "--table") != 0)
            return Fail(error, cap, "unknown option", word);
        if (!TakeValue(argc, argv, i, given, &value) || value[0] == '\0')
            return Fail(error, cap, "--table needs a folder", nullptr);
        options->tableDir = value;
    } else if (strcmp(a, "--params") == 0) {
        if (!TakeValue(argc, argv, i, given, &value))
            return Fail(error, cap, "--params needs a parameter file", nullptr);
        options->paramsFile = value;
    } else if (strcmp(a, "--out") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, given, &value) || value[0] == '\0')
            return Fail(error, cap, "--out needs a folder", nullptr);
        options->outDir = value;
    } else if (strcmp(a, "--plot") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, given, &value) ||
            (strcmp(value, "png") != 0 && strcmp(value, "svg") != 0 && strcmp(value, "pdf") != 0))
            return Fail(error, cap, "--plot takes png, svg or pdf", nullptr);
        TextCopy(options->plotFormat, sizeof options->plotFormat, value);
    } else if (strcmp(a, "--review") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, given, &value) || value[0] == '\0')
            return Fail(error, cap, "--review needs a folder", nullptr);
        options->reviewDir = value;
    } else if (strcmp(a, "--quiet") == 0 && analyse) {
        options->quiet = 1;
    } else if (strcmp(a, "--jobs") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, given, &value) || !ParseJobCount(value, &options->jobs))
            return Fail(error, cap, "--jobs takes a number of data files from 1 to 256", nullptr);
    } else if (strcmp(a, "--no-record") == 0 && analyse) {
        options->noRecord = 1;
    } else if (strcmp(a, "--wait") == 0 && analyse) {
        options->wait = 1;
    } else if (strcmp(a, "--set") == 0) {
        if (!TakeValue(argc, argv, i, given, &value))
            return Fail(error, cap, "--set needs KEY=VALUE", nullptr);
        options->setList[options->setCount++] = value;
    } else if (strcmp(a, "--table") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, given, &value) || value[0] == '\0')
            return Fail(error, cap, "--table needs a folder", nullptr);
        options->tableDir = value;
    } else if (strcmp(a, "--files-from") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, given, &value) || value[0] == '\0')
            return Fail(error, cap, "--files-from needs a list of data files", nullptr);
        options->listList[options->listCount++] = value;
    } else if (strcmp(a, "--null") == 0 && analyse) {
        options->nulSeparated = 1;
    } else if (strcmp(a, "--chunk") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, given, &value) ||
            !ParseChunk(value, &options->chunk, &options->chunkCount))
            return Fail(error, cap, "--chunk takes K/N, the K-th of N slices (1 <= K <= N)", nullptr);
    } else {
        return Fail(error, cap, "unknown option", word);
    }
    return 1;
}

void BatchFreeOptions(BatchOptions *options)
{
    free(options->fileList);
    options->fileList = nullptr;
    free(options->setList);
    options->setList = nullptr;
    free(options->listList);
    options->listList = nullptr;
    options->lists = nullptr;
    options->listCount = 0;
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
    options->listList = static_cast<const char **>(calloc((size_t)argc, sizeof(const char *)));
    if (!options->listList)
        return Fail(error, cap, "out of memory", nullptr);
    options->lists = options->listList;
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
    if (options->command == BATCH_ANALYSE && options->fileCount == 0 && options->listCount == 0)
        return Fail(error, cap, "no data file given", nullptr);
    if (options->command == BATCH_MERGE_RECORDS && options->fileCount == 0)
        return Fail(error, cap, "no folder of a run record given", nullptr);
    if (options->command == BATCH_MERGE_TABLES && (options->fileCount == 0 || !options->tableDir))
        return Fail(error, cap, "--merge-tables needs the folders of the tables and --table DIR",
                    nullptr);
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
    const char *name;           // the data file, as given ("" between files)
    ByteBuffer *report;
    int recording;              // outputs and the data file are hashed for the record
    // The outputs written so far, each with its NUL: 'F' and the name of
    // one to hash for the record, or 'D' and its digest item, hashed as it
    // was written.
    ByteBuffer outputs;
    char reason[3 * PF_PATH_CAP];   // the latest warning: why a failed file failed
};
static BatchFileReport gFile = {"", nullptr, 0, {}, ""};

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
    if (gFile.report) {
        BufferAppend(&gFile.outputs, "F", 1);
        BufferAppend(&gFile.outputs, name, strlen(name) + 1);
    }
}

static void ReportOutputHashed(const char *name, const char *hex, uint64_t size)
{
    if (gFile.report) {
        BufferFormat(&gFile.outputs, "D%s\t%llu\t%s", hex, (unsigned long long)size, name);
        BufferAppend(&gFile.outputs, "", 1);
    }
}

// The record's items of the outputs written: those not hashed as they were
// written are read for it now.
static void ReportOutputDigests(ByteBuffer *report)
{
    for (size_t at = 0; at < gFile.outputs.size; at += strlen(gFile.outputs.data + at) + 1) {
        const char *entry = gFile.outputs.data + at;
        if (entry[0] == 'D')
            ReportAdd(report, REPORT_OUTPUT, entry + 1, strlen(entry + 1));
        else
            ReportAddDigest(report, REPORT_OUTPUT, entry + 1);
    }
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

// "queldo: <data file>: <text>" on standard error, in UTF-8: a recording's
// texts in it (channel names and units) are Windows-1252, and file names
// that are UTF-8 already stay as they are.
static void WriteErrorLine(const char *file, const char *text)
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

// "queldo: <data file>: <caption>: <text>[: <data layer's text>]"; returns
// the part after the data file.
static void WriteBoxLine(const char *file, const char *caption, const char *text, const char *detail,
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

static void DrawBar(int percent, const char *status, const char *dataFile)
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

// What the parameters themselves make impossible, once for the run.
static void TellParameterNotes()
{
    ParameterNotes notes;
    NoteParameters(&gSpikeParams, &notes);
    for (int i = 0; i < notes.count; ++i)
        fprintf(stderr, "queldo: note: %s\n", notes.text[i]);
}

static const PfUiServices *BatchUi(int quiet, int fileCount)
{
    static PfUiServices services;
    services = *PfConsoleUi();
    services.messageBox = BatchMessageBox;
    services.progressOpen = BatchProgressOpen;
    services.progressClose = BatchProgressClose;
    gProgress = BatchProgress{!quiet && isatty(fileno(stderr)), 0, 0, fileCount};
    return &services;
}

// ---- graph images ----------------------------------------------------------

struct BatchPlot {
    const BatchOptions *options;
    const RunSettings *run;   // its output folder is the data file's
    int failed;
};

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
    if (!GraphImageName(plot, graph->title ? graph->title : "graph", path, sizeof path) ||
        !PlotWriteImage(graph, kind, width, height, path)) {
        fprintf(stderr, "queldo: cannot write the graph image %s\n", path);
        plot->failed = 1;
        char warning[PF_PATH_CAP + 64];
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
    SpikeParamsSetDefaults(params);
    int bad = BatchLoadParameters(params, options->paramsFile, stderr);
    bad += BatchApplySettings(params, options->settings, options->setCount, stderr);
    // The dialog keeps wrong values out for desktop users; here nothing else would.
    if (bad == 0)
        bad += BatchCheckChannels(params, stderr);
    return bad == 0;
}

static int PrepareTableFolder(const char *tableDir)
{
    int err = PF_OK;
    if (!tableDir || PfCreateFolder(tableDir, &err))
        return 1;
    fprintf(stderr, "queldo: cannot create the table folder %s: %s\n", tableDir, PfErrorText(err, tableDir));
    return 0;
}

static int PrepareOutputFolder(const char *outDir)
{
    int err = 0;
    if (!outDir)
        return 1;
    if (PfCreateFolder(outDir, &err))
        return 1;
    fprintf(stderr, "queldo: cannot create the output folder %s: %s\n", outDir, PfErrorText(err, outDir));
    return 0;
}

// ---- the run ----------------------------------------------------------------

struct BatchRunState {
    const BatchOptions *options;   // with the data files of the collection
    const char *const *outDirs;    // each data file's output folder (null: beside it)
    RunSettings run;
    OutputsInputs inputs;          // what no output may replace
    RunRecord record;
    int recording;
    PfDigestCache *digests;   // the data files' digests known from earlier runs, or null
    int helpersPerJob;        // threads besides its own that a worker process may run
    int failed;          // data files that failed
    int imagesFailed;    // graph images not written
    int inWorker;        // this process is a worker: rows go on with the file's report
    BatchPlot plot;
    AnalysisEvents events;
    ByteBuffer reviewNames;  // --review: each data file's picture name with its NUL, in order
    ByteBuffer reviewRows;   // --review: the index page's rows so far
    ReviewPicture *review;   // --review: the picture of the data file being analysed
};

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

static void SetBatchEvents(BatchRunState *b)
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

// ---- review pictures ---------------------------------------------------------

static const char *ReviewExtension(const BatchOptions *options)
{
    return options->plotFormat[0] ? options->plotFormat : "png";
}

// Every picture's name, decided before any file is analysed, so that the
// names do not depend on which process analyses which file.
static int NameReviewPictures(BatchRunState *b)
{
    const BatchOptions *options = b->options;
    for (int i = 0; i < options->fileCount; ++i) {
        char name[512];
        if (!ReviewPictureName(options->files[i], ReviewExtension(options), &b->reviewNames, name, sizeof name))
            name[0] = '\0';
        BufferAppend(&b->reviewNames, name, strlen(name) + 1);
    }
    return !b->reviewNames.failed;
}

static const char *ReviewNameOf(const BatchRunState *b, int index)
{
    size_t at = 0;
    for (int i = 0; i < index && at < b->reviewNames.size; ++i)
        at += strlen(b->reviewNames.data + at) + 1;
    return at < b->reviewNames.size ? b->reviewNames.data + at : "";
}

static void WriteReviewPicture(const BatchRunState *b, int index, ByteBuffer *report)
{
    const BatchOptions *options = b->options;
    const char *name = ReviewNameOf(b, index);
    const char *format = ReviewExtension(options);
    ReviewImageFormat kind = strcmp(format, "svg") == 0   ? REVIEW_IMAGE_SVG
                             : strcmp(format, "pdf") == 0 ? REVIEW_IMAGE_PDF
                                                          : REVIEW_IMAGE_PNG;
    char path[PF_PATH_CAP], summary[128];
    if (!name[0] || TextFormat(path, sizeof path, "%s/%s", options->reviewDir, name) >= sizeof path ||
        !ReviewWritePicture(b->review, kind, path, summary, sizeof summary)) {
        fprintf(stderr, "queldo: cannot write the review picture %s/%s\n", options->reviewDir, name);
        char warning[PF_PATH_CAP + 64];
        TextFormat(warning, sizeof warning, "cannot write the review picture %s/%s", options->reviewDir, name);
        ReportAddText(report, REPORT_WARNING, warning);
        ReportAdd(report, REPORT_IMAGE_FAILED, "", 0);
        return;
    }
    ReportOutputWritten(path);
    char item[700];
    TextFormat(item, sizeof item, "%s\t%s", name, summary);
    ReportAddText(report, REPORT_REVIEW, item);
}

static int PrepareReviewFolder(const char *reviewDir)
{
    int err = 0;
    if (!reviewDir || PfCreateFolder(reviewDir, &err))
        return 1;
    fprintf(stderr, "queldo: cannot create the review folder %s: %s\n", reviewDir, PfErrorText(err, reviewDir));
    return 0;
}

static int WriteReviewIndex(const BatchRunState *b)
{
    if (ReviewWriteIndex(b->options->reviewDir, b->run.params, &b->reviewRows))
        return 1;
    fprintf(stderr, "queldo: cannot write the review page %s/index.html\n", b->options->reviewDir);
    return 0;
}

// The data file's row of the index page, from what its report says.
static void AddReviewRow(BatchRunState *b, int index, const ByteBuffer *report)
{
    ByteBuffer warnings = {};
    char picture[512] = "", summary[128] = "";
    int analysed = 0;
    size_t at = 0;
    char kind;
    const char *bytes;
    size_t size;
    while (ReportNext(report, &at, &kind, &bytes, &size)) {
        if (kind == REPORT_WARNING) {
            BufferAppend(&warnings, bytes, size);
            BufferAppend(&warnings, "", 1);
        } else if (kind == REPORT_RESULT) {
            analysed = size > 0 && bytes[0] == '1';
        } else if (kind == REPORT_REVIEW) {
            const char *tab = (const char *)memchr(bytes, '\t', size);
            if (!tab)
                continue;
            TextFormat(picture, sizeof picture, "%.*s", (int)(tab - bytes), bytes);
            TextFormat(summary, sizeof summary, "%.*s", (int)(size - (size_t)(tab - bytes) - 1), tab + 1);
        }
    }
    ReviewAppendIndexRow(&b->reviewRows, b->options->files[index], analysed, summary, &warnings, picture);
    BufferFree(&warnings);
}

// The data file's digest for the run record: known from an earlier run
// when the file has not changed since, else made on a thread of its own
// while the file is analysed (hashing costs about as much as the analysis).
// The item waits in its own buffer.
struct DataDigest {
    const char *name;
    PfDigestCache *cache;
    ByteBuffer item;
};

static void MakeDataDigest(void *context, int)
{
    auto *digest = static_cast<DataDigest *>(context);
    ReportAddDataDigest(&digest->item, digest->name, digest->cache);
}

// Starts the digest; null when it was made here (known, or for want of a
// thread).
static PfWorker *StartDataDigest(DataDigest *digest)
{
    if (ReportAddKnownDataDigest(&digest->item, digest->name, digest->cache))
        return nullptr;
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
// report. The run's memory of outputs (b->run.memory) is the caller's.
static void AnalyseDataFile(void *context, int index, ByteBuffer *report)
{
    auto *b = static_cast<BatchRunState *>(context);
    const char *name = b->options->files[index];
    gFile.name = name;
    gFile.report = report;
    gFile.reason[0] = '\0';
    BufferClear(&gFile.outputs);
    b->run.outputFolder = b->outDirs[index];
    DataDigest digest = {name, b->digests, {}};
    // A pipe or a device is never read, not even to be hashed.
    int special = PfIsSpecialFile(name);
    if (b->recording && special)
        ReportAddDigestOfNothing(&digest.item, name);
    PfWorker *hasher = b->recording && !special ? StartDataDigest(&digest) : nullptr;
    if (b->options->reviewDir)
        b->review = new (std::nothrow) ReviewPicture{};
    int analysed = RunAnalysisFile(&b->run, name);
    b->run.progress->window = nullptr;
    if (b->review) {
        if (analysed)
            WriteReviewPicture(b, index, report);
        ReviewFree(b->review);
        delete b->review;
        b->review = nullptr;
    }
    PfWorkerStop(hasher);
    if (b->recording) {
        BufferAppend(report, digest.item.data, digest.item.size);
        report->failed |= digest.item.failed;
    }
    BufferFree(&digest.item);
    if (b->recording)
        ReportOutputDigests(report);
    char result[sizeof gFile.reason + 8];
    TextFormat(result, sizeof result, "%d\t%s", analysed,
               analysed ? "" : gFile.reason[0] ? gFile.reason : "Error in Countspike");
    ReportAddText(report, REPORT_RESULT, result);
    gFile.report = nullptr;
    gFile.name = "";
}

// In a worker: the parent draws the only progress bar and writes the tables.
static void AnalyseDataFileInWorker(void *context, int index, OutputsMemory *memory, ByteBuffer *report)
{
    auto *b = static_cast<BatchRunState *>(context);
    PfWorkerLimitThreads(b->helpersPerJob);
    gProgress.shows = 0;
    b->inWorker = 1;
    memory->inputs = &b->inputs;
    b->run.memory = memory;
    AnalyseDataFile(context, index, report);
    b->run.memory = nullptr;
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
        else if (kind == REPORT_DIGEST_NEW && size == sizeof(ReportDigestNew)) {
            ReportDigestNew digest;
            memcpy(&digest, bytes, sizeof digest);
            PfDigestCacheRemember(b->digests, &digest.key, digest.hex);
        }
    }
    if (b->options->reviewDir)
        AddReviewRow(b, index, report);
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
    OutputsMemory memory = {};
    memory.inputs = &b->inputs;
    b->run.memory = &memory;
    for (int i = 0; i < b->options->fileCount; ++i) {
        ByteBuffer report = {};
        AnalyseDataFile(b, i, &report);
        DeliverDataFile(b, i, &report);
        BufferFree(&report);
    }
    b->run.memory = nullptr;
    OutputsMemoryFree(&memory);
}

static int AnalyseInWorkers(BatchRunState *b, int jobs)
{
    // The workers share the processors: each may add threads only for the
    // processors the others leave.
    int workers = jobs < b->options->fileCount ? jobs : b->options->fileCount;
    b->helpersPerJob = PfProcessorCount() / workers - 1;
    JobsWork work = {b->options->fileCount, b->options->files, b->outDirs,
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

static int AnalyseInFolders(const BatchOptions *options, const char *const *outDirs,
                            const char *version);

// No output may replace a file the run reads: its data files, its parameter file.
static void ProtectInputs(const BatchOptions *options, OutputsInputs *protect)
{
    const char **inputs = static_cast<const char **>(
        calloc((size_t)options->fileCount + 1, sizeof(const char *)));
    if (!inputs)
        return;
    memcpy(inputs, options->files, sizeof(const char *) * (size_t)options->fileCount);
    inputs[options->fileCount] = options->paramsFile;
    OutputsProtectInputs(protect, inputs, options->fileCount + 1);
    free(inputs);
}

// Each data file's output folder: --out, and below it the file's place in
// its folder or list; null without --out.
struct OutputFolders {
    std::vector<std::string> names;
    std::vector<const char *> ofFiles;
};

static void NameOutputFolders(const BatchOptions *options, const InputList *inputs,
                              OutputFolders *folders)
{
    folders->names.assign((size_t)inputs->count, std::string());
    folders->ofFiles.assign((size_t)inputs->count + 1, nullptr);
    for (int i = 0; options->outDir && i < inputs->count; ++i) {
        std::string &name = folders->names[(size_t)i];
        name = options->outDir;
        if (inputs->places[i])
            name += std::string("/") + inputs->places[i];
        folders->ofFiles[(size_t)i] = name.c_str();
    }
}

// Every output folder is checked before any is made: a refused command line
// leaves nothing behind.
static int OutputFoldersFit(const BatchOptions *options, const OutputFolders *folders)
{
    if (!CountspikeOutputFolderFits(options->outDir)) {
        fprintf(stderr, "queldo: the output folder's name is too long: %s\n", options->outDir);
        return 0;
    }
    for (const std::string &name : folders->names)
        if (!CountspikeOutputFolderFits(name.c_str())) {
            fprintf(stderr, "queldo: the output folder's name is too long: %s\n", name.c_str());
            return 0;
        }
    return 1;
}

// The folders are made before the run, so that the check for colliding
// outputs finds every folder an output may go in.
static int PrepareOutputFolders(const BatchOptions *options, const OutputFolders *folders)
{
    if (!PrepareOutputFolder(options->outDir))
        return 0;
    const std::string *previous = nullptr;
    for (const std::string &name : folders->names) {
        if (previous && name == *previous)
            continue;
        if (!name.empty() && !PrepareOutputFolder(name.c_str()))
            return 0;
        previous = &name;
    }
    return 1;
}

static int AnalyseCollection(const BatchOptions *options, const char *const *outDirs,
                             const char *version);

static int AnalyseFiles(const BatchOptions *given, const char *version)
{
    // A parameter file that cannot be read is a wrong command line.
    if (!LoadBatchParameters(given, &gSpikeParams))
        return BATCH_EXIT_USAGE;
    if (given->tableDir && !TablesFolderFits(given->tableDir)) {
        fprintf(stderr, "queldo: the table folder's name is too long: %s\n", given->tableDir);
        return BATCH_EXIT_USAGE;
    }
    InputSource source = {given->files, given->fileCount, given->lists, given->listCount,
                          given->nulSeparated};
    InputList inputs;
    if (!InputsCollect(&source, &inputs, stderr)) {
        InputsFree(&inputs);
        return BATCH_EXIT_USAGE;
    }
    // A folder without data files is an input that gave nothing: the run
    // fails as for a file that could not be analysed; with nothing else
    // named there is nothing to run.
    if (inputs.count == 0 && inputs.emptyFolders > 0) {
        InputsFree(&inputs);
        return BATCH_EXIT_FAILED;
    }
    InputsDropRepeats(&inputs, stderr);
    if (given->chunkCount > 0)
        InputsKeepChunk(&inputs, given->chunk, given->chunkCount);
    BatchOptions options = *given;
    options.files = inputs.paths;
    options.fileCount = inputs.count;
    OutputFolders folders;
    NameOutputFolders(&options, &inputs, &folders);
    int status = !OutputFoldersFit(&options, &folders) ? BATCH_EXIT_USAGE
                 : !PrepareOutputFolders(&options, &folders) || !PrepareReviewFolder(options.reviewDir) ||
                         !PrepareTableFolder(options.tableDir)
                     ? BATCH_EXIT_FAILED
                     : AnalyseInFolders(&options, folders.ofFiles.data(), version);
    if (status == BATCH_EXIT_OK && inputs.emptyFolders > 0)
        status = BATCH_EXIT_FAILED;
    InputsFree(&inputs);
    return status;
}

// Takes the run's folders (batch/folders.h) for the whole collection.
static int AnalyseInFolders(const BatchOptions *options, const char *const *outDirs,
                            const char *version)
{
    BatchFolders folders;
    BatchFolderPlan folderPlan = {options->files,    options->fileCount, outDirs,
                                  options->tableDir, options->reviewDir,  !options->noRecord,
                                  options->wait};
    if (!BatchFoldersTake(&folders, &folderPlan, stderr))
        return BATCH_EXIT_FAILED;
    int status = AnalyseCollection(options, outDirs, version);
    BatchFoldersRelease(&folders);
    return status;
}

static int AnalyseCollection(const BatchOptions *options, const char *const *outDirs,
                             const char *version)
{
    static BatchRunState b;
    b = BatchRunState{};
    b.options = options;
    b.outDirs = outDirs;
    if (options->reviewDir && !NameReviewPictures(&b)) {
        fprintf(stderr, "queldo: out of memory\n");
        return BATCH_EXIT_FAILED;
    }
    b.run = RunSettings{nullptr, 0, &gSpikeParams, &gProgressInfo, options->outDir};
    b.plot = BatchPlot{options, &b.run, 0};
    SetBatchEvents(&b);
    b.recording = !options->noRecord;
    char cacheFolder[4096];
    if (b.recording && PfDigestCacheFolder(cacheFolder, sizeof cacheFolder))
        b.digests = PfDigestCacheOpen(cacheFolder);
    if (b.recording && !StartRecord(&b, version)) {
        PfDigestCacheClose(b.digests);
        fprintf(stderr, "queldo: out of memory\n");
        return BATCH_EXIT_FAILED;
    }
    if (options->tableDir && !TablesBegin(options->tableDir, stderr)) {
        PfDigestCacheClose(b.digests);
        if (b.recording)
            RecordFree(&b.record);
        return BATCH_EXIT_FAILED;
    }
    TellParameterNotes();
    const PfUiServices *previous = PfSetUi(BatchUi(options->quiet, options->fileCount));
    ProtectInputs(options, &b.inputs);
    PfCatchStops();

    int jobs = options->jobs ? options->jobs : PfProcessorCount();
    if (jobs < 2 || options->fileCount < 2 || !AnalyseInWorkers(&b, jobs))
        AnalyseHere(&b);
    int tabled = !options->tableDir || TablesEnd(stderr);
    if (options->tableDir && tabled)
        b.record.tableDir = options->tableDir;
    int recorded = !b.recording || RecordWrite(&b.record, stderr);
    int indexed = !options->reviewDir || WriteReviewIndex(&b);
    PfDigestCacheSave(b.digests);
    PfDigestCacheClose(b.digests);

    PfReleaseStops();
    OutputsInputsFree(&b.inputs);
    PfSetUi(previous);
    if (b.recording)
        RecordFree(&b.record);
    BufferFree(&gFile.outputs);
    BufferFree(&b.reviewNames);
    BufferFree(&b.reviewRows);
    return b.failed || b.imagesFailed || !tabled || !recorded || !indexed ? BATCH_EXIT_FAILED : BATCH_EXIT_OK;
}

static int PrintParameters(const BatchOptions *options)
{
    SpikeParams params;
    if (!LoadBatchParameters(options, &params))
        return BATCH_EXIT_USAGE;
    return PrintSpikeParameters(&params, stdout) ? BATCH_EXIT_OK : BATCH_EXIT_FAILED;
}

// 1 when no folder to merge is named twice (by identity: "a" and "./a", or a
// link to it), whose rows or record would be merged twice; else 0 after a line.
static int FoldersToMergeAreDistinct(const BatchOptions *options, const char *option)
{
    for (int i = 1; i < options->fileCount; ++i)
        for (int j = 0; j < i; ++j)
            if (PfSameFile(options->files[j], options->files[i])) {
                fprintf(stderr, "queldo: %s names one folder twice: %s and %s\n", option, options->files[j],
                        options->files[i]);
                return 0;
            }
    return 1;
}

int BatchRun(const BatchOptions *options, const char *version)
{
    switch (options->command) {
    case BATCH_ANALYSE:
        return AnalyseFiles(options, version);
    case BATCH_MERGE_RECORDS:
        if (!FoldersToMergeAreDistinct(options, "--merge-records"))
            return BATCH_EXIT_USAGE;
        return RecordMerge(options->fileCount, options->files, version, options->argc,
                           options->argv, stdout, stderr)
                   ? BATCH_EXIT_OK
                   : BATCH_EXIT_FAILED;
    case BATCH_MERGE_TABLES:
        if (!FoldersToMergeAreDistinct(options, "--merge-tables"))
            return BATCH_EXIT_USAGE;
        return TablesMerge(options->fileCount, options->files, options->tableDir, stderr)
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
        fprintf(stderr, "queldo: %s\nTry 'queldo --help'.\n", error);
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
