// Replacing files: what stands at a name, several files as one across
// failures and kills, leftovers of writers that are gone, and folder locks.
#include "platform/file.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using test_files::FileNames;
using test_files::ReadFile;
using test_files::ScratchFolder;
using test_files::WriteFile;

namespace {

std::string LinkTarget(const std::string &path)
{
    char buffer[4096];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? "" : std::string(buffer, (size_t)n);
}

} // namespace

// What stands at the name decides: a link is replaced as a name, unless the
// caller keeps links; a folder or a pipe is refused without being opened.
TEST(PlatformReplace, WhatStandsAtTheNameIsReplacedNeverWrittenThrough)
{
    struct Case {
        const char *name;
        PfReplaceHow how;
        const char *prepare;   // "", "file", "link", "dangling", "folder", "fifo"
        bool written;
        const char *linkedAfter;   // the text of the file a link led to ("" none)
    };
    const Case cases[] = {
        {"nothing there yet", PF_REPLACE_NAME, "", true, ""},
        {"a regular file", PF_REPLACE_NAME, "file", true, ""},
        {"a link to a recording", PF_REPLACE_NAME, "link", true, "recording"},
        {"a link to nothing", PF_REPLACE_NAME, "dangling", true, ""},
        {"a folder", PF_REPLACE_NAME, "folder", false, ""},
        {"a pipe", PF_REPLACE_NAME, "fifo", false, ""},
        {"a settings file behind a link", PF_REPLACE_THROUGH_LINKS, "link", true, "new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        std::string name = folder.File("out.prn"), linked = folder.File("rec.abf");
        WriteFile(linked, "recording");
        std::string prepare = c.prepare;
        int made = prepare == "file"       ? (WriteFile(name, "old"), 0)
                   : prepare == "link"     ? symlink("rec.abf", name.c_str())
                   : prepare == "dangling" ? symlink("gone.abf", name.c_str())
                   : prepare == "folder"   ? mkdir(name.c_str(), 0777)
                   : prepare == "fifo"     ? mkfifo(name.c_str(), 0666)
                                           : 0;
        ASSERT_EQ(made, 0);

        int err = PF_OK;
        int ok = PfReplaceFile(name.c_str(), c.how, "new", 3, &err);

        EXPECT_EQ(ok != 0, c.written);
        EXPECT_EQ(err, c.written ? PF_OK : PF_ERROR_ACCESS);
        struct stat st;
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        if (c.written && c.how == PF_REPLACE_NAME) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(ReadFile(name), "new");
        }
        if (c.linkedAfter[0]) {
            EXPECT_EQ(ReadFile(linked), c.linkedAfter);
        }
        if (c.how == PF_REPLACE_THROUGH_LINKS) {
            EXPECT_EQ(LinkTarget(name), "rec.abf");
        }
        std::vector<std::string> expected = {"out.prn", "rec.abf"};
        EXPECT_EQ(FileNames(folder.Path()), expected);
    }
}

// A failed sync of the file keeps the old file; one of the folder comes
// after the rename and is reported. No temporary file is left either way.
TEST(PlatformReplace, SyncsGoThroughTheFileTableAndTheirFailuresAreReported)
{
    for (int nth : {1, 2}) {
        SCOPED_TRACE(nth);
        ScratchFolder folder;
        std::string name = folder.File("queldo-run.json");
        WriteFile(name, "old");
        PfFaultInstall(PF_FAULT_SYNC, nth, PF_ERROR_DISK_FULL);
        int err = PF_OK;
        EXPECT_FALSE(PfReplaceFile(name.c_str(), PF_REPLACE_NAME, "new", 3, &err));
        EXPECT_TRUE(PfFaultTriggered());
        EXPECT_EQ(PfFaultOpenHandles(), 0);
        PfFaultRemove();
        EXPECT_EQ(err, PF_ERROR_DISK_FULL);
        EXPECT_EQ(ReadFile(name), nth == 1 ? "old" : "new");
        EXPECT_EQ(FileNames(folder.Path()), std::vector<std::string>{"queldo-run.json"});
    }
}

namespace {

const char *const GROUP[] = {"dV.prn", "dXA.prn", "dXB.prn"};

// Stages a new text for each name of GROUP in folder, which holds "old" in each.
std::vector<PfReplacement *> StageGroup(const ScratchFolder &folder)
{
    std::vector<PfReplacement *> files;
    for (const char *name : GROUP) {
        WriteFile(folder.File(name), "old");
        auto *r = new PfReplacement;
        EXPECT_TRUE(PfReplaceBegin(r, folder.File(name).c_str(), PF_REPLACE_NAME, nullptr));
        EXPECT_TRUE(PfWrite(r->handle, "new", 3, nullptr) && PfSync(r->handle, nullptr));
        files.push_back(r);
    }
    return files;
}

// "old" or "new" when every file of GROUP holds it, else "mixed".
std::string GroupState(const ScratchFolder &folder)
{
    std::string first = ReadFile(folder.File(GROUP[0]));
    for (const char *name : GROUP)
        if (ReadFile(folder.File(name)) != first)
            return "mixed";
    return first;
}

void Release(std::vector<PfReplacement *> &files)
{
    for (PfReplacement *r : files) {
        PfReplaceAbandon(r);
        delete r;
    }
}

} // namespace

// A rename that fails at each step of a group: the first keeps every old
// file, a later one is completed at once; nothing is left beside them.
TEST(PlatformReplace, GroupIsAllOldOrAllNewWhicheverRenameFails)
{
    const std::vector<std::string> names = {"dV.prn", "dXA.prn", "dXB.prn"};
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        ScratchFolder folder;
        std::vector<PfReplacement *> files = StageGroup(folder);
        PfFaultInstall(PF_FAULT_RENAME, nth + 1, PF_ERROR_DISK_FULL);   // the intent takes one
        int placed = -1, err = PF_OK;
        PfGroupOutcome outcome = PfReplaceGroup(files.data(), 3, &placed, &err);
        EXPECT_TRUE(PfFaultTriggered());
        PfFaultRemove();
        EXPECT_EQ(outcome, nth == 1 ? PF_GROUP_KEPT : PF_GROUP_COMPLETED);
        EXPECT_EQ(placed, nth == 1 ? 0 : 3);
        EXPECT_EQ(err, PF_ERROR_DISK_FULL);
        Release(files);
        EXPECT_EQ(GroupState(folder), nth == 1 ? "old" : "new");
        EXPECT_EQ(FileNames(folder.Path()), names);
    }
}

// A kill at each step of a group's commit (a child process ends at that
// call), then the recovery of a later run: every file old or every one new,
// and nothing of the commit left behind.
TEST(PlatformReplace, KilledGroupIsCompletedOrUndoneByTheNextRun)
{
    const std::vector<std::string> names = {"dV.prn", "dXA.prn", "dXB.prn"};
    int mixedBefore = 0;   // kills that left the files half renamed
    // Renames: the intent's own, then the three files.
    for (PfFaultKind kind : {PF_FAULT_RENAME, PF_FAULT_SYNC, PF_FAULT_WRITE}) {
        for (int nth = 1; nth <= 4; ++nth) {
            SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(nth));
            ScratchFolder folder;
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                std::vector<PfReplacement *> files = StageGroup(folder);
                PfFaultInstall(kind, nth, PF_FAULT_END_PROCESS);
                int placed = 0;
                PfReplaceGroup(files.data(), 3, &placed, nullptr);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
            std::string before = GroupState(folder);
            mixedBefore += before == "mixed";

            int settled = PfRecoverGroups(folder.Path().c_str(), nullptr, nullptr);
            PfRemoveStaleTemps(folder.Path().c_str());

            std::string after = GroupState(folder);
            EXPECT_NE(after, "mixed") << "before: " << before << ", settled " << settled;
            EXPECT_EQ(FileNames(folder.Path()), names);
        }
    }
    EXPECT_EQ(mixedBefore, 2);
}

// Names up to the system's longest (255 bytes), which leave no room for the
// temporary suffix: the temporary names stand beside a cut stem of them.
// Such a group is put in place, and one killed after its first rename is
// completed by the next run.
TEST(PlatformReplace, GroupsOfTheLongestNamesArePutInPlaceAndCompletedAfterAKill)
{
    for (size_t length : {200, 238, 250, 255}) {
        for (int kill : {0, 2}) {   // the intent's rename, then the first file's
            SCOPED_TRACE(std::to_string(length) + (kill ? ", killed" : ""));
            ScratchFolder folder;
            std::vector<std::string> names;
            for (char last : {'a', 'b', 'c'}) {
                names.push_back(std::string(length - 1, 'n') + last);
                WriteFile(folder.File(names.back()), "old");
            }
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                std::vector<PfReplacement *> files;
                for (const std::string &name : names) {
                    auto *r = new PfReplacement;
                    if (!PfReplaceBegin(r, folder.File(name).c_str(), PF_REPLACE_NAME, nullptr) ||
                        !PfWrite(r->handle, "new", 3, nullptr))
                        _exit(3);
                    files.push_back(r);
                }
                if (kill)
                    PfFaultInstall(PF_FAULT_RENAME, kill + 1, PF_FAULT_END_PROCESS);
                int placed = 0;
                _exit(PfReplaceGroup(files.data(), 3, &placed, nullptr) == PF_GROUP_PLACED ? 0 : 4);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (!kill) {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
            EXPECT_EQ(PfRecoverGroups(folder.Path().c_str(), nullptr, nullptr), kill ? 1 : 0);
            PfRemoveStaleTemps(folder.Path().c_str());
            EXPECT_EQ(FileNames(folder.Path()), names);
            for (const std::string &name : names)
                EXPECT_EQ(ReadFile(folder.File(name)), "new") << name.substr(length - 3);
        }
    }
}

namespace {

// A group that a writer left after its first rename: the first target is
// in place, the other renames wait in the intent beside it.
struct LeftGroup {
    int renames;
    size_t nameLength;
};

void LeaveGroup(const ScratchFolder &folder, const LeftGroup &group)
{
    std::string intent = "queldo renames 1\n";
    for (int i = 0; i < group.renames; ++i) {
        std::string number = std::to_string(i);
        std::string target = std::string(group.nameLength - number.size(), 't') + number;
        std::string temp = target + ".0123456789ab.tmp";
        intent += temp + '\0' + target + '\0';
        WriteFile(folder.File(i == 0 ? target : temp), "new");
    }
    std::string first = std::string(group.nameLength - 1, 't') + "0";
    WriteFile(folder.File(first + ".0123456789ab.commit"), intent);
}

} // namespace

// Groups of many renames and of the longest names a folder allows are
// completed, by several threads at once, each in its own folder.
TEST(PlatformReplace, LeftGroupsOfAnySizeAreCompletedFromSeveralThreads)
{
    const LeftGroup groups[] = {
        {3, 10},
        {1100, 8},     // more renames than a fixed list would hold
        {300, 230},    // an intent of 140 KiB: names of 230 and 247 bytes
        {3, 10},
        {1100, 8},
        {300, 230},
    };
    constexpr int GROUPS = sizeof groups / sizeof groups[0];
    std::vector<ScratchFolder> folders(GROUPS);
    for (int g = 0; g < GROUPS; ++g)
        LeaveGroup(folders[(size_t)g], groups[g]);
    std::vector<PfRecovered> recovered(GROUPS);
    std::vector<int> settled(GROUPS, -1);
    std::vector<std::thread> threads;
    for (int g = 0; g < GROUPS; ++g)
        threads.emplace_back([&, g] {
            settled[(size_t)g] = PfRecoverGroups(
                folders[(size_t)g].Path().c_str(),
                [](void *context, const PfRecovered *group) { *static_cast<PfRecovered *>(context) = *group; },
                &recovered[(size_t)g]);
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int g = 0; g < GROUPS; ++g) {
        SCOPED_TRACE(std::to_string(groups[g].renames) + " renames of " + std::to_string(groups[g].nameLength));
        EXPECT_EQ(settled[(size_t)g], 1);
        EXPECT_EQ(recovered[(size_t)g].completed, 1);
        EXPECT_EQ(recovered[(size_t)g].files, groups[g].renames - 1);
        std::vector<std::string> names = FileNames(folders[(size_t)g].Path());
        EXPECT_EQ(names.size(), (size_t)groups[g].renames);
        for (const std::string &name : names)
            EXPECT_EQ(name.find(".0123456789ab"), std::string::npos) << name;
    }
}

// Only temporary files of the program's form that no writer holds, and only
// regular files, are removed.
TEST(PlatformReplace, OnlyTheLeftoversOfWritersThatAreGoneAreRemoved)
{
    ScratchFolder folder;
    std::string held = folder.File("held.prn");
    PfReplacement writer;
    ASSERT_TRUE(PfReplaceBegin(&writer, held.c_str(), PF_REPLACE_NAME, nullptr));
    WriteFile(folder.File("gone.prn.0123456789ab.tmp"), "left behind");
    WriteFile(folder.File("notes.tmp"), "the user's");
    WriteFile(folder.File("gone.prn.0123456789ab.tmp.txt"), "the user's");
    ASSERT_EQ(mkfifo(folder.File("pipe.prn.0123456789ab.tmp").c_str(), 0666), 0);
    ASSERT_EQ(symlink("notes.tmp", folder.File("link.prn.0123456789ab.tmp").c_str()), 0);

    EXPECT_EQ(PfRemoveStaleTemps(folder.Path().c_str()), 1);

    std::string writersTemp = writer.temp + strlen(folder.Path().c_str()) + 1;
    std::vector<std::string> expected = {"gone.prn.0123456789ab.tmp.txt",
                                         "link.prn.0123456789ab.tmp", "notes.tmp",
                                         "pipe.prn.0123456789ab.tmp", writersTemp};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FileNames(folder.Path()), expected);
    PfReplaceAbandon(&writer);
}

TEST(PlatformReplace, SecondLockOnAFolderIsRefusedUntilTheFirstGoes)
{
    ScratchFolder folder;
    PfHandle first, second;
    ASSERT_TRUE(PfLockFolder(folder.Path().c_str(), 0, &first, nullptr));
    int err = PF_OK;
    EXPECT_FALSE(PfLockFolder(folder.Path().c_str(), 0, &second, &err));
    EXPECT_EQ(err, PF_ERROR_IN_USE);
    PfUnlockFolder(first);
    ASSERT_TRUE(PfLockFolder(folder.Path().c_str(), 0, &second, nullptr));
    PfUnlockFolder(second);
}
