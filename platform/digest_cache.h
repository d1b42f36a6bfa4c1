// The SHA-256 digests of files already hashed, kept between runs in a folder
// of the user's cache, so that a file is read for its digest once until it
// changes.
//
// An entry is keyed by the file's identity and everything that changes when
// its bytes may have: device, inode, size, and the times of its last change
// of contents and of its inode (the second cannot be set back by any user).
// An entry is used only when all of them are the same; a file changed too
// recently to be told apart from a change in the same tick of the clock is
// not remembered at all.
//
// The entries lie in 256 small files by identity. Each is replaced whole
// under a temporary name, so a reader sees an old or a new file, never a
// part of one; runs that share the folder at once may lose each other's new
// entries (they are hashed again next time), never take a wrong one. A
// folder that cannot be made or written only makes every file be hashed.
#pragma once

#include "platform/sha256.h"

#include <cstdint>

struct PfDigestKey {
    uint64_t device, inode, size;
    int64_t modifiedNs, changedNs;   // since the epoch
};

struct PfDigestCache;

// The folder of the cache: $XDG_CACHE_HOME/queldo, or ~/.cache/queldo.
// Returns 0 when neither is set or the name does not fit.
int PfDigestCacheFolder(char *dst, size_t cap);

// A cache over folder (made when the first entry is saved). Null without memory.
PfDigestCache *PfDigestCacheOpen(const char *folder);
void PfDigestCacheClose(PfDigestCache *cache);

// 1 with the digest of key in hex when the cache holds an entry for exactly
// key (the folder's file of key read on the first look-up there).
int PfDigestCacheLookup(PfDigestCache *cache, const PfDigestKey *key, char hex[PF_SHA256_HEX_SIZE]);
// PfDigestCacheLookup of the file path as it is now, with its size.
int PfDigestCacheLookupFile(PfDigestCache *cache, const char *path, char hex[PF_SHA256_HEX_SIZE],
                            uint64_t *size);
// Keeps a new entry, to be saved.
void PfDigestCacheRemember(PfDigestCache *cache, const PfDigestKey *key, const char *hex);
// Writes the files that have new entries, each merged with what is there now.
// Returns 1 when every one was written.
int PfDigestCacheSave(PfDigestCache *cache);

// Like PfSha256File, with the cache (may be null): the digest is taken from
// the cache when it holds the file as it is, else the file is read. *key
// gets the file's key and *fresh 1 when the digest was computed now and may
// be remembered (the file did not change while it was read, nor just before).
int PfSha256FileCached(const char *path, PfDigestCache *cache, char hex[PF_SHA256_HEX_SIZE],
                       uint64_t *size, PfDigestKey *key, int *fresh, int *err);

// Entries kept in one of the cache's files; the oldest go first beyond it.
constexpr int PF_DIGEST_BUCKET_ENTRIES_MAX = 4096;
// A file changed less than this before it was hashed is not remembered.
constexpr int64_t PF_DIGEST_SETTLED_NS = 2'000'000'000;
