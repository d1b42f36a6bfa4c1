// Worker processes: copies of this process that are handed work through
// pipes, waited on several at once, and ended with the program however it
// ends; files that a process and its children read and write at given
// offsets; and the stops by signal of a program that has children.
//
// Results follow the file services: 1 success, 0 failure.
#pragma once

#include "platform/file.h"

#include <cstddef>
#include <cstdint>

// The most children started here that run at once.
constexpr int PF_CHILDREN_MAX = 256;

struct PfChild {
    int id;               // the system's number of the process; 0: none
    PfHandle toChild;     // this side's end of the pipe the child reads
    PfHandle fromChild;   // this side's end of the pipe the child writes
};

// What a child runs: it reads commands and writes results through the two
// handles, and its result becomes the child's exit status.
using PfChildMain = int (*)(void *context, PfHandle commands, PfHandle results);

// Starts a child, a copy of this process, that runs main and then ends
// (without running this process's exit handlers). In the child, the handles
// of keepOut (this side's ends of other children, files the child must not
// hold) are closed first, the staged files (PfCreateTempBeside) and the
// children of this process are forgotten, writes to a pipe nobody reads fail
// instead of stopping it, and it ends when this process ends. A stop by
// signal waits while the child starts. Returns 1; 0 when the pipes or the
// process could not be had (nothing is left open, *child is empty).
int PfChildStart(PfChild *child, PfChildMain main, void *context, const PfHandle *keepOut,
                 int keepOutCount);
// Closes this side's end of the pipe the child reads, which tells a child
// that reads until the end of its commands to end. (Several children end at
// once when each is told before any is waited for.)
void PfChildTellEnd(PfChild *child);
// Closes this side's ends of its pipes, which tells the child to end, and
// waits until it has ended. *child is empty afterwards; an empty one is allowed.
void PfChildEnd(PfChild *child);

// Ends the child at once (it is killed), for one that can no longer be
// trusted to end when told, and waits until it has ended; then as PfChildEnd.
void PfChildKill(PfChild *child);

// Writes or reads exactly size bytes through a pipe, through interruptions
// and short transfers. 0 at an error or at the end of the pipe.
int PfPipeWrite(PfHandle handle, const void *bytes, size_t size);
int PfPipeRead(PfHandle handle, void *bytes, size_t size);
// Reads what is waiting, up to cap bytes, into bytes: *got of them. Returns
// 1 with *got > 0, or with *got == 0 when interrupted (try again); 0 at the
// end of the pipe or an error.
int PfPipeReadSome(PfHandle handle, void *bytes, size_t cap, size_t *got);

// Waits until at least one of handles has something to read or has ended;
// ready[i] is then 1 for each such handle. Returns 0 when interrupted.
int PfWaitReadable(const PfHandle *handles, int count, unsigned char *ready);
// 1 when something waits to be read from handle (or its other end is
// closed), found without waiting.
int PfHasWaiting(PfHandle handle);

// Whole transfers at a given offset of a file, never through the position
// that a process shares with its children. 0 at an error or the end of the file.
int PfReadAt(PfHandle handle, void *bytes, size_t size, uint64_t offset);
int PfWriteAt(PfHandle handle, const void *bytes, size_t size, uint64_t offset);
int PfTruncate(PfHandle handle, uint64_t size);

// From here until PfReleaseStops: a stop by a signal (an interrupt, a
// hang-up, a termination) first removes the staged files (PfRemoveStagedFiles)
// and ends the children started here, then stops the program as the signal
// would have. A stop the program was started to ignore (nohup) stays ignored.
void PfCatchStops();
void PfReleaseStops();

// With 1, a write to a pipe nobody reads any more fails rather than stop
// this process (a child that is gone); 0 gives the earlier behaviour back.
void PfIgnoreBrokenPipes(int ignore);

// The number of processors this process may use (at least 1).
int PfProcessorCount();
