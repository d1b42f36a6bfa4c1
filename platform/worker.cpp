#include "platform/worker.h"

#include "platform/text.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <pthread.h>

// Slots are counted from the start: the caller has posted `posted` of them,
// the thread has begun `started` and finished `done`; slot n lives at
// n % slotCount. Everything is guarded by `lock`.
struct PfWorker {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t workerWake;
    pthread_cond_t callerWake;
    PfWorkFunction work;
    void *context;
    int slotCount;
    int batch;           // posted slots that wake the sleeping thread, and free slots that wake the caller

    uint64_t posted;
    uint64_t started;
    uint64_t done;
    int workerSleeping;
    int callerWaiting;   // for a free slot or for the drain
    int draining;
    int quit;
};

static std::atomic<int> gThreadsAllowed{1};

void PfWorkerAllowThreads(int allowed)
{
    gThreadsAllowed = allowed != 0;
}

static int WorkerHasEnough(const PfWorker *worker)
{
    uint64_t waiting = worker->posted - worker->started;
    return waiting > 0 && (waiting >= (uint64_t)worker->batch || worker->draining || worker->quit);
}

static void *WorkerMain(void *argument)
{
    PfWorker *worker = static_cast<PfWorker *>(argument);
    pthread_mutex_lock(&worker->lock);
    for (;;) {
        if (worker->posted == worker->started && worker->quit)
            break;
        if (!WorkerHasEnough(worker)) {
            worker->workerSleeping = 1;
            pthread_cond_wait(&worker->workerWake, &worker->lock);
            worker->workerSleeping = 0;
            continue;
        }
        // Once awake, the thread works until nothing is posted.
        while (worker->posted > worker->started) {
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
    }
    pthread_mutex_unlock(&worker->lock);
    return nullptr;
}

PfWorker *PfWorkerStart(int slotCount, PfWorkFunction work, void *context, const char *name)
{
    if (!gThreadsAllowed)
        return nullptr;
    if (slotCount < 2)
        slotCount = 2;
    PfWorker *worker = new (std::nothrow) PfWorker{};
    if (worker == nullptr)
        return nullptr;
    worker->work = work;
    worker->context = context;
    worker->slotCount = slotCount;
    worker->batch = slotCount / 4 > 0 ? slotCount / 4 : 1;
    pthread_mutex_init(&worker->lock, nullptr);
    pthread_cond_init(&worker->workerWake, nullptr);
    pthread_cond_init(&worker->callerWake, nullptr);
    if (pthread_create(&worker->thread, nullptr, WorkerMain, worker) != 0) {
        pthread_cond_destroy(&worker->callerWake);
        pthread_cond_destroy(&worker->workerWake);
        pthread_mutex_destroy(&worker->lock);
        delete worker;
        return nullptr;
    }
    char shown[16] = {};
    TextCopy(shown, sizeof shown, name);
    pthread_setname_np(worker->thread, shown);
    return worker;
}

static void WakeWorker(PfWorker *worker)
{
    if (worker->workerSleeping)
        pthread_cond_signal(&worker->workerWake);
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

void PfWorkerStop(PfWorker *worker)
{
    if (worker == nullptr)
        return;
    PfWorkerDrain(worker);
    pthread_mutex_lock(&worker->lock);
    worker->quit = 1;
    WakeWorker(worker);
    pthread_mutex_unlock(&worker->lock);
    pthread_join(worker->thread, nullptr);
    pthread_cond_destroy(&worker->callerWake);
    pthread_cond_destroy(&worker->workerWake);
    pthread_mutex_destroy(&worker->lock);
    delete worker;
}
