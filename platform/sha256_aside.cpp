#include "platform/sha256_aside.h"

#include "platform/worker.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>

constexpr int ASIDE_SLOTS = 8;
constexpr size_t ASIDE_BLOCK_SIZE = 64 * 1024;

struct AsideBlock {
    int stream;
    size_t filled;
    unsigned char *bytes;
};

struct PfSha256Aside {
    int streams;
    PfSha256 hash[PF_SHA256_ASIDE_STREAMS_MAX];
    PfWorker *worker;                // null: each stream is hashed as it comes
    AsideBlock blocks[ASIDE_SLOTS];  // handed to the thread
    // The block each stream is filling, handed over when full, so that
    // streams that take turns in small pieces do not wake the thread for each.
    AsideBlock filling[PF_SHA256_ASIDE_STREAMS_MAX];
    unsigned char *memory;
    int pausedForFork;               // its thread was ended for a fork, to start again after it
    PfSha256Aside *next;             // in gAsides
};

// Every aside that may have a thread. A fork must not copy a running thread
// (a child that starts threads of its own after such a fork is not sound, and
// thread checkers refuse it): each thread is ended before a fork and started
// again after it in the parent, while the child hashes as the bytes come.
// The aside is used from the thread that forks.
static pthread_mutex_t gAsidesLock = PTHREAD_MUTEX_INITIALIZER;
static PfSha256Aside *gAsides;
static pthread_once_t gForkHandlers = PTHREAD_ONCE_INIT;

static void HashBlock(void *context, int slot)
{
    auto *aside = static_cast<PfSha256Aside *>(context);
    AsideBlock *block = &aside->blocks[slot];
    PfSha256Update(&aside->hash[block->stream], block->bytes, block->filled);
}

// Hands the block stream has filled to the thread: it trades places with
// the block of the next slot, which the stream fills next.
static void PassBlock(PfSha256Aside *aside, int stream)
{
    AsideBlock *filling = &aside->filling[stream];
    AsideBlock *slot = &aside->blocks[PfWorkerAcquire(aside->worker)];
    unsigned char *empty = slot->bytes;
    *slot = *filling;
    filling->bytes = empty;
    filling->filled = 0;
    PfWorkerPost(aside->worker);
}

static void StartThread(PfSha256Aside *aside)
{
    aside->worker = PfWorkerStart(ASIDE_SLOTS, HashBlock, aside, "queldo-sha256");
}

// Hashes what waits, the blocks being filled too, and ends the thread.
static void StopThread(PfSha256Aside *aside)
{
    if (!aside->worker)
        return;
    for (int s = 0; s < aside->streams; ++s)
        if (aside->filling[s].filled > 0)
            PassBlock(aside, s);
    PfWorkerStop(aside->worker);
    aside->worker = nullptr;
}

static void BeforeFork()
{
    pthread_mutex_lock(&gAsidesLock);
    for (PfSha256Aside *a = gAsides; a; a = a->next) {
        a->pausedForFork = a->worker != nullptr;
        StopThread(a);
    }
}

static void AfterForkInParent()
{
    for (PfSha256Aside *a = gAsides; a; a = a->next)
        if (a->pausedForFork)
            StartThread(a);
    pthread_mutex_unlock(&gAsidesLock);
}

static void AfterForkInChild()
{
    for (PfSha256Aside *a = gAsides; a; a = a->next)
        a->pausedForFork = 0;
    pthread_mutex_unlock(&gAsidesLock);
}

static void InstallForkHandlers()
{
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
}

PfSha256Aside *PfSha256AsideStart(int streams)
{
    if (streams < 1 || streams > PF_SHA256_ASIDE_STREAMS_MAX)
        return nullptr;
    auto *aside = new (std::nothrow) PfSha256Aside{};
    if (!aside)
        return nullptr;
    aside->streams = streams;
    for (int s = 0; s < streams; ++s)
        PfSha256Init(&aside->hash[s]);
    aside->memory = static_cast<unsigned char *>(malloc((ASIDE_SLOTS + (size_t)streams) * ASIDE_BLOCK_SIZE));
    if (!aside->memory)
        return aside;
    for (int i = 0; i < ASIDE_SLOTS; ++i)
        aside->blocks[i].bytes = aside->memory + (size_t)i * ASIDE_BLOCK_SIZE;
    for (int s = 0; s < streams; ++s)
        aside->filling[s] = AsideBlock{s, 0, aside->memory + (size_t)(ASIDE_SLOTS + s) * ASIDE_BLOCK_SIZE};
    pthread_once(&gForkHandlers, InstallForkHandlers);
    pthread_mutex_lock(&gAsidesLock);
    StartThread(aside);
    aside->next = gAsides;
    gAsides = aside;
    pthread_mutex_unlock(&gAsidesLock);
    return aside;
}

void PfSha256AsideUpdate(PfSha256Aside *aside, int stream, const void *bytes, size_t size)
{
    if (stream < 0 || stream >= aside->streams)
        return;
    if (!aside->worker) {
        PfSha256Update(&aside->hash[stream], bytes, size);
        return;
    }
    const unsigned char *from = static_cast<const unsigned char *>(bytes);
    AsideBlock *block = &aside->filling[stream];
    while (size > 0) {
        size_t room = ASIDE_BLOCK_SIZE - block->filled;
        size_t n = room < size ? room : size;
        memcpy(block->bytes + block->filled, from, n);
        block->filled += n;
        from += n;
        size -= n;
        if (block->filled == ASIDE_BLOCK_SIZE)
            PassBlock(aside, stream);
    }
}

void PfSha256AsideEnd(PfSha256Aside *aside, char (*hex)[PF_SHA256_HEX_SIZE])
{
    pthread_mutex_lock(&gAsidesLock);
    StopThread(aside);
    pthread_mutex_unlock(&gAsidesLock);
    for (int s = 0; s < aside->streams; ++s) {
        uint8_t digest[PF_SHA256_SIZE];
        PfSha256Final(&aside->hash[s], digest);
        PfSha256Hex(digest, hex[s]);
    }
    PfSha256AsideFree(aside);
}

void PfSha256AsideFree(PfSha256Aside *aside)
{
    if (!aside)
        return;
    pthread_mutex_lock(&gAsidesLock);
    StopThread(aside);
    for (PfSha256Aside **a = &gAsides; *a; a = &(*a)->next)
        if (*a == aside) {
            *a = aside->next;
            break;
        }
    pthread_mutex_unlock(&gAsidesLock);
    free(aside->memory);
    delete aside;
}
