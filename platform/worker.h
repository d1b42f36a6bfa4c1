// One background thread that works through a ring of slots in order.
//
// The caller owns the slots' storage; the worker only passes their numbers.
// The caller takes the next slot in turn, fills it and posts it; the thread
// calls work(context, slot) for posted slots in the order they were posted,
// and a slot comes round to the caller again once its work is done. Both
// sides wake each other a batch of slots at a time, so that a handoff costs
// far less than a system call per slot.
//
// Everything work() touches must be left alone by the caller between posting
// a slot and the next drain, except through the slots themselves.
//
// The thread may also share the caller's own work: numbered items that the
// caller goes through in order, which the thread takes a little ahead of it
// whenever no posted slot waits (PfWorkerShare). Helper threads that do
// nothing else may take such items too, where the processors are there.
#pragma once

#include <cstdint>

struct PfWorker;

using PfWorkFunction = void (*)(void *context, int slot);
// taker: which thread does the item, 0 the worker's own, 1 and on its helpers.
using PfShareFunction = void (*)(void *context, int taker, uint64_t item);

// The most items the threads may have taken ahead of the caller.
constexpr int PF_SHARE_AHEAD_MAX = 64;
// The most threads that take shared items: the worker's own and its helpers.
constexpr int PF_SHARE_TAKERS_MAX = 8;

// Starts the thread over slotCount slots (at least 2), named `name` (up to
// 15 characters shown) in the system's lists. Null when the memory or the
// thread could not be had: the caller then does the work itself.
PfWorker *PfWorkerStart(int slotCount, PfWorkFunction work, void *context,
                        const char *name = "queldo-work");

// The number of the next slot in turn, once the thread is done with it.
int PfWorkerAcquire(PfWorker *worker);

// Hands the slot last acquired to the thread.
void PfWorkerPost(PfWorker *worker);

// Waits until the work of every posted slot is done.
void PfWorkerDrain(PfWorker *worker);

// How many threads could take shared items (PfWorkerShare's takers), at
// most wanted: the worker's own and a helper for each processor that neither
// the caller nor a running thread of PfWorkerStart has, within the limit of
// PfWorkerLimitThreads. 0 for null.
int PfWorkerShareRoom(PfWorker *worker, int wanted);

// Lets the thread, and takers - 1 helper threads started now (those the
// system or the limit gives; at most PF_SHARE_TAKERS_MAX takers in all), do
// items 1..count of the caller's own work through share(context, taker,
// item); the worker's own thread only while no posted slot waits (posted
// slots come first). Each item is taken by one of them, in ascending order,
// none nearer than `lead` to the item the caller last asked
// PfWorkerTakeShared for, nor `ahead` (at most PF_SHARE_AHEAD_MAX) or more
// past it. Until PfWorkerStop the caller changes nothing that share() reads,
// and an item's results only once PfWorkerTakeShared has said that a taker
// did it. Called once per worker.
void PfWorkerShare(PfWorker *worker, PfShareFunction share, uint64_t count, int lead, int ahead,
                   int takers = 1);

// Asked by the caller for each item in turn before doing it: 1 when a taker
// has done it (waiting for it when one is at it), 0 when the
// item is the caller's to do. Null is allowed (0).
int PfWorkerTakeShared(PfWorker *worker, uint64_t item);

// Drains, ends the thread and its helpers and frees it. Null is allowed.
void PfWorkerStop(PfWorker *worker);

// For tests: with 1, the takers take every item they may from the one after
// the caller's on (whatever lead they were given), and the caller waits for
// one to take each such item rather than doing it, so that which side does
// an item no longer depends on timing (which taker does still); and
// PfWorkerShareRoom offers every taker the limit allows, whatever was wanted
// and whatever the processors, so that the helpers' way is taken on any
// machine and recording. Starts as 0.
void PfWorkerShareAll(int all);

// At most count threads of PfWorkerStart and helpers run at once in this process (0:
// none; below 0, the start: no limit); a start beyond it is refused as when
// the system has no thread to give. For a process that shares the
// processors with others of its kind.
void PfWorkerLimitThreads(int count);

// For tests: with 0, PfWorkerStart refuses as when the system has no thread
// to give, so that the callers' own way is exercised too. Starts as 1.
void PfWorkerAllowThreads(int allowed);
