/*
 * Runs the file layer against the real file system and checks its results, error codes, error
 * texts and file modes. Calls report success as their return value and put the error code into an
 * int that may be null where a test has no use for it. Most tests work in a scratch folder of
 * their own. An installed fault, the list of temporary files waiting to be renamed and the umask
 * reach beyond a single call, so the order of steps matters where a test uses them.
 */
#include "platform/file.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using test_files::ScratchFolder;

TEST(PlatformFile, ShortReadIsEndOfFileAndZeroFillsTheRest)
{
    ScratchFolder folder;
    std::string path = folder.File("short");
    PfHandle h;
    ASSERT_TRUE(PfCreateWrite(path.c_str(), &h, nullptr));
    ASSERT_TRUE(PfWrite(h, "abc", 3, nullptr));
    ASSERT_TRUE(PfClose(h, nullptr));

    ASSERT_TRUE(PfOpenRead(path.c_str(), &h, nullptr));
    char buf[6];
    // Filled with another letter first, so that the zeros found after the failed read must have
    // been written by it. Six bytes are asked of a file of three: the read fails, yet hands over
    // "abc" and three zeros.
    memset(buf, 'X', sizeof buf);
    int err = 0;
    EXPECT_FALSE(PfReadExact(h, buf, sizeof buf, &err));
    EXPECT_EQ(err, PF_ERROR_END_OF_FILE);
    EXPECT_EQ(memcmp(buf, "abc\0\0\0", 6), 0);
    PfClose(h, nullptr);
    PfRemove(path.c_str(), nullptr);
}

TEST(PlatformFile, OpenErrorsMapToTheProgramsCodes)
{
    PfHandle h;
    int err = 0;
    EXPECT_FALSE(PfOpenRead("/nonexistent/queldo/file", &h, &err));
    EXPECT_EQ(err, PF_ERROR_NOT_FOUND);
    // The handle was never given a value before the call, so a failed open must set it itself.
    EXPECT_EQ(h, PF_INVALID_HANDLE);
    // The system lets a folder be opened for reading, so this refusal has to come from the file
    // layer.
    EXPECT_FALSE(PfOpenRead("/tmp", &h, &err));
    EXPECT_EQ(err, PF_ERROR_ACCESS);
}

TEST(PlatformFile, ErrorsAreSaidInShortTexts)
{
    ScratchFolder folder;
    std::string file = folder.File("plain"), locked = folder.File("locked");
    test_files::WriteFile(file, "x");
    test_files::WriteFile(locked, "x");
    chmod(locked.c_str(), 0);
    PfHandle h = PF_INVALID_HANDLE;
    // Yields the text for whatever code the open left behind, and closes the handle on success so
    // that none stays open. The text is copied into a string before it is returned.
    auto open = [&](const std::string &path) {
        int err = PF_OK;
        if (PfOpenRead(path.c_str(), &h, &err))
            PfClose(h, nullptr);
        return std::string(PfErrorText(err, path.c_str()));
    };
    auto makeFolder = [](const std::string &path) {
        int err = PF_OK;
        PfCreateFolder(path.c_str(), &err);
        return std::string(PfErrorText(err, path.c_str()));
    };
    EXPECT_EQ(open(folder.File("missing")), "no such file or folder");
    // The path decides the wording: a folder gives the same access error as a locked file, and
    // without a path that code reads "permission denied", as the last check shows.
    EXPECT_EQ(open(folder.Path()), "is a folder");
    if (geteuid() != 0) {
        EXPECT_EQ(open(locked), "permission denied");   // root reads it anyway
    }
    EXPECT_EQ(makeFolder(file), "not a folder");
    EXPECT_EQ(makeFolder(file + "/inside/deeper"), "not a folder");
    EXPECT_STREQ(PfErrorText(PF_ERROR_DISK_FULL, nullptr), "no space left on the disk");
    EXPECT_STREQ(PfErrorText(PF_ERROR_ACCESS, nullptr), "permission denied");
}

TEST(PlatformFile, TemporaryFileIsReadWriteAndNameless)
{
    PfHandle h;
    ASSERT_TRUE(PfCreateTemp(nullptr, &h, nullptr));
    ASSERT_TRUE(PfWrite(h, "0123456789", 10, nullptr));
    // Writing left the position at 10, so the read needs this step back; offset 4 of the ten
    // digits gives "456".
    ASSERT_TRUE(PfSeek(h, 4, nullptr));
    char buf[3];
    ASSERT_TRUE(PfReadExact(h, buf, 3, nullptr));
    EXPECT_EQ(memcmp(buf, "456", 3), 0);
    int64_t size = 0;
    ASSERT_TRUE(PfSize(h, &size, nullptr));
    EXPECT_EQ(size, 10);
    EXPECT_TRUE(PfClose(h, nullptr));
}

TEST(PlatformFile, NamedTemporaryFilesAreNewPrivateAndDistinct)
{
    char a[260], b[260];
    ASSERT_TRUE(PfCreateNamedTemp("qps", a, sizeof a, nullptr));
    ASSERT_TRUE(PfCreateNamedTemp("qps", b, sizeof b, nullptr));
    EXPECT_STRNE(a, b);
    char folder[260];
    ASSERT_TRUE(PfTempFolder(folder, sizeof folder));
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(std::string(a).rfind(std::string(folder) + "/qps", 0), 0u) << a;
    struct stat st;
    ASSERT_EQ(stat(a, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(PfRemove(a, nullptr));
    EXPECT_TRUE(PfRemove(b, nullptr));

    // Eight bytes cannot hold the folder, the prefix and a distinct ending. The buffer starts with
    // a letter to show that a failure empties it instead of leaving a cut-off name.
    char small[8] = "x";
    int err = 0;
    EXPECT_FALSE(PfCreateNamedTemp("qps", small, sizeof small, &err));
    EXPECT_STREQ(small, "");
}

TEST(PlatformFile, InjectedFaultHitsTheNthCallOnlyAndCountsOpenHandles)
{
    ScratchFolder folder;
    std::string path = folder.File("fault");
    // The fault counts writes from here on: "a" passes, "b" fails with the chosen code, and "c"
    // passes again because the fault strikes once.
    PfFaultInstall(PF_FAULT_WRITE, 2, PF_ERROR_DISK_FULL);
    PfHandle h;
    ASSERT_TRUE(PfCreateWrite(path.c_str(), &h, nullptr));
    EXPECT_EQ(PfFaultOpenHandles(), 1);
    int err = 0;
    EXPECT_TRUE(PfWrite(h, "a", 1, &err));
    EXPECT_FALSE(PfWrite(h, "b", 1, &err));
    EXPECT_EQ(err, PF_ERROR_DISK_FULL);
    EXPECT_TRUE(PfWrite(h, "c", 1, &err));
    PfClose(h, nullptr);
    EXPECT_EQ(PfFaultOpenHandles(), 0);
    // The fault is tied to no handle, so it is removed before other tests write files.
    PfFaultRemove();
    PfRemove(path.c_str(), nullptr);
}

// A new file is never one that was already there, not even through a link
// left in its place, and it gets exactly the bits asked for.
TEST(PlatformFile, NewFileRefusesAnyExistingNameAndGetsExactlyItsMode)
{
    ScratchFolder folder;
    std::string existing = folder.File("existing"), link = folder.File("link");
    test_files::WriteFile(existing, "old");
    // The link leads to a name that does not exist. Creating through it would make that file,
    // which is why its absence is checked after the loop.
    ASSERT_EQ(symlink("elsewhere", link.c_str()), 0);
    for (const std::string &taken : {existing, link}) {
        PfHandle h;
        int err = PF_OK;
        EXPECT_FALSE(PfCreateNew(taken.c_str(), 0600, &h, &err)) << taken;
        EXPECT_EQ(err, PF_ERROR_FILE_EXISTS) << taken;
        EXPECT_EQ(h, PF_INVALID_HANDLE) << taken;
    }
    EXPECT_EQ(test_files::ReadFile(existing), "old");
    EXPECT_FALSE(test_files::FileExists(folder.File("elsewhere")));

    // This mask would cut 0640 down to 0600, so finding 0640 shows that the mode does not depend
    // on it. The mask belongs to the whole process and is put back right after the call.
    mode_t previous = umask(077);
    std::string fresh = folder.File("fresh");
    PfHandle h;
    ASSERT_TRUE(PfCreateNew(fresh.c_str(), 0640, &h, nullptr));
    umask(previous);
    EXPECT_TRUE(PfClose(h, nullptr));
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// What a stop by a signal removes: the temporary files beside their targets
// still waiting to be renamed, not the files renamed into place.
TEST(PlatformFile, StopRemovesOnlyTheTemporaryFilesNotYetInPlace)
{
    ScratchFolder folder;
    std::string kept = folder.File("kept.prn"), waiting = folder.File("waiting.prn");
    char keptTemp[1100], waitingTemp[1100];
    PfHandle h;
    ASSERT_TRUE(PfCreateTempBeside(kept.c_str(), PF_MODE_DEFAULT, keptTemp, sizeof keptTemp, &h, nullptr));
    PfClose(h, nullptr);
    ASSERT_TRUE(PfCreateTempBeside(waiting.c_str(), PF_MODE_DEFAULT, waitingTemp, sizeof waitingTemp, &h,
                                   nullptr));
    PfClose(h, nullptr);
    // Once renamed, the first file stands under its final name and must survive; the second still
    // has only its temporary name.
    ASSERT_TRUE(PfRename(keptTemp, kept.c_str(), nullptr));

    // Called directly, with no signal raised, so that the test can go on and look at the folder.
    PfRemoveStagedFiles();

    EXPECT_TRUE(test_files::FileExists(kept));
    EXPECT_FALSE(test_files::FileExists(waitingTemp));
    // The complete listing also shows that no temporary name is left and that the second target
    // was never created.
    EXPECT_EQ(test_files::FileNames(folder.Path()), std::vector<std::string>{"kept.prn"});
}

// A name is free only where nothing at all stands, not even a link that
// leads nowhere.
TEST(PlatformFile, ANameIsFreeOnlyWhereNothingStands)
{
    ScratchFolder folder;
    std::string file = folder.File("file"), dir = folder.File("dir");
    test_files::WriteFile(file, "x");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // A check that follows links would find nothing here and call the name free, so the link
    // itself has to be looked at.
    ASSERT_EQ(symlink("nowhere", folder.File("dangling").c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), folder.File("link").c_str()), 0);
    const struct {
        std::string name;
        int free;
    } cases[] = {
        {"none", 1}, {"file", 0}, {"dir", 0}, {"dangling", 0}, {"link", 0}, {"file/below", 0},
    };
    for (const auto &row : cases)
        EXPECT_EQ(PfNameIsFree(folder.File(row.name).c_str()), row.free) << row.name;
    EXPECT_EQ(PfNameIsFree(nullptr), 0);
}
