// Several data files of a batch run at once, in worker processes.
//
// Each worker is a copy of this process (fork) that analyses one whole data
// file at a time exactly as a run in one process does; the analysis core's
// program-wide state stays per process. A worker hands back everything the
// file gives as its report (batch/report.h): its lines on standard output
// and error are caught there, not written, and this process writes them out
// and passes each report on in command-line order, so that what a run
// writes is the same whatever the number of jobs.
//
// Outputs of different data files may collide (the same name from two
// folders into one --out folder, or two names the old naming rule names
// alike); the run decides each such collision in command-line order. So a
// data file whose possible output names (under both rules, every letter and
// channel letter, links followed) meet those of an earlier data file starts
// only once that file is done, and starts knowing the outputs of every such
// earlier file: it meets exactly the collisions it would meet in one process.
#pragma once

#include "batch/buffer.h"

#include <cstddef>
#include <cstdint>

struct OutputsMemory;

struct JobsWork {
    int count;
    const char *const *files;     // the data files, in command-line order
    const char *const *outDirs;   // each data file's output folder (null: beside it)
    // In a worker: analyses data file index, within the run's memory of
    // outputs, which already knows the outputs of the earlier files it could
    // collide with; everything the file gives goes into report.
    void (*analyse)(void *context, int index, OutputsMemory *memory, ByteBuffer *report);
    // In this process, in command-line order: data file index is done and
    // its lines have been written out.
    void (*deliver)(void *context, int index, const ByteBuffer *report);
    // In this process, just before deliver: the rows a worker handed on with
    // JobsHandRows, in pieces in the order handed (table -1 with no bytes
    // where rows were lost).
    void (*deliverRows)(void *context, int index, int table, const char *bytes, size_t size);
    void *context;
    int showProgress;             // a bar of files done on standard error
    const int64_t *sizes;         // of the data files (-1: not found), or null: looked up here
};

// How many workers a run of count data files of sizes (null: not known)
// is worth, at most jobs: one, and one more for every 32 KiB of the average
// file, but never fewer than two. Every file costs the same besides its
// bytes (opening it, putting its outputs in place), and workers that each
// make a small file's outputs every few hundred microseconds in one folder
// mostly wait for each other: a thousand files of 55 KB take more processor
// time with each worker and no less time with fifteen than with two.
int JobsWorthStarting(int jobs, int count, const int64_t *sizes);

// Runs work with up to jobs workers. Returns 1 when every file was
// delivered (analysed or failed); 0 when no worker could be started, and
// then nothing was delivered.
int JobsRun(const JobsWork *work, int jobs);

// How many threads besides its own each of the workers of a run of jobs
// over fileCount data files may start on processors: those the other
// workers leave, and none where there are more workers than processors (a
// thread limit, never -1, which would be none at all).
int JobsHelpersPerWorker(int processors, int jobs, int fileCount);

// In a worker: hands on rows of table (0 or 1) of the data file being
// analysed. They wait in a file, not in the report nor in memory, so that a
// recording with millions of spikes needs no more memory with workers than
// without. Returns 0 when they could not be kept (an item of report then
// says so).
int JobsHandRows(ByteBuffer *report, int table, const char *bytes, size_t size);

// For tests: how many possible places of outputs the plan of a run holds in
// memory before it sorts them from a temporary file (0: the usual 262,144).
void JobsSetPlacesInMemory(size_t places);
