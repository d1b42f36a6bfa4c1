#include "platform/digest_cache.h"

#include "platform/file.h"
#include "platform/text.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

constexpr int BUCKET_COUNT = 256;
// A bucket file larger than this is not one the cache wrote.
constexpr int64_t BUCKET_BYTES_MAX = (int64_t)PF_DIGEST_BUCKET_ENTRIES_MAX * 200;

struct DigestEntry {
    PfDigestKey key;
    char hex[PF_SHA256_HEX_SIZE];
};

struct Bucket {
    int loaded = 0;
    std::vector<DigestEntry> entries;   // as read, oldest first
    std::vector<DigestEntry> added;     // remembered by this run, to be saved
};

struct PfDigestCache {
    std::string folder;
    Bucket buckets[BUCKET_COUNT];
};

int PfDigestCacheFolder(char *dst, size_t cap)
{
    const char *cache = getenv("XDG_CACHE_HOME");
    // A relative value is to be ignored, as if it were unset.
    if (cache && cache[0] == '/')
        return TextFormat(dst, cap, "%s/queldo", cache) < cap;
    const char *home = getenv("HOME");
    if (!home || home[0] != '/')
        return 0;
    return TextFormat(dst, cap, "%s/.cache/queldo", home) < cap;
}

PfDigestCache *PfDigestCacheOpen(const char *folder)
{
    auto *cache = new (std::nothrow) PfDigestCache;
    if (cache)
        cache->folder = folder;
    return cache;
}

void PfDigestCacheClose(PfDigestCache *cache) { delete cache; }

static int BucketOf(const PfDigestKey *key)
{
    uint64_t x = key->inode * 0x9E3779B97F4A7C15ull ^ key->device;
    return (int)((x ^ x >> 29) & (BUCKET_COUNT - 1));
}

static int SameKey(const PfDigestKey &a, const PfDigestKey &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
}

static int SameFile(const PfDigestKey &a, const PfDigestKey &b)
{
    return a.device == b.device && a.inode == b.inode;
}

static std::string BucketPath(const PfDigestCache *cache, int bucket)
{
    char name[32];
    TextFormat(name, sizeof name, "/sha256-%02x", bucket);
    return cache->folder + name;
}

// One line an entry: device, inode, size, the two times, the digest.
static int ParseEntry(const char *line, DigestEntry *entry)
{
    unsigned long long device, inode, size;
    long long modified, changed;
    char hex[PF_SHA256_HEX_SIZE + 1];
    int end = 0;
    if (sscanf(line, "%llu %llu %llu %lld %lld %65s%n", &device, &inode, &size, &modified,
               &changed, hex, &end) != 6 ||
        line[end] != '\0' || strlen(hex) != PF_SHA256_HEX_SIZE - 1)
        return 0;
    for (const char *c = hex; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f')))
            return 0;
    entry->key = PfDigestKey{device, inode, size, modified, changed};
    TextCopy(entry->hex, sizeof entry->hex, hex);
    return 1;
}

// The entries of a bucket file as it is now; lines that do not read back
// whole are left out.
static void ReadBucket(const PfDigestCache *cache, int bucket, std::vector<DigestEntry> *entries)
{
    entries->clear();
    PfHandle handle = PF_INVALID_HANDLE;
    int64_t length = 0;
    std::string path = BucketPath(cache, bucket);
    if (!PfFileExists(path.c_str()) || !PfOpenRead(path.c_str(), &handle, nullptr))
        return;
    std::string text;
    if (PfSize(handle, &length, nullptr) && length > 0 && length <= BUCKET_BYTES_MAX) {
        text.resize((size_t)length);
        if (!PfReadExact(handle, text.data(), text.size(), nullptr))
            text.clear();
    }
    PfClose(handle, nullptr);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;   // a last line without its end was not written whole
        text[end] = '\0';
        DigestEntry entry;
        if (ParseEntry(text.c_str() + at, &entry))
            entries->push_back(entry);
        at = end + 1;
    }
}

int PfDigestCacheLookup(PfDigestCache *cache, const PfDigestKey *key, char hex[PF_SHA256_HEX_SIZE])
{
    if (!cache)
        return 0;
    Bucket &bucket = cache->buckets[BucketOf(key)];
    if (!bucket.loaded) {
        ReadBucket(cache, BucketOf(key), &bucket.entries);
        bucket.loaded = 1;
    }
    for (const auto *list : {&bucket.added, &bucket.entries})
        for (auto e = list->rbegin(); e != list->rend(); ++e)
            if (SameFile(e->key, *key)) {
                if (!SameKey(e->key, *key))
                    break;   // the newest entry of the file is for another state of it
                TextCopy(hex, PF_SHA256_HEX_SIZE, e->hex);
                return 1;
            }
    return 0;
}

void PfDigestCacheRemember(PfDigestCache *cache, const PfDigestKey *key, const char *hex)
{
    if (!cache)
        return;
    DigestEntry entry = {*key, {}};
    TextCopy(entry.hex, sizeof entry.hex, hex);
    cache->buckets[BucketOf(key)].added.push_back(entry);
}

// Merges the run's new entries into the bucket as it is now: each replaces
// every older entry of its file; the oldest go beyond the limit.
static std::string MergedBucket(const PfDigestCache *cache, int bucket)
{
    std::vector<DigestEntry> merged;
    ReadBucket(cache, bucket, &merged);
    const std::vector<DigestEntry> &added = cache->buckets[bucket].added;
    for (const DigestEntry &entry : added) {
        std::erase_if(merged, [&](const DigestEntry &old) { return SameFile(old.key, entry.key); });
        merged.push_back(entry);
    }
    size_t first = merged.size() > (size_t)PF_DIGEST_BUCKET_ENTRIES_MAX
                       ? merged.size() - PF_DIGEST_BUCKET_ENTRIES_MAX
                       : 0;
    std::string text;
    for (size_t i = first; i < merged.size(); ++i) {
        const DigestEntry &e = merged[i];
        char line[200];
        TextFormat(line, sizeof line, "%llu %llu %llu %lld %lld %s\n",
                   (unsigned long long)e.key.device, (unsigned long long)e.key.inode,
                   (unsigned long long)e.key.size, (long long)e.key.modifiedNs,
                   (long long)e.key.changedNs, e.hex);
        text += line;
    }
    return text;
}

// Replaces the bucket file whole: a reader sees the old file or the new one,
// and runs that save at once each rename a file of their own. Its name is
// not synced: a file lost in a crash only means hashing again.
static int WriteBucket(const PfDigestCache *cache, int bucket, const std::string &text)
{
    PfReplacement *r = static_cast<PfReplacement *>(malloc(sizeof *r));
    if (!r || !PfReplaceBegin(r, BucketPath(cache, bucket).c_str(), PF_REPLACE_NAME, nullptr)) {
        free(r);
        return 0;
    }
    // What the user's files are and when they changed is the user's alone.
    int ok = fchmod(r->handle, 0600) == 0 && PfWrite(r->handle, text.data(), text.size(), nullptr);
    if (!ok)
        PfReplaceAbandon(r);
    ok = ok && PfReplaceCommit(r, nullptr);
    free(r);
    return ok;
}

int PfDigestCacheSave(PfDigestCache *cache)
{
    if (!cache)
        return 1;
    int ok = 1, folderMade = 0;
    for (int b = 0; b < BUCKET_COUNT; ++b) {
        Bucket &bucket = cache->buckets[b];
        if (bucket.added.empty())
            continue;
        if (!folderMade) {
            if (!PfCreateFolder(cache->folder.c_str(), nullptr))
                return 0;
            // A bucket file is the user's alone only once it is written; the
            // folder keeps others from opening one before that.
            chmod(cache->folder.c_str(), 0700);
            folderMade = 1;
        }
        ok = WriteBucket(cache, b, MergedBucket(cache, b)) && ok;
        bucket.added.clear();
        bucket.loaded = 0;
    }
    return ok;
}

static void KeyFromStat(const struct stat &st, PfDigestKey *key)
{
    *key = PfDigestKey{(uint64_t)st.st_dev, (uint64_t)st.st_ino, (uint64_t)st.st_size,
                       (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec,
                       (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec};
}

static int KeyOf(PfHandle handle, PfDigestKey *key)
{
    struct stat st;
    if (fstat(handle, &st) != 0)
        return 0;
    KeyFromStat(st, key);
    return 1;
}

int PfDigestCacheLookupFile(PfDigestCache *cache, const char *path, char hex[PF_SHA256_HEX_SIZE],
                            uint64_t *size)
{
    struct stat st;
    if (!cache || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    PfDigestKey key;
    KeyFromStat(st, &key);
    *size = key.size;
    return PfDigestCacheLookup(cache, &key, hex);
}

static int64_t NowNs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

int PfSha256FileCached(const char *path, PfDigestCache *cache, char hex[PF_SHA256_HEX_SIZE],
                       uint64_t *size, PfDigestKey *key, int *fresh, int *err)
{
    hex[0] = '\0';
    *size = 0;
    *fresh = 0;
    *key = PfDigestKey{};
    PfHandle handle = PF_INVALID_HANDLE;
    if (!PfSha256OpenFile(path, &handle, err))
        return 0;
    PfDigestKey before = {}, after = {};
    int known = KeyOf(handle, &before);
    if (known && PfDigestCacheLookup(cache, &before, hex)) {
        PfClose(handle, nullptr);
        *key = before;
        *size = before.size;
        return 1;
    }
    int ok = PfSha256Read(handle, hex, size, err);
    int64_t settled = NowNs() - PF_DIGEST_SETTLED_NS;
    // Unchanged while it was read, and changed long enough ago that a later
    // change cannot carry the same times.
    *fresh = ok && known && KeyOf(handle, &after) && SameKey(before, after) &&
             after.size == *size && after.changedNs < settled && after.modifiedNs < settled;
    *key = before;
    int closed = PfClose(handle, ok ? err : nullptr);
    if (!ok || !closed) {
        hex[0] = '\0';
        *size = 0;
        *fresh = 0;
        return 0;
    }
    return 1;
}
