// SHA-256 of streams of bytes worked out on a thread of their own, so that
// whoever writes the bytes does not wait for the rounds (for a run's tables,
// tens of megabytes written from the thread that delivers the rows). The
// bytes are copied into blocks of a ring and handed over; the writer waits
// only when every block is still to be hashed. Where the thread cannot be
// had (PfWorkerLimitThreads, the system), each stream is hashed as it comes.
// The digests are the same either way. No fork copies the thread: it is
// ended before a fork and started again after it (an aside is used from the
// thread that forks).
#pragma once

#include "platform/sha256.h"

#include <cstddef>

// The most streams one thread hashes.
constexpr int PF_SHA256_ASIDE_STREAMS_MAX = 4;

struct PfSha256Aside;

// Hashes streams (1 to PF_SHA256_ASIDE_STREAMS_MAX) of bytes, numbered from 0.
// Null without memory.
PfSha256Aside *PfSha256AsideStart(int streams);
// Takes size more bytes of stream.
void PfSha256AsideUpdate(PfSha256Aside *aside, int stream, const void *bytes, size_t size);
// Waits until every byte taken is hashed, ends the thread, leaves the digest
// of each stream in hex (streams of them) and frees aside.
void PfSha256AsideEnd(PfSha256Aside *aside, char (*hex)[PF_SHA256_HEX_SIZE]);
// Ends and frees aside without the digests. Null is allowed.
void PfSha256AsideFree(PfSha256Aside *aside);
