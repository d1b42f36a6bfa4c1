// The batch front end: the same run driver and Countspike as the desktop
// program, with no window and no display.
//
//   queldo --batch [--params FILE] [--set KEY=VALUE]... [--out DIR] [--table DIR]
//                  [--plot png|svg|pdf] [--review DIR] [--quiet] [--jobs N] [--no-record]
//                  [--wait] FILE...
//
// Options may stand anywhere among the file names; "--" ends the options.
//   queldo --print-params [--params FILE] [--set KEY=VALUE]...
//   queldo --merge-records DIR...
//   queldo --merge-tables DIR... --table DIR
//   queldo --help | --help-params | --version
//
// Data files may be named one by one, as folders (searched at any depth),
// or in lists (--files-from); --chunk K/N takes one slice of them.
//
// Warning texts go to standard error as "queldo: <caption>: <text>", a
// progress bar goes to standard error when it is a terminal (never with
// --quiet), each file's result text goes to standard output. With several
// jobs, the files' texts still come out whole and in command-line order.
// Every run writes its record, queldo-run.json (batch/record.h), unless
// --no-record.
#pragma once

#include <cstddef>
#include <cstdio>

// Exit statuses.
constexpr int BATCH_EXIT_OK = 0;       // every file analysed
constexpr int BATCH_EXIT_FAILED = 1;   // at least one file failed
constexpr int BATCH_EXIT_USAGE = 2;    // the command line was wrong

enum BatchCommand {
    BATCH_NONE,
    BATCH_ANALYSE,
    BATCH_PRINT_PARAMS,
    BATCH_HELP,
    BATCH_VERSION,
    BATCH_MERGE_RECORDS,
    BATCH_HELP_PARAMS,
    BATCH_MERGE_TABLES,
};

// What the command line asked for. Pointers point into argv; the list of
// files is the options' own (BatchFreeOptions).
struct BatchOptions {
    BatchCommand command;
    const char *paramsFile;   // null: none
    const char *outDir;       // null: outputs beside each data file
    char plotFormat[4];       // "", "png", "svg" or "pdf"
    int quiet;
    const char *const *files; // the data files (folders for --merge-records), in the order given
    int fileCount;
    const char **fileList;
    int jobs;                 // --jobs: data files at once; 0: one per processor
    int noRecord;             // --no-record: no queldo-run.json
    int wait;                 // --wait: wait for another run into the same folders (batch/folders.h)
    int argc;                 // the whole command line, for the run record
    const char *const *argv;
    const char *const *settings;  // the --set KEY=VALUE texts, in the order given (setList)
    int setCount;
    const char **setList;
    const char *tableDir;     // null: no tables
    const char *reviewDir;    // null: no review pictures
    const char *const *lists; // --files-from: files listing data files ("-": standard input)
    int listCount;
    const char **listList;
    int nulSeparated;         // --null: the lists' paths end with NUL, not a line end
    int chunk, chunkCount;    // --chunk K/N: only the K-th of N slices of the data files; 0/0: all
};

// Parses argv[1..argc-1]. Returns 1 when the command line is valid; otherwise
// 0 with a one-line reason in error (capacity cap). No arguments at all give
// BATCH_NONE and 1.
int BatchParseArguments(int argc, const char *const *argv, BatchOptions *options, char *error,
                        size_t cap);

// Frees what BatchParseArguments allocated; safe after a failed parse.
void BatchFreeOptions(BatchOptions *options);

// Writes the usage text to out.
void BatchPrintUsage(FILE *out);

// Runs the command of a parsed command line and returns the exit status.
// version is the text printed by --version.
int BatchRun(const BatchOptions *options, const char *version);

// Parses and runs; a wrong command line prints its reason and where help is
// to standard error and returns BATCH_EXIT_USAGE.
int BatchMain(int argc, const char *const *argv, const char *version);

// 1 when an argument before "--" equals option, or, with a null option, is
// any option (starts with '-' and is more than "-"): how the programs' entry
// points tell a batch command line from a desktop one.
int BatchHasOption(int argc, const char *const *argv, const char *option);
