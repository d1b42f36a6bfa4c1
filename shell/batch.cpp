/*
 * Runs the program from the command line without a window. BatchMain parses the words into a
 * BatchOptions, whose strings point into argv, and BatchRun picks the action from it. An analysis
 * loads the shared gSpikeParams, then redirects the output folder, the user interface services
 * and, with a plot format, the graph display for the length of the run, and takes the redirections
 * back afterwards. Failures come back as exit codes, with the reason on standard error.
 */
#include "shell/batch.h"

#include "analysis/analysis.h"
#include "analysis/countspike.h"
#include "analysis/run.h"
#include "plot/plot.h"
#include "shell/settings.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/ui.h"

#include <cstring>

// The caller picks the stream: standard output when help was asked for, standard error after a
// mistake, so that redirected results stay free of it. The text is separate from the parser and
// has to be changed along with it.
void BatchPrintUsage(FILE *out)
{
    fputs("usage: queldo --batch [--params FILE] [--out DIR] [--plot png|svg|pdf] [--quiet] FILE...\n"
          "       queldo --print-params [--params FILE]\n"
          "       queldo --help | --version\n"
          "\n"
          "  --batch         analyse each FILE with the parameters in effect, without a window;\n"
          "                  the output files are written beside each data file\n"
          "  --params FILE   take the section \"Parameters\" of this parameter file after the\n"
          "                  defaults and the settings file\n"
          "  --out DIR       write the output files into DIR (created when missing), same names\n"
          "  --plot png|svg|pdf\n"
          "                  write the f/I graph of each file with frequencies beside its\n"
          "                  outputs, named after the data file: NAME-fI.png (or .svg, .pdf)\n"
          "  --quiet         no progress bar on standard error\n"
          "  --print-params  print the parameters in effect as the section \"Parameters\"\n"
          "\n"
          "Warnings go to standard error, each file's result text to standard output.\n"
          "Exit status: 0 every file analysed, 1 a file failed, 2 a wrong command line.\n"
          "Without an option, queldo [FILE...] starts the desktop program.\n",
          out);
}

// Returns 0 so that the parser can report and leave in one statement. With an argument the text
// reads "unknown option: --foo"; with null it is the reason alone.
static int Fail(char *error, size_t cap, const char *reason, const char *argument)
{
    TextFormat(error, cap, "%s%s%s", reason, argument ? ": " : "", argument ? argument : "");
    return 0;
}

// Takes the value of the option at argv[*i]; 0 when it is missing.
static int TakeValue(int argc, const char *const *argv, int *i, const char **value)
{
    // The next word is taken whatever it looks like, even with a leading dash. On success *i rests
    // on the value, and the caller's loop steps past it.
    if (*i + 1 >= argc)
        return 0;
    *i += 1;
    *value = argv[*i];
    return 1;
}

// Only an exact match counts, and *command is written only then.
static int ParseCommandWord(const char *word, BatchCommand *command)
{
    static const struct {
        const char *word;
        BatchCommand command;
    } kWords[] = {
        {"--batch", BATCH_ANALYSE},
        {"--print-params", BATCH_PRINT_PARAMS},
        {"--help", BATCH_HELP},
        {"--version", BATCH_VERSION},
    };
    for (const auto &w : kWords) {
        if (strcmp(word, w.word) == 0) {
            *command = w.command;
            return 1;
        }
    }
    return 0;
}

// Returns 1 with options filled, or 0 with the reason in error. The command has to be the first
// word: "--params p --batch" is refused, because "--params" is no command. The strings in options
// are not copied, so argv must outlive them.
int BatchParseArguments(int argc, const char *const *argv, BatchOptions *options, char *error,
                        size_t cap)
{
    // Later code relies on the cleared state: a null outDir means beside the data file, and an
    // empty plotFormat means no graph images.
    memset(options, 0, sizeof *options);
    TextCopy(error, cap, "");
    // No words at all is not an error here; the command simply stays as cleared.
    if (argc < 2)
        return 1;
    if (argv[1][0] != '-')
        return Fail(error, cap, "data files without an option go to the desktop program; analyse them with --batch", nullptr);
    if (!ParseCommandWord(argv[1], &options->command))
        return Fail(error, cap, "unknown command", argv[1]);
    // These two stand alone: "--help x" is refused with "unexpected argument: x".
    if (options->command == BATCH_HELP || options->command == BATCH_VERSION)
        return argc == 2 ? 1 : Fail(error, cap, "unexpected argument", argv[2]);

    // Options end at the first word that is not one; everything from there on is a data file, even
    // a later "--quiet". An option given twice keeps its last value.
    int i = 2;
    for (; i < argc; ++i) {
        const char *a = argv[i];
        // Skipped itself, so that data files whose names begin with a dash can follow.
        if (strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        // A lone "-" also ends the options and counts as a file name.
        if (a[0] != '-' || a[1] == '\0')
            break;
        const char *value = nullptr;
        // The one option both commands share. The others also test for BATCH_ANALYSE, so with
        // --print-params they end up as unknown options.
        if (strcmp(a, "--params") == 0) {
            if (!TakeValue(argc, argv, &i, &value))
                return Fail(error, cap, "--params needs a parameter file", nullptr);
            options->paramsFile = value;
        } else if (strcmp(a, "--out") == 0 && options->command == BATCH_ANALYSE) {
            // An empty name is refused because GraphImageName joins folder and file with a slash:
            // it would turn "cell1.abf" into "/cell1.abf", in the root folder.
            if (!TakeValue(argc, argv, &i, &value) || value[0] == '\0')
                return Fail(error, cap, "--out needs a folder", nullptr);
            options->outDir = value;
        } else if (strcmp(a, "--plot") == 0 && options->command == BATCH_ANALYSE) {
            // Only these three words pass, which lets WriteGraphImage take whatever is neither svg
            // nor pdf as png.
            if (!TakeValue(argc, argv, &i, &value) ||
                (strcmp(value, "png") != 0 && strcmp(value, "svg") != 0 && strcmp(value, "pdf") != 0))
                return Fail(error, cap, "--plot takes png, svg or pdf", nullptr);
            TextCopy(options->plotFormat, sizeof options->plotFormat, value);
        } else if (strcmp(a, "--quiet") == 0 && options->command == BATCH_ANALYSE) {
            options->quiet = 1;
        } else {
            return Fail(error, cap, "unknown option", a);
        }
    }
    // The files are the tail of argv itself. With "queldo --batch --quiet a b", i stops at 3 and
    // fileCount is 5 - 3 = 2.
    options->files = argv + i;
    options->fileCount = argc - i;
    if (options->command == BATCH_PRINT_PARAMS && options->fileCount > 0)
        return Fail(error, cap, "unexpected argument", argv[i]);
    if (options->command == BATCH_ANALYSE && options->fileCount == 0)
        return Fail(error, cap, "no data file given", nullptr);
    return 1;
}

// ---- the services of a batch run -------------------------------------------

// Like the console services, except that the clipboard, which a batch run
// does not touch, becomes standard output: the result text of each file.
static int BatchClipboardToStdout(const char *text)
{
    // Null is written as empty text. The length is tested before the last character is read, and a
    // newline is added only where the text lacks one, so each result starts on a fresh line.
    fputs(text ? text : "", stdout);
    size_t length = text ? strlen(text) : 0;
    if (length == 0 || text[length - 1] != '\n')
        fputc('\n', stdout);
    // Flushed per text, so a result is not held in the buffer while later files are analysed.
    fflush(stdout);
    return 1;
}

// Works on a copy, which leaves the console's own table unchanged. The copy is static because the
// returned pointer is used long after this function ends.
static const PfUiServices *BatchUi()
{
    static PfUiServices services;
    services = *PfConsoleUi();
    services.setClipboardText = BatchClipboardToStdout;
    return &services;
}

// ---- graph images ----------------------------------------------------------

struct BatchPlot {
    const BatchOptions *options;
    // Set by the hook, which has no return value, and read once the run is over.
    int failed;
};

// "dir/cell1.abf" -> "<out or dir>/cell1-fI.png".
static int GraphImageName(const BatchOptions *options, const char *dataFile, char *path, size_t cap)
{
    // Only the part after the last slash moves into the output folder; without one the whole name
    // is used.
    const char *base = strrchr(dataFile, '/');
    base = base ? base + 1 : dataFile;
    size_t needed = options->outDir
                        ? TextFormat(path, cap, "%s/%s", options->outDir, base)
                        : TextCopy(path, cap, dataFile);
    // A length of cap or more counts as cut short, so nothing is written under a truncated name.
    if (needed >= cap)
        return 0;
    char *dot = strrchr(path, '.');
    // A dot inside a folder name is no extension: "run.d/cell1" becomes "run.d/cell1-fI.png".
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
    // The context is the BatchPlot that AnalyseFiles registered along with this hook.
    auto *plot = static_cast<BatchPlot *>(context);
    const char *format = plot->options->plotFormat;
    PlotImageFormat kind = strcmp(format, "svg") == 0   ? PLOT_IMAGE_SVG
                           : strcmp(format, "pdf") == 0 ? PLOT_IMAGE_PDF
                                                        : PLOT_IMAGE_PNG;
    char path[1024];
    int width, height;
    PlotWindowClientSize(graph, &width, &height);
    // The title serves as the data file's path, so it decides where the image goes; a graph
    // without one becomes "graph-fI". If no name can be made, the image is not attempted.
    if (!GraphImageName(plot->options, graph->title ? graph->title : "graph", path, sizeof path) ||
        !PlotWriteImage(graph, kind, width, height, path)) {
        fprintf(stderr, "queldo: cannot write the graph image %s\n", path);
        // One failed image does not stop the run; it only changes the exit code at the end.
        plot->failed = 1;
    }
}

// The defaults go in first, so a parameter that no file sets still has a value. On failure the
// message is already printed and the caller only chooses the exit code.
static int LoadBatchParameters(const BatchOptions *options, SpikeParams *params)
{
    char error[512];
    SpikeParamsSetDefaults(params);
    if (!BatchLoadParameters(params, options->paramsFile, error, sizeof error)) {
        fprintf(stderr, "queldo: %s\n", error);
        return 0;
    }
    return 1;
}

static int PrepareOutputFolder(const char *outDir)
{
    int err = 0;
    // Without --out the files go beside the data, so there is no folder to make.
    if (!outDir)
        return 1;
    if (PfCreateFolder(outDir, &err))
        return 1;
    fprintf(stderr, "queldo: cannot create the output folder %s\n", outDir);
    return 0;
}

static int AnalyseFiles(const BatchOptions *options)
{
    // A parameter file that cannot be read is a wrong command line.
    if (!LoadBatchParameters(options, &gSpikeParams))
        return BATCH_EXIT_USAGE;
    // The name is checked before the folder is made: a refused command line
    // leaves nothing behind.
    if (!CountspikeSetOutputFolder(options->outDir)) {
        fprintf(stderr, "queldo: the output folder's name is too long: %s\n", options->outDir);
        return BATCH_EXIT_USAGE;
    }
    if (!PrepareOutputFolder(options->outDir)) {
        // The folder was already set above, so this early way out has to take it back.
        CountspikeSetOutputFolder(nullptr);
        return BATCH_EXIT_FAILED;
    }
    BatchPlot plot = {options, 0};
    // The hook holds the address of the local plot, so it must be removed before this function
    // returns.
    if (options->plotFormat[0])
        PlotSetShowHook(WriteGraphImage, &plot);
    // Installed only after the last early return, so a single restore below is enough. The
    // previous services are kept for it.
    const PfUiServices *previous = PfSetUi(BatchUi());
    PfConsoleSetQuiet(options->quiet);

    RunSettings run = {nullptr, 0, &gSpikeParams, &gProgressInfo};
    int failed = 0;
    RunAnalysisList(&run, options->files, options->fileCount, &failed);

    CountspikeSetOutputFolder(nullptr);
    PfSetUi(previous);
    if (options->plotFormat[0])
        PlotSetShowHook(nullptr, nullptr);
    // A run whose files were all analysed still fails if one graph image could not be written.
    return failed || plot.failed ? BATCH_EXIT_FAILED : BATCH_EXIT_OK;
}

// Loads into a local set, so the shared gSpikeParams stays as it was. Unreadable parameters and a
// failed print give different exit codes.
static int PrintParameters(const BatchOptions *options)
{
    SpikeParams params;
    if (!LoadBatchParameters(options, &params))
        return BATCH_EXIT_USAGE;
    return PrintSpikeParameters(&params, stdout) ? BATCH_EXIT_OK : BATCH_EXIT_FAILED;
}

// Each real command returns from its case; what leaves the switch had no command and gets the
// usage text as an error.
int BatchRun(const BatchOptions *options, const char *version)
{
    switch (options->command) {
    case BATCH_ANALYSE:
        return AnalyseFiles(options);
    case BATCH_PRINT_PARAMS:
        return PrintParameters(options);
    case BATCH_HELP:
        BatchPrintUsage(stdout);
        return BATCH_EXIT_OK;
    case BATCH_VERSION:
        printf("queldo %s\n", version);
        return BATCH_EXIT_OK;
    case BATCH_NONE:
        break;
    }
    BatchPrintUsage(stderr);
    return BATCH_EXIT_USAGE;
}

// The reason is printed before the usage text. Options stay valid through the run because argv
// belongs to the caller.
int BatchMain(int argc, const char *const *argv, const char *version)
{
    BatchOptions options;
    char error[300];
    if (!BatchParseArguments(argc, argv, &options, error, sizeof error)) {
        fprintf(stderr, "queldo: %s\n", error);
        BatchPrintUsage(stderr);
        return BATCH_EXIT_USAGE;
    }
    return BatchRun(&options, version);
}
