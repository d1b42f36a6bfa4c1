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
#pragma once

struct PfWorker;

using PfWorkFunction = void (*)(void *context, int slot);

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

// Drains, ends the thread and frees it. Null is allowed.
void PfWorkerStop(PfWorker *worker);

// For tests: with 0, PfWorkerStart refuses as when the system has no thread
// to give, so that the callers' own way is exercised too. Starts as 1.
void PfWorkerAllowThreads(int allowed);
