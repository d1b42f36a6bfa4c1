// The commands of a batch command line, each handed to its part of the front end.
#include "batch/batch.h"

#include "analysis/analysis.h"
#include "batch/params.h"
#include "batch/record.h"
#include "batch/run.h"
#include "batch/table.h"
#include "platform/file.h"

#include <cstdio>

// Exit status 2 when the parameters cannot be loaded, 1 when writing them to standard output
// fails.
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
    // Each folder is compared with those before it, so every pair is tested once: three folders
    // give (0,1), (0,2) and (1,2). A single folder makes no pair and passes.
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
    // Each command returns from its own case; only BATCH_NONE, or a value outside the enum, gets
    // to the usage text on standard error at the end.
    switch (options->command) {
    case BATCH_ANALYSE:
        return AnalyseFiles(options, version);
    case BATCH_MERGE_RECORDS:
        // Tested before the merge starts, so a folder named twice ends the command with nothing on
        // standard output.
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
        // A failed parse may already have allocated some of the lists, so they are freed on this
        // path too. The reason stays readable, since it lies in the local buffer.
        BatchFreeOptions(&options);
        fprintf(stderr, "queldo: %s\nTry 'queldo --help'.\n", error);
        return BATCH_EXIT_USAGE;
    }
    int status = BatchRun(&options, version);
    // Freed only after the run, which reads the files and settings through these lists.
    BatchFreeOptions(&options);
    return status;
}
