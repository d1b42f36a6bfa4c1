// The start times of a data file's sweeps as the ratemeter file needs them:
// entry i is the latest start (s) of sweeps 1..i+1, so that "the lowest sweep
// that starts later than t" is a search over a list that never falls.
//
// The list is kept in blocks of START_TIMES_BLOCK entries. Only the block
// being filled stays in memory; each full block goes to an anonymous
// temporary file, and of it only its last entry (its largest) is kept here.
// A search finds the block among those entries and reads that one block
// back, so millions of sweeps take a few hundred KiB.
#pragma once

#include "platform/file.h"

#include <cstddef>

constexpr int START_TIMES_BLOCK = 8192;

struct StartTimes {
    int count;                 // entries added
    double *filling;           // the block being filled (count % START_TIMES_BLOCK entries)
    double *blockLast;         // the last entry of each full block
    int blocks;                // full blocks, in the spill file in order
    int blockCapacity;
    int spilling;              // spill is open (from the first full block on)
    PfHandle spill;
    double *read;              // a full block read back for a search
    int readBlock;             // which one, plus 1 (0: none)
    double latest;             // the latest start so far (when count > 0)
    int lost;                  // memory or the disk ran out: the list is incomplete
};

// A list of all zeroes is empty. StartTimesFree gives everything back and
// leaves it empty.
void StartTimesFree(StartTimes *times);
// Adds the start of the next sweep. Returns 0 (and sets lost) when it could
// not be kept.
int StartTimesAdd(StartTimes *times, double startSeconds);
// The lowest sweep (1-based) whose entry is later than seconds; 0 when none
// is, or when a block cannot be read back (lost is set then).
int StartTimesFirstAfter(StartTimes *times, double seconds);
