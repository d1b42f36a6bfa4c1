#include "platform/sha256_aside.h"

#include "platform/worker.h"

#include <cstdlib>
#include <cstring>
#include <new>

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
    AsideBlock blocks[ASIDE_SLOTS];
    int slot;                        // the block being filled, acquired from worker
    unsigned char *memory;
};

static void HashBlock(void *context, int slot)
{
    auto *aside = static_cast<PfSha256Aside *>(context);
    AsideBlock *block = &aside->blocks[slot];
    PfSha256Update(&aside->hash[block->stream], block->bytes, block->filled);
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
    aside->memory = static_cast<unsigned char *>(malloc(ASIDE_SLOTS * ASIDE_BLOCK_SIZE));
    if (aside->memory)
        aside->worker = PfWorkerStart(ASIDE_SLOTS, HashBlock, aside, "queldo-sha256");
    if (!aside->worker) {
        free(aside->memory);
        aside->memory = nullptr;
        return aside;
    }
    for (int i = 0; i < ASIDE_SLOTS; ++i)
        aside->blocks[i].bytes = aside->memory + (size_t)i * ASIDE_BLOCK_SIZE;
    aside->slot = PfWorkerAcquire(aside->worker);
    aside->blocks[aside->slot].stream = 0;
    aside->blocks[aside->slot].filled = 0;
    return aside;
}

// Hands the block being filled to the thread and takes the next one for stream.
static void PassBlock(PfSha256Aside *aside, int stream)
{
    PfWorkerPost(aside->worker);
    aside->slot = PfWorkerAcquire(aside->worker);
    aside->blocks[aside->slot].stream = stream;
    aside->blocks[aside->slot].filled = 0;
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
    while (size > 0) {
        AsideBlock *block = &aside->blocks[aside->slot];
        if (block->filled > 0 && block->stream != stream)
            PassBlock(aside, stream);
        block = &aside->blocks[aside->slot];
        block->stream = stream;
        size_t n = ASIDE_BLOCK_SIZE - block->filled < size ? ASIDE_BLOCK_SIZE - block->filled : size;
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
    if (aside->worker) {
        PfWorkerPost(aside->worker);   // the last block, however full
        PfWorkerStop(aside->worker);
        aside->worker = nullptr;
    }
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
    PfWorkerStop(aside->worker);
    free(aside->memory);
    delete aside;
}
