#include "platform/worker.h"

#include "platform/process.h"
#include "platform/text.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <pthread.h>

// A thread that only takes shared items.
struct PfShareHelper {
    pthread_t thread;
    PfWorker *worker;
    int taker;
};

// Slots are counted from the start: the caller has posted `posted` of them,
// the thread has begun `started` and finished `done`; slot n lives at
// n % slotCount. Shared items are numbered from 1: the takers have taken every
// item up to `sharedLast` that they took at all, item i's mark living at
// i % shareAhead. Everything is guarded by `lock`.
struct PfWorker {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t workerWake;
    pthread_cond_t callerWake;
    PfWorkFunction work;
    void *context;
    char name[16];       // as the system's lists show the thread
    int slotCount;
    int batch;           // posted slots that wake the sleeping thread, and free slots that wake the caller

    uint64_t posted;
    uint64_t started;
    uint64_t done;
    int workerSleeping;
    int callerWaiting;   // for a free slot or for the drain
    int draining;
    int quit;

    PfShareFunction share;          // null: nothing shared
    uint64_t shareCount;
    uint64_t shareLead;
    uint64_t shareAhead;
    uint64_t shareWake;             // items the thread may take that wake it
    uint64_t callerItem;            // the item the caller last asked for
    uint64_t callerAwaits;          // the item the caller waits for, 0: none
    uint64_t sharedLast;
    uint64_t sharedItem[PF_SHARE_AHEAD_MAX];
    unsigned char sharedDone[PF_SHARE_AHEAD_MAX];

    pthread_cond_t helperWake;
    int helpersSleeping;
    int helperCount;
    PfShareHelper helpers[PF_SHARE_TAKERS_MAX - 1];
};

static std::atomic<int> gThreadsAllowed{1};
static std::atomic<int> gShareAll{0};
static std::atomic<int> gThreadLimit{-1};
static std::atomic<int> gThreadsRunning{0};

void PfWorkerAllowThreads(int allowed)
{
    gThreadsAllowed = allowed != 0;
}

void PfWorkerLimitThreads(int count)
{
    gThreadLimit = count;
}

// Counts a thread in when the limit leaves room for it.
static int TakeThreadRoom()
{
    int running = gThreadsRunning.load();
    do {
        int limit = gThreadLimit.load();
        if (limit >= 0 && running >= limit)
            return 0;
    } while (!gThreadsRunning.compare_exchange_weak(running, running + 1));
    return 1;
}

void PfWorkerShareAll(int all)
{
    gShareAll = all != 0;
}

static int WorkerHasEnough(const PfWorker *worker)
{
    uint64_t waiting = worker->posted - worker->started;
    return waiting > 0 && (waiting >= (uint64_t)worker->batch || worker->draining || worker->quit);
}

// The next item the thread may take, 0 when none.
static uint64_t NextShareable(const PfWorker *worker)
{
    if (worker->share == nullptr || worker->quit)
        return 0;
    uint64_t item = worker->sharedLast + 1;
    uint64_t lead = gShareAll ? 1 : worker->shareLead;
    if (item < worker->callerItem + lead)
        item = worker->callerItem + lead;
    return item <= worker->shareCount && item < worker->callerItem + worker->shareAhead ? item : 0;
}

// How many items the thread could take one after the other now.
static uint64_t ShareableCount(const PfWorker *worker)
{
    uint64_t first = NextShareable(worker);
    if (first == 0)
        return 0;
    uint64_t end = worker->callerItem + worker->shareAhead;
    if (end > worker->shareCount + 1)
        end = worker->shareCount + 1;
    return end - first;
}

static void DoPostedSlot(PfWorker *worker)
{
    int slot = (int)(worker->started % (uint64_t)worker->slotCount);
    worker->started++;
    pthread_mutex_unlock(&worker->lock);
    worker->work(worker->context, slot);
    pthread_mutex_lock(&worker->lock);
    worker->done++;
    uint64_t free = (uint64_t)worker->slotCount - (worker->posted - worker->done);
    if (worker->callerWaiting && (free >= (uint64_t)worker->batch || worker->done == worker->posted))
        pthread_cond_signal(&worker->callerWake);
}

static void DoSharedItem(PfWorker *worker, int taker, uint64_t item)
{
    size_t mark = (size_t)(item % worker->shareAhead);
    worker->sharedLast = item;
    worker->sharedItem[mark] = item;
    worker->sharedDone[mark] = 0;
    pthread_mutex_unlock(&worker->lock);
    worker->share(worker->context, taker, item);
    pthread_mutex_lock(&worker->lock);
    worker->sharedDone[mark] = 1;
    if (worker->callerAwaits == item)
        pthread_cond_signal(&worker->callerWake);
}

// Once awake, the thread does every posted slot and every item it may take,
// posted slots first, and sleeps when there is neither.
static void *WorkerMain(void *argument)
{
    PfWorker *worker = static_cast<PfWorker *>(argument);
    // A thread names itself with one call; naming it from outside goes
    // through a file of /proc, which costs more where a thread is started
    // for each small data file.
    pthread_setname_np(pthread_self(), worker->name);
    pthread_mutex_lock(&worker->lock);
    for (;;) {
        if (worker->posted > worker->started) {
            DoPostedSlot(worker);
            continue;
        }
        if (uint64_t item = NextShareable(worker)) {
            DoSharedItem(worker, 0, item);
            continue;
        }
        if (worker->quit)
            break;
        worker->workerSleeping = 1;
        do
            pthread_cond_wait(&worker->workerWake, &worker->lock);
        while (!WorkerHasEnough(worker) && NextShareable(worker) == 0 && !worker->quit);
        worker->workerSleeping = 0;
    }
    pthread_mutex_unlock(&worker->lock);
    return nullptr;
}

// A helper takes every item it may and sleeps when there is none.
static void *HelperMain(void *argument)
{
    PfShareHelper *helper = static_cast<PfShareHelper *>(argument);
    PfWorker *worker = helper->worker;
    pthread_setname_np(pthread_self(), "queldo-search");
    pthread_mutex_lock(&worker->lock);
    for (;;) {
        if (uint64_t item = NextShareable(worker)) {
            DoSharedItem(worker, helper->taker, item);
            continue;
        }
        if (worker->quit)
            break;
        worker->helpersSleeping++;
        pthread_cond_wait(&worker->helperWake, &worker->lock);
        worker->helpersSleeping--;
    }
    pthread_mutex_unlock(&worker->lock);
    return nullptr;
}

PfWorker *PfWorkerStart(int slotCount, PfWorkFunction work, void *context, const char *name)
{
    if (!gThreadsAllowed || !TakeThreadRoom())
        return nullptr;
    if (slotCount < 2)
        slotCount = 2;
    PfWorker *worker = new (std::nothrow) PfWorker{};
    if (worker == nullptr) {
        gThreadsRunning--;
        return nullptr;
    }
    worker->work = work;
    worker->context = context;
    TextCopy(worker->name, sizeof worker->name, name);
    worker->slotCount = slotCount;
    worker->batch = slotCount / 4 > 0 ? slotCount / 4 : 1;
    pthread_mutex_init(&worker->lock, nullptr);
    pthread_cond_init(&worker->workerWake, nullptr);
    pthread_cond_init(&worker->callerWake, nullptr);
    pthread_cond_init(&worker->helperWake, nullptr);
    if (pthread_create(&worker->thread, nullptr, WorkerMain, worker) != 0) {
        pthread_cond_destroy(&worker->helperWake);
        pthread_cond_destroy(&worker->callerWake);
        pthread_cond_destroy(&worker->workerWake);
        pthread_mutex_destroy(&worker->lock);
        delete worker;
        gThreadsRunning--;
        return nullptr;
    }
    return worker;
}

static void WakeWorker(PfWorker *worker)
{
    if (worker->workerSleeping)
        pthread_cond_signal(&worker->workerWake);
}

// Wakes every thread that may take shared items.
static void WakeTakers(PfWorker *worker)
{
    WakeWorker(worker);
    if (worker->helpersSleeping)
        pthread_cond_broadcast(&worker->helperWake);
}

int PfWorkerAcquire(PfWorker *worker)
{
    pthread_mutex_lock(&worker->lock);
    while (worker->posted - worker->done >= (uint64_t)worker->slotCount) {
        WakeWorker(worker);   // a full ring is always a batch, but say so anyway
        worker->callerWaiting = 1;
        pthread_cond_wait(&worker->callerWake, &worker->lock);
        worker->callerWaiting = 0;
    }
    int slot = (int)(worker->posted % (uint64_t)worker->slotCount);
    pthread_mutex_unlock(&worker->lock);
    return slot;
}

void PfWorkerPost(PfWorker *worker)
{
    pthread_mutex_lock(&worker->lock);
    worker->posted++;
    if (WorkerHasEnough(worker))
        WakeWorker(worker);
    pthread_mutex_unlock(&worker->lock);
}

void PfWorkerDrain(PfWorker *worker)
{
    pthread_mutex_lock(&worker->lock);
    worker->draining = 1;
    while (worker->done < worker->posted) {
        WakeWorker(worker);
        worker->callerWaiting = 1;
        pthread_cond_wait(&worker->callerWake, &worker->lock);
        worker->callerWaiting = 0;
    }
    worker->draining = 0;
    pthread_mutex_unlock(&worker->lock);
}

int PfWorkerShareRoom(PfWorker *worker, int wanted)
{
    if (worker == nullptr || wanted < 1)
        return 0;
    int running = gThreadsRunning.load();
    // Tests that share every item get their helpers on any machine and for
    // any recording.
    int room = gShareAll ? PF_SHARE_TAKERS_MAX : PfProcessorCount() - 1 - running;
    int limit = gThreadLimit.load();
    if (limit >= 0 && limit - running < room)
        room = limit - running;
    if (gShareAll)
        wanted = PF_SHARE_TAKERS_MAX;
    int helpers = wanted < PF_SHARE_TAKERS_MAX ? wanted - 1 : PF_SHARE_TAKERS_MAX - 1;
    if (room < helpers)
        helpers = room > 0 ? room : 0;
    return 1 + helpers;
}

// Starts up to count helpers, numbered as takers from 1; those the system or
// the limit refuses are left out.
static void StartHelpers(PfWorker *worker, int count)
{
    for (int i = 0; i < count && i < PF_SHARE_TAKERS_MAX - 1; ++i) {
        if (!gThreadsAllowed || !TakeThreadRoom())
            return;
        PfShareHelper *helper = &worker->helpers[worker->helperCount];
        helper->worker = worker;
        helper->taker = worker->helperCount + 1;
        if (pthread_create(&helper->thread, nullptr, HelperMain, helper) != 0) {
            gThreadsRunning--;
            return;
        }
        worker->helperCount++;
    }
}

void PfWorkerShare(PfWorker *worker, PfShareFunction share, uint64_t count, int lead, int ahead,
                   int takers)
{
    if (worker == nullptr)
        return;
    pthread_mutex_lock(&worker->lock);
    worker->shareCount = count;
    worker->shareLead = lead > 0 ? (uint64_t)lead : 1;
    worker->shareAhead = ahead > 0 && ahead <= PF_SHARE_AHEAD_MAX ? (uint64_t)ahead : PF_SHARE_AHEAD_MAX;
    // A sleeping thread is woken once half the items it may take are there,
    // not for each one.
    uint64_t span = worker->shareAhead > worker->shareLead ? worker->shareAhead - worker->shareLead : 0;
    worker->shareWake = span / 2 > 0 ? span / 2 : 1;
    worker->share = share;
    StartHelpers(worker, takers - 1);
    WakeTakers(worker);
    pthread_mutex_unlock(&worker->lock);
}

// Waits until the thread has taken the item (or passed it by). Called with the
// lock held.
static void WaitUntilTaken(PfWorker *worker, uint64_t item)
{
    worker->callerAwaits = item;
    while (worker->sharedLast < item) {
        WakeTakers(worker);
        pthread_cond_wait(&worker->callerWake, &worker->lock);
    }
    worker->callerAwaits = 0;
}

int PfWorkerTakeShared(PfWorker *worker, uint64_t item)
{
    if (worker == nullptr)
        return 0;
    pthread_mutex_lock(&worker->lock);
    if (gShareAll && worker->share != nullptr && item <= worker->shareCount)
        WaitUntilTaken(worker, item);
    int shared = worker->share != nullptr && worker->sharedItem[item % worker->shareAhead] == item;
    worker->callerItem = item;
    if (shared) {
        size_t mark = (size_t)(item % worker->shareAhead);
        worker->callerAwaits = item;
        while (!worker->sharedDone[mark])
            pthread_cond_wait(&worker->callerWake, &worker->lock);
        worker->callerAwaits = 0;
    }
    if (ShareableCount(worker) >= worker->shareWake)
        WakeTakers(worker);
    pthread_mutex_unlock(&worker->lock);
    return shared;
}

void PfWorkerStop(PfWorker *worker)
{
    if (worker == nullptr)
        return;
    PfWorkerDrain(worker);
    pthread_mutex_lock(&worker->lock);
    worker->quit = 1;
    WakeTakers(worker);
    pthread_mutex_unlock(&worker->lock);
    pthread_join(worker->thread, nullptr);
    for (int i = 0; i < worker->helperCount; ++i)
        pthread_join(worker->helpers[i].thread, nullptr);
    gThreadsRunning -= worker->helperCount;
    pthread_cond_destroy(&worker->helperWake);
    pthread_cond_destroy(&worker->callerWake);
    pthread_cond_destroy(&worker->workerWake);
    pthread_mutex_destroy(&worker->lock);
    delete worker;
    gThreadsRunning--;
}
