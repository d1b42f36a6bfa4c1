// The command line of queldo: its usage text, its parsing into BatchOptions.
#include "batch/batch.h"

#include "platform/text.h"

#include <cstdlib>
#include <cstring>

void BatchPrintUsage(FILE *out)
{
    // Written with fputs, so no character of the text is taken as a conversion.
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
          "                  1: one after the other; small files take fewer, one and one\n"
          "                  more for every 32 KiB of the average file, at least two); the\n"
          "                  outputs, the tables, the run record and the texts on standard\n"
          "                  output and error are the same whatever N\n"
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

// Writes the reason, followed by a colon and the argument when there is one: "unknown option" with
// "--foo" gives "unknown option: --foo". Returns 0, so that a parser can stop with "return
// Fail(...)".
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
    // A value after "=" counts even when it is empty: "--out=" gives "", which the options that
    // need a folder or a list refuse themselves.
    if (given) {
        *value = given;
        return 1;
    }
    // Without "=", the next argument is the value even if it begins with "-". Moving *i onto it
    // keeps the caller's loop from reading it again as a file or an option.
    if (*i + 1 >= argc)
        return 0;
    *i += 1;
    *value = argv[*i];
    return 1;
}

// Only an exact match counts, so "--batch=x" is no command. When nothing matches, *command is left
// as it was.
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
    // The whole text must be a number: end equal to text means no digits, and a character left at
    // end means something follows them, as in "4x". The range is tested on the long, before the
    // cast to int. As 0 is refused, jobs stays 0 only when --jobs was not given.
    if (end == text || *end != '\0' || n < 1 || n > 256)
        return 0;
    *jobs = (int)n;
    return 1;
}

// "K/N" with 1 <= K <= N.
static int ParseChunk(const char *text, int *chunk, int *chunkCount)
{
    char *slash = nullptr, *end = nullptr;
    // The first number must stop exactly at the slash: "3/8" gives k = 3 and leaves "/8" for the
    // second.
    long k = strtol(text, &slash, 10);
    if (slash == text || *slash != '/')
        return 0;
    long n = strtol(slash + 1, &end, 10);
    // n < k refuses "9/8". With the upper limit on n and k no larger than n, both fit an int.
    // Nothing is stored until both numbers have passed.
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
    // Only a word with two dashes is split at its first "=". While given stays null, TakeValue
    // looks to the next argument instead.
    const char *equals = word[1] == '-' ? strchr(word, '=') : nullptr;
    // "--jobs=4" leaves "--jobs" in a and "4" in given. A name too long for a goes on to the copy
    // of the whole word, which does not fit either and is refused as unknown.
    if (equals && (size_t)(equals - word) < sizeof a) {
        memcpy(a, word, (size_t)(equals - word));
        a[equals - word] = '\0';
        // Points into argv, like every value kept in the options, so argv must live as long as
        // they do.
        given = equals + 1;
    } else if (TextCopy(a, sizeof a, word) >= sizeof a) {
        return Fail(error, cap, "unknown option", word);
    }
    const char *value = nullptr;
    // The options of --batch alone are tested together with this, so under --print-params they run
    // down to the last branch and are refused as unknown.
    int analyse = options->command == BATCH_ANALYSE;
    // These are plain switches; "--quiet=1" is refused instead of having its value dropped.
    int takesNoValue = strcmp(a, "--quiet") == 0 || strcmp(a, "--no-record") == 0 ||
                       strcmp(a, "--null") == 0 || strcmp(a, "--wait") == 0;
    // --merge-records takes no option at all, so every one that gets here is refused.
    if (options->command == BATCH_MERGE_RECORDS || (given && takesNoValue)) {
        return Fail(error, cap, "unknown option", word);
    } else if (options->command == BATCH_MERGE_TABLES) {
        // --table is the only option of --merge-tables. It is handled ahead of the chain below,
        // where --table belongs to --batch.
        if (strcmp(a, "--table") != 0)
            return Fail(error, cap, "unknown option", word);
        if (!TakeValue(argc, argv, i, given, &value) || value[0] == '\0')
            return Fail(error, cap, "--table needs a folder", nullptr);
        options->tableDir = value;
    } else if (strcmp(a, "--params") == 0) {
        if (!TakeValue(argc, argv, i, given, &value))
            return Fail(error, cap, "--params needs a parameter file", nullptr);
        // An option that holds one value may be repeated; the later value replaces the earlier
        // one.
        options->paramsFile = value;
    } else if (strcmp(a, "--out") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, given, &value) || value[0] == '\0')
            return Fail(error, cap, "--out needs a folder", nullptr);
        options->outDir = value;
    } else if (strcmp(a, "--plot") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, given, &value) ||
            (strcmp(value, "png") != 0 && strcmp(value, "svg") != 0 && strcmp(value, "pdf") != 0))
            return Fail(error, cap, "--plot takes png, svg or pdf", nullptr);
        // Each of the three words has three letters and so fits the four bytes of plotFormat with
        // its NUL.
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
        // The list has argc entries and each --set uses up at least one argument, so the index
        // stays inside it. The text is kept as given; its KEY=VALUE form is not checked here.
        options->setList[options->setCount++] = value;
    } else if (strcmp(a, "--table") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, given, &value) || value[0] == '\0')
            return Fail(error, cap, "--table needs a folder", nullptr);
        options->tableDir = value;
    } else if (strcmp(a, "--files-from") == 0 && analyse) {
        if (!TakeValue(argc, argv, i, given, &value) || value[0] == '\0')
            return Fail(error, cap, "--files-from needs a list of data files", nullptr);
        // Lists add up in the order given, within argc entries for the same reason as the
        // settings.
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

// Needs options that BatchParseArguments has zeroed or filled. free accepts null, so lists never
// allocated do no harm, and the reset pointers make a second call harmless. files, settings and
// lists point to the same memory as the owned lists, so they are cleared with them.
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

// A lone "-" is not an option and is taken as a file name.
static int IsOptionWord(const char *a) { return a[0] == '-' && a[1] != '\0'; }

int BatchParseArguments(int argc, const char *const *argv, BatchOptions *options, char *error,
                        size_t cap)
{
    // Zeroed before anything can fail, so that BatchFreeOptions may follow any return. An option
    // not given then reads as null, 0 or "".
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
        // Words that are no command are passed over here; the second pass judges them.
        if (!IsOptionWord(argv[i]) || !ParseCommandWord(argv[i], &command))
            continue;
        // Index 0 is the program's own name, so commandAt 0 can stand for "none yet". Naming the
        // same command twice is refused as well.
        if (commandAt)
            return Fail(error, cap, "more than one command", argv[i]);
        commandAt = i;
        options->command = command;
    }
    if (!commandAt) {
        // With no command found, the first argument chooses the reason: a file name gets the hint
        // about --batch, an option is called unknown.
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
    // argc entries are enough for each of the three lists, because every entry comes from an
    // argument of its own. After a failure here, the lists already made stay in options until the
    // caller frees them.
    if (!options->fileList)
        return Fail(error, cap, "out of memory", nullptr);
    // Readers use this const view, while the parser fills the list through fileList.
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
        // ParseOption does not know the command words and would refuse this one.
        if (i == commandAt)
            continue;
        // Only the first "--" ends the options; a later one is taken as a file name.
        if (!optionsEnded && strcmp(a, "--") == 0) {
            optionsEnded = 1;
        } else if (!optionsEnded && IsOptionWord(a)) {
            // i goes by address because ParseOption moves it past a value standing in the next
            // argument. The reason is already in error when it returns 0.
            if (!ParseOption(argc, argv, &i, options, error, cap))
                return 0;
        } else if (options->command == BATCH_PRINT_PARAMS) {
            return Fail(error, cap, "unexpected argument", a);
        } else {
            // Data files or folders for --batch, folders of earlier runs for the two merges.
            options->fileList[options->fileCount++] = a;
        }
    }
    // What is missing can be told only after the last argument, since files and options come in
    // any order. A list from --files-from does in place of a file name.
    if (options->command == BATCH_ANALYSE && options->fileCount == 0 && options->listCount == 0)
        return Fail(error, cap, "no data file given", nullptr);
    if (options->command == BATCH_MERGE_RECORDS && options->fileCount == 0)
        return Fail(error, cap, "no folder of a run record given", nullptr);
    if (options->command == BATCH_MERGE_TABLES && (options->fileCount == 0 || !options->tableDir))
        return Fail(error, cap, "--merge-tables needs the folders of the tables and --table DIR",
                    nullptr);
    return 1;
}

int BatchHasOption(int argc, const char *const *argv, const char *option)
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        // A named option must equal the whole argument: "--jobs" does not match "--jobs=4". With a
        // null option, "-" alone does not count.
        if (option ? strcmp(argv[i], option) == 0 : argv[i][0] == '-' && argv[i][1] != '\0')
            return 1;
    }
    return 0;
}
