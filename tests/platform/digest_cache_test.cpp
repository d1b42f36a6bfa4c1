#include "platform/digest_cache.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

using test_files::ScratchFolder;

namespace {

const char *const HEX_A = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char *const HEX_B = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const char *const ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string Lookup(PfDigestCache *cache, const PfDigestKey &key)
{
    char hex[PF_SHA256_HEX_SIZE] = "";
    return PfDigestCacheLookup(cache, &key, hex) ? hex : "";
}

// The key of the file as it stands.
PfDigestKey KeyOfFile(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return {(uint64_t)st.st_dev, (uint64_t)st.st_ino, (uint64_t)st.st_size,
            (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec,
            (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec};
}

} // namespace

// A saved entry is found by a later run only under exactly its key.
TEST(DigestCache, AnEntryIsTrustedOnlyWhenEveryPartOfItsKeyIsTheSame)
{
    ScratchFolder folder;
    const PfDigestKey saved = {7, 1234, 5000, 111, 222};
    PfDigestCache *writer = PfDigestCacheOpen(folder.Path().c_str());
    PfDigestCacheRemember(writer, &saved, HEX_A);
    ASSERT_EQ(PfDigestCacheSave(writer), 1);
    PfDigestCacheClose(writer);

    const struct {
        const char *what;
        PfDigestKey key;
        const char *found;
    } cases[] = {
        {"the same", {7, 1234, 5000, 111, 222}, HEX_A},
        {"another device", {8, 1234, 5000, 111, 222}, ""},
        {"another inode", {7, 1235, 5000, 111, 222}, ""},
        {"another size", {7, 1234, 5001, 111, 222}, ""},
        {"modified since", {7, 1234, 5000, 112, 222}, ""},
        {"changed since", {7, 1234, 5000, 111, 223}, ""},
    };
    PfDigestCache *reader = PfDigestCacheOpen(folder.Path().c_str());
    for (const auto &c : cases)
        EXPECT_EQ(Lookup(reader, c.key), c.found) << c.what;
    PfDigestCacheClose(reader);
}

// Two runs that save into one folder keep both their entries; a newer entry
// of a file replaces the older; lines that do not read back whole are passed
// over rather than trusted.
TEST(DigestCache, RunsSharingTheFolderMergeAndDamagedLinesAreIgnored)
{
    ScratchFolder folder;
    const PfDigestKey first = {1, 10, 3, 5, 5}, second = {1, 11, 3, 5, 5};
    const PfDigestKey firstChanged = {1, 10, 4, 6, 6};
    PfDigestCache *a = PfDigestCacheOpen(folder.Path().c_str());
    PfDigestCache *b = PfDigestCacheOpen(folder.Path().c_str());
    PfDigestCacheRemember(a, &first, HEX_A);
    PfDigestCacheRemember(b, &second, HEX_B);
    ASSERT_EQ(PfDigestCacheSave(a), 1);
    ASSERT_EQ(PfDigestCacheSave(b), 1);
    PfDigestCacheClose(a);
    PfDigestCacheClose(b);

    for (const auto &name : test_files::FileNames(folder.Path())) {
        struct stat st;
        ASSERT_EQ(stat(folder.File(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name << ": the user's alone";
    }
    // A cache folder made by a save is the user's alone too, so that nobody
    // opens a bucket file in the moment before it is.
    std::string made = folder.File("made");
    PfDigestCache *c = PfDigestCacheOpen(made.c_str());
    PfDigestCacheRemember(c, &first, HEX_A);
    ASSERT_EQ(PfDigestCacheSave(c), 1);
    PfDigestCacheClose(c);
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    test_files::RemoveTree(made);

    PfDigestCache *reader = PfDigestCacheOpen(folder.Path().c_str());
    EXPECT_EQ(Lookup(reader, first), HEX_A);
    EXPECT_EQ(Lookup(reader, second), HEX_B);
    PfDigestCacheRemember(reader, &firstChanged, HEX_B);
    ASSERT_EQ(PfDigestCacheSave(reader), 1);
    EXPECT_EQ(Lookup(reader, first), "");
    EXPECT_EQ(Lookup(reader, firstChanged), HEX_B);
    PfDigestCacheClose(reader);

    // Every bucket file damaged: short digests, letters out of range, a line cut.
    for (const auto &name : test_files::FileNames(folder.Path()))
        test_files::WriteFile(folder.File(name), "1 10 3 5 5 abc\n1 10 3 5 5 " +
                                                      std::string(64, 'g') + "\n1 11 3 5 5 " +
                                                      std::string(HEX_B).substr(0, 40));
    PfDigestCache *damaged = PfDigestCacheOpen(folder.Path().c_str());
    EXPECT_EQ(Lookup(damaged, first), "");
    EXPECT_EQ(Lookup(damaged, second), "");
    PfDigestCacheClose(damaged);
}

// Hashing a file through the cache: the cache's digest while the file is as
// it was, the file's own once it changed; a file written just now is not
// offered for remembering, since a change in the same tick of the clock
// would leave its key as it is.
TEST(DigestCache, AFileIsHashedAgainOnceItChanged)
{
    ScratchFolder folder, cacheFolder;
    const std::string data = folder.File("data.abf");
    test_files::WriteFile(data, "abc");
    PfDigestCache *cache = PfDigestCacheOpen(cacheFolder.Path().c_str());
    char hex[PF_SHA256_HEX_SIZE];
    uint64_t size = 0;
    PfDigestKey key;
    int fresh = 1;
    ASSERT_EQ(PfSha256FileCached(data.c_str(), cache, hex, &size, &key, &fresh, nullptr), 1);
    EXPECT_STREQ(hex, ABC);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(key.inode, KeyOfFile(data).inode);

    // An entry under the file's key is taken as it stands (a digest no file has).
    const PfDigestKey now = KeyOfFile(data);
    PfDigestCacheRemember(cache, &now, HEX_A);
    ASSERT_EQ(PfSha256FileCached(data.c_str(), cache, hex, &size, &key, &fresh, nullptr), 1);
    EXPECT_STREQ(hex, HEX_A);
    ASSERT_EQ(PfDigestCacheLookupFile(cache, data.c_str(), hex, &size), 1);
    EXPECT_STREQ(hex, HEX_A);

    test_files::WriteFile(data, "abd");   // same size, other bytes
    ASSERT_EQ(PfSha256FileCached(data.c_str(), cache, hex, &size, &key, &fresh, nullptr), 1);
    EXPECT_STRNE(hex, HEX_A);
    EXPECT_EQ(PfDigestCacheLookupFile(cache, data.c_str(), hex, &size), 0);
    PfDigestCacheClose(cache);
}

// The cache's folder follows the user's cache setting.
TEST(DigestCache, TheFolderIsTheUsersCache)
{
    const char *previousCache = getenv("XDG_CACHE_HOME");
    const std::string keptCache = previousCache ? previousCache : "";
    char folder[4096];
    setenv("XDG_CACHE_HOME", "/var/cache-of-a-user", 1);
    ASSERT_EQ(PfDigestCacheFolder(folder, sizeof folder), 1);
    EXPECT_STREQ(folder, "/var/cache-of-a-user/queldo");
    setenv("XDG_CACHE_HOME", "relative", 1);   // not an absolute path: ignored
    ASSERT_EQ(PfDigestCacheFolder(folder, sizeof folder), 1);
    EXPECT_EQ(std::string(folder), std::string(getenv("HOME")) + "/.cache/queldo");
    if (previousCache)
        setenv("XDG_CACHE_HOME", keptCache.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}
