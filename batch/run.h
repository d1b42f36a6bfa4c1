// One batch run over a collection of data files: its state, and the pieces
// of it that other files of the front end hold (the analysis's events, the
// review pictures).
#pragma once

#include "analysis/events.h"
#include "analysis/outputs.h"
#include "analysis/run.h"
#include "batch/batch.h"
#include "batch/buffer.h"
#include "batch/record.h"

struct PfDigestCache;
struct ReviewPicture;
struct SpikeParams;

struct BatchPlot {
    const BatchOptions *options;
    const RunSettings *run;   // its output folder is the data file's
    int failed;
};

struct BatchRunState {
    const BatchOptions *options;   // with the data files of the collection
    const char *const *outDirs;    // each data file's output folder (null: beside it)
    RunSettings run;
    OutputsInputs inputs;          // what no output may replace (the run's, not owned)
    RunRecord record;
    int recording;
    PfDigestCache *digests;   // the data files' digests known from earlier runs, or null
    const int64_t *sizes;     // of the data files (-1: not found)
    int helpersPerJob;        // threads besides its own that a worker process may run
    int failed;          // data files that failed
    int imagesFailed;    // graph images not written
    int inWorker;        // this process is a worker: rows go on with the file's report
    BatchPlot plot;
    AnalysisEvents events;
    ByteBuffer reviewNames;  // --review: each data file's picture name with its NUL, in order
    size_t *reviewNameAt;    // --review: where each data file's name starts in reviewNames
    ByteBuffer reviewRows;   // --review: the index page's rows so far
    ReviewPicture *review;   // --review: the picture of the data file being analysed
};

// Loads the defaults, the settings file, --params and --set, and checks them.
int LoadBatchParameters(const BatchOptions *options, SpikeParams *params);
// Analyses the data files of the command line; returns the exit status.
int AnalyseFiles(const BatchOptions *given, const char *version);

// The run's AnalysisEvents (batch/events.cpp).
void SetBatchEvents(BatchRunState *b);

// Review pictures (batch/run_review.cpp).
// The picture names of files[first..end-1] into names, each with its NUL,
// decided over all count files; 0 without memory.
int NameReviewPictures(const BatchOptions *options, const char *const *files, int count, int first, int end,
                       ByteBuffer *names);
// Takes names (from NameReviewPictures, one for each data file of the run in
// order) as the run's; 0 without memory.
int TakeReviewPictureNames(BatchRunState *b, ByteBuffer *names);
void FreeReviewPictureNames(BatchRunState *b);
void WriteReviewPicture(const BatchRunState *b, int index, ByteBuffer *report);
int PrepareReviewFolder(const char *reviewDir);
int WriteReviewIndex(const BatchRunState *b);
void AddReviewRow(BatchRunState *b, int index, const ByteBuffer *report);
