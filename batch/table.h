// The tidy tables of a batch run (--table DIR): spikes.csv, one row per
// accepted spike, and sweeps.csv, one row per data file, sweep and analysed
// channel, for the whole run.
//
// Both are UTF-8 (the recording's texts converted from Windows-1252),
// comma-separated with a header line, quoted by RFC 4180, with LF line ends
// and the same columns in every row. Numbers are those of the spike lists the
// analysis wrote its outputs from, in the shortest form that reads back to the
// same value; a cell is empty only where its value does not exist.
//
// Each data file's rows are gathered while it is analysed (two fragments) and
// appended to the tables when it is done, so that the rows of the files come in
// the order the files were analysed and a file that failed adds none. The
// tables are written under temporary names and replace DIR/spikes.csv and
// DIR/sweeps.csv only at the end of a run in which both were written whole.
#pragma once

#include "analysis/events.h"
#include "analysis/output_file.h"
#include "platform/file.h"

#include <cstddef>
#include <cstdio>

constexpr const char TABLE_SPIKES_NAME[] = "spikes.csv";
constexpr const char TABLE_SWEEPS_NAME[] = "sweeps.csv";
constexpr const char TABLE_SPIKES_HEADER[] =
    "file,sweep,channel,channel_name,spike,latency_ms,time_s,amplitude,amplitude_unit,stimulus,"
    "isi_ms\n";
constexpr const char TABLE_SWEEPS_HEADER[] =
    "file,sweep,channel,channel_name,start_s,stimulus,count,first_latency_ms,last_latency_ms,"
    "initial_freq_hz,chosen_interval_freq_hz,final_freq_hz,last_burst_ms,channel_unit,"
    "stimulus_epoch,stimulus_first_ms,stimulus_last_ms,stimulus_unit,rejected_too_long,"
    "rejected_outside_window,rejected_not_rearmed,rejected_open_at_end\n";
// Bytes a fragment keeps in memory; beyond them it goes on in an anonymous
// temporary file, so that a recording with millions of spikes needs no more.
constexpr size_t TABLE_FRAGMENT_MEMORY = 4u << 20;

// Complete lines of one table from one data file. Zero-filled is empty; its
// spill handle is only valid while spilled is set.
struct TableFragment {
    char *text;
    size_t length;
    size_t capacity;
    int spilled;          // text before `text` went to spillFile
    PfHandle spillFile;
    int error;            // first PfError (memory or the temporary file); 0 = none
};

// Appends size bytes. On failure the error is kept and later appends ignored.
void TableFragmentAppend(TableFragment *fragment, const char *bytes, size_t size);
// Hands every byte, in order, to sink (which returns 0 to stop). Returns 1
// when all went, 0 when the fragment had failed or sink or a read failed.
int TableFragmentEmit(TableFragment *fragment, int (*sink)(void *context, const char *bytes, size_t size),
                      void *context);
// Empties the fragment, its error and temporary file included; its memory stays for reuse.
void TableFragmentClear(TableFragment *fragment);
// Empties it and gives its memory back.
void TableFragmentFree(TableFragment *fragment);

// Appends the rows of one observed sweep: to spikes one line per spike, to
// sweeps one line.
void TableAddSweep(const AnalysedSweep *o, TableFragment *spikes, TableFragment *sweeps);

// 1 when the tables' names in folder fit the output path limit.
int TablesFolderFits(const char *folder);

// Starts the run's tables in folder (created when missing): creates both
// files under temporary names with their header lines; with hashed, every
// byte of them is hashed as it is written, for the run record. Returns 1; 0
// after a line on report when the folder or a file cannot be made (nothing
// is left behind).
int TablesBegin(const char *folder, int hashed, FILE *report);
// Gathers the rows of one analysed sweep of the data file being analysed.
void TablesAddSweep(const AnalysedSweep *o);
// The data file is done: an analysed file's rows go to the tables, or, with a
// sink (a worker process, batch/jobs.h), to sink (table 0 spikes, 1 sweeps;
// -1 with no bytes when its rows could not be kept), which returns 0 to
// stop; a failed file's rows are dropped.
using TableRowsSink = int (*)(void *context, int table, const char *bytes, size_t size);
void TablesEndDataFile(int analysed, TableRowsSink sink, void *context);
// In the run's process: appends rows a worker handed on (table as above),
// data file by data file in command-line order.
void TablesAppendRows(int table, const char *bytes, size_t size);

// Ends the run's tables. Returns 1 when both were
// written whole and have replaced their final names (the folder synced);
// otherwise 0 after a line on report, the earlier tables of that name left as
// they were.
int TablesEnd(FILE *report);
// After TablesEnd has put them in place: 1 with the SHA-256 in hex and the
// size of table (0 spikes, 1 sweeps) as written, when the tables were hashed.
int TablesDigest(int table, char hex[PF_SHA256_HEX_SIZE], uint64_t *size);

// queldo --merge-tables DIR... --table OUT: the tables of each folder, in
// the order given, joined into the tables of folder out (rows as they stand,
// one header line each). A folder whose tables are missing or not of these
// columns stops the merge (said on report): out's tables stay as they were.
// Returns 1 when both were written.
int TablesMerge(int folderCount, const char *const *folders, const char *out, FILE *report);
