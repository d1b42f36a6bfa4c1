/*
 * Turns sweep starts into a running maximum, so that a binary search can tell which sweep first
 * starts after a given time. StartTimesAdd appends to the block in memory and has SpillBlock write
 * it out when full; StartTimesFirstAfter picks a block by its last entry, then searches it through
 * FullBlock, or else searches the block in memory. Once lost is set, adds are refused until
 * StartTimesFree, and a search's 0 no longer proves that no sweep is later.
 */
#include "analysis/start_times.h"

#include <cmath>
#include <cstdlib>

void StartTimesFree(StartTimes *times)
{
    free(times->filling);
    free(times->blockLast);
    free(times->read);
    if (times->spilling)
        PfClose(times->spill, nullptr);
    *times = StartTimes{};
}

static int Lose(StartTimes *times)
{
    times->lost = 1;
    return 0;
}

static const size_t BLOCK_BYTES = sizeof(double) * START_TIMES_BLOCK;

// The full block goes to the spill file; its last entry stays.
static int SpillBlock(StartTimes *times)
{
    if (times->blocks == times->blockCapacity) {
        int capacity = times->blockCapacity ? times->blockCapacity * 2 : 64;
        // The old array stays in times until realloc succeeds, so a failure leaves it for
        // StartTimesFree.
        void *grown = realloc(times->blockLast, sizeof(double) * (size_t)capacity);
        if (!grown)
            return Lose(times);
        times->blockLast = static_cast<double *>(grown);
        times->blockCapacity = capacity;
    }
    if (!times->spilling) {
        if (!PfCreateTemp(nullptr, &times->spill, nullptr))
            return Lose(times);
        times->spilling = 1;
    }
    // The seek comes before every write because a search may have moved the position in the same
    // file.
    if (!PfSeek(times->spill, (int64_t)times->blocks * (int64_t)BLOCK_BYTES, nullptr) ||
        !PfWrite(times->spill, times->filling, BLOCK_BYTES, nullptr))
        return Lose(times);
    times->blockLast[times->blocks++] = times->filling[START_TIMES_BLOCK - 1];
    return 1;
}

int StartTimesAdd(StartTimes *times, double startSeconds)
{
    if (times->lost)
        return 0;
    if (!times->filling) {
        times->filling = static_cast<double *>(malloc(BLOCK_BYTES));
        if (!times->filling)
            return Lose(times);
    }
    // A start time that is not a number is later than nothing.
    if (times->count == 0)
        times->latest = -HUGE_VAL;
    if (startSeconds > times->latest)
        times->latest = startSeconds;
    int at = times->count % START_TIMES_BLOCK;
    times->filling[at] = times->latest;
    times->count++;
    if (at == START_TIMES_BLOCK - 1 && !SpillBlock(times))
        return 0;
    return 1;
}

// The first of entries[0..count) later than seconds, or count.
static int FirstLater(const double *entries, int count, double seconds)
{
    int low = 0, high = count;
    // Entries before low are not later than seconds, those from high on are; an equal entry counts
    // as not later.
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (entries[middle] > seconds)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

static const double *FullBlock(StartTimes *times, int block)
{
    if (times->readBlock == block + 1)
        return times->read;
    if (!times->read) {
        times->read = static_cast<double *>(malloc(BLOCK_BYTES));
        if (!times->read)
            return nullptr;
    }
    // Cleared before the read overwrites the buffer, so that a failed read cannot pass for the
    // block held before.
    times->readBlock = 0;
    if (!PfSeek(times->spill, (int64_t)block * (int64_t)BLOCK_BYTES, nullptr) ||
        !PfReadExact(times->spill, times->read, BLOCK_BYTES, nullptr))
        return nullptr;
    times->readBlock = block + 1;
    return times->read;
}

int StartTimesFirstAfter(StartTimes *times, double seconds)
{
    // The last entries of the full blocks rise as the list does: the first
    // one later than seconds names the block that holds the answer.
    int block = FirstLater(times->blockLast, times->blocks, seconds);
    if (block < times->blocks) {
        const double *entries = FullBlock(times, block);
        if (!entries) {
            times->lost = 1;
            return 0;
        }
        // Entry 4 of block 1 gives 8192 + 4 + 1, sweep 8197.
        return block * START_TIMES_BLOCK + FirstLater(entries, START_TIMES_BLOCK, seconds) + 1;
    }
    // After 20000 sweeps, two blocks are full and 3616 entries are searched here.
    int filled = times->count - times->blocks * START_TIMES_BLOCK;
    int at = filled > 0 ? FirstLater(times->filling, filled, seconds) : 0;
    return at < filled ? times->blocks * START_TIMES_BLOCK + at + 1 : 0;
}
