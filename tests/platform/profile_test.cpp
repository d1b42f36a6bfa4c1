#include "platform/file.h"
#include "platform/profile.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_files::ReadFile;
using test_files::ScratchFolder;
using test_files::WriteFile;

class Profile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the test framework skip the test body, so no test runs with
        // paths built on an empty folder name.
        ASSERT_FALSE(scratch.Path().empty());
        dir = scratch.Path();
        file = scratch.File("QUELDO.ini");
    }
    void TearDown() override
    {
        // An assertion can leave a test before it removes its own fault. Removing it here keeps
        // the fault from hitting calls of the next test.
        PfFaultRemove();
    }
    // The default is a text that no test stores, which tells a missing key from a key with an
    // empty value. Values are cut at 63 characters by the buffer.
    std::string Get(const char *section, const char *key, const char *def = "<default>")
    {
        char value[64];
        PfReadProfileString(section, key, def, value, sizeof value, file.c_str());
        return value;
    }
    // Only the temporary files of a failed write would be left beside the file.
    int FilesInDir() { return static_cast<int>(test_files::FileNames(dir).size()); }

    ScratchFolder scratch{"queldo_profile"};
    std::string dir, file;
};

// A file written by hand: LF line ends, odd spacing, comments, other sections.
const char HAND_WRITTEN[] =
    "; lab settings\n"
    "[Other]\n"
    "Font=not this one\n"
    "\n"
    "  [ general ]  \n"
    "   font   =   ARIAL   \n"
    "FONT=second is ignored\n"
    "Data Directory=\"/home/lab/my data\"\n"
    "Quoted=\"only one pair\"\"\n"
    "Empty=\n"
    "no equals sign here\n"
    "; Commented=1\n"
    "\n"
    "[Parameters]\r\n"
    "First Channel (0-15)=3\r\n";

TEST_F(Profile, HandWrittenFileReadsAsThePlatformReadsIt)
{
    WriteFile(file, HAND_WRITTEN);
    // Section and key names match in any case and without the blanks around them. The first of two
    // equal keys wins, so Font is ARIAL. One pair of quotes is taken off, which leaves the inner
    // quote of Quoted in place. A line without an equals sign is not a key, and the carriage
    // return after 3 is not part of the value.
    struct Case {
        const char *section, *key, *value;
    } cases[] = {
        {"General", "Font", "ARIAL"},
        {"GENERAL", "font", "ARIAL"},
        {"General", "Data Directory", "/home/lab/my data"},
        {"General", "Quoted", "only one pair\""},
        {"General", "Empty", ""},
        {"General", "Commented", "<default>"},
        {"General", "no equals sign here", "<default>"},
        {"General", "Missing", "<default>"},
        {"Other", "Font", "not this one"},
        {"Parameters", "first channel (0-15)", "3"},
        {"Nowhere", "Font", "<default>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Get(c.section, c.key), c.value) << "[" << c.section << "] " << c.key;

    // Four bytes hold three characters and the NUL. The result is the number of characters stored,
    // 3, and not the 5 of the whole value.
    char small[4];
    EXPECT_EQ(PfReadProfileString("General", "Font", "", small, sizeof small, file.c_str()), 3u);
    EXPECT_STREQ(small, "ARI");
    // A null default acts as an empty string when the key is missing and changes nothing when it
    // is found.
    EXPECT_EQ(Get("General", "Font", nullptr), "ARIAL");
    EXPECT_EQ(Get("General", "Missing", nullptr), "");
}

TEST_F(Profile, WritingAKeyKeepsEverythingElse)
{
    WriteFile(file, HAND_WRITTEN);
    int err = -1;
    // The first matching line is replaced as a whole and takes the spelling of the key given here,
    // while the section line keeps its own spelling and spacing. The second font line stays, as
    // reading never gets to it.
    ASSERT_TRUE(PfWriteProfileString("general", "FONT", "Courier", file.c_str(), &err));
    EXPECT_EQ(err, PF_OK);
    // A new key goes after the last line of its section that is not blank, so the empty line
    // before the next section keeps its place.
    ASSERT_TRUE(PfWriteProfileString("General", "New Key", "1", file.c_str(), nullptr));
    ASSERT_TRUE(PfWriteProfileString("Parameters", "Last Channel (0-15)", "15", file.c_str(), nullptr));
    // The carriage return and the line feed each become a blank, hence the two blanks in the
    // expected line. Written as they are, they would start a new line and add a key named
    // Injected.
    ASSERT_TRUE(PfWriteProfileString("Fresh", "A", "b\r\nInjected=1", file.c_str(), nullptr));
    // The input mixed two kinds of line end; a write gives all lines the CR LF form.
    EXPECT_EQ(ReadFile(file),
              "; lab settings\r\n"
              "[Other]\r\n"
              "Font=not this one\r\n"
              "\r\n"
              "  [ general ]  \r\n"
              "FONT=Courier\r\n"
              "FONT=second is ignored\r\n"
              "Data Directory=\"/home/lab/my data\"\r\n"
              "Quoted=\"only one pair\"\"\r\n"
              "Empty=\r\n"
              "no equals sign here\r\n"
              "; Commented=1\r\n"
              "New Key=1\r\n"
              "\r\n"
              "[Parameters]\r\n"
              "First Channel (0-15)=3\r\n"
              "Last Channel (0-15)=15\r\n"
              "[Fresh]\r\n"
              "A=b  Injected=1\r\n");
    EXPECT_EQ(Get("Fresh", "Injected"), "<default>");
    EXPECT_EQ(FilesInDir(), 1);
}

// A file that begins with UTF-8's byte-order mark reads from its first line,
// and a write keeps the mark and everything else.
TEST_F(Profile, ByteOrderMarkIsSkippedAndKept)
{
    WriteFile(file, "\xEF\xBB\xBF[General]\r\nFont=ARIAL\r\n");
    EXPECT_EQ(Get("General", "Font"), "ARIAL");
    ASSERT_TRUE(PfWriteProfileString("General", "Font size", "13", file.c_str(), nullptr));
    EXPECT_EQ(ReadFile(file), "\xEF\xBB\xBF[General]\r\nFont=ARIAL\r\nFont size=13\r\n");
}

// Reading for values only takes a file of any size a piece at a time: what
// it holds besides lines is said, and the lines it can take are kept.
TEST_F(Profile, ReadingForValuesSaysWhatItCouldNotTake)
{
    const std::string longLine(PF_PROFILE_LINE_CAP + 1, 'x');
    struct Case {
        const char *name;
        std::string text;
        PfProfileReading expected;   // empty, utf16, notText, cut, skippedLines
        const char *font;            // [General] Font afterwards
    };
    const Case cases[] = {
        {"plain", "[General]\nFont=A\n", {0, 0, 0, 0, 0}, "A"},
        {"byte-order mark", "\xEF\xBB\xBF[General]\nFont=A", {0, 0, 0, 0, 0}, "A"},
        {"empty", "", {1, 0, 0, 0, 0}, "<default>"},
        {"UTF-16", std::string("\xFF\xFE[\0G\0", 6), {0, 1, 0, 0, 0}, "<default>"},
        {"a NUL after the key", std::string("[General]\nFont=A\n\0\x01", 19), {0, 0, 1, 0, 0}, "A"},
        {"two lines too long, the last one unended",
         "[General]\n" + longLine + "\nFont=A\n" + longLine, {0, 0, 0, 0, 2}, "A"},
        {"past 16 MiB of lines", "[General]\nFont=A\n" + std::string(17 << 20, 'y'), {0, 0, 0, 0, 1}, "A"},
        {"past 16 MiB of short lines",
         "[General]\nFont=A\n" + [] {
             std::string many;
             for (int i = 0; i < (17 << 20) / 8; ++i)
                 many += "a=1234\r\n";
             return many;
         }(),
         {0, 0, 0, 1, 0}, "A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.text);
        PfProfileReading reading;
        int err = -1;
        PfProfile *p = PfProfileRead(file.c_str(), &reading, &err);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(err, PF_OK);
        EXPECT_EQ(reading.empty, c.expected.empty);
        EXPECT_EQ(reading.utf16, c.expected.utf16);
        EXPECT_EQ(reading.notText, c.expected.notText);
        EXPECT_EQ(reading.cut, c.expected.cut);
        EXPECT_EQ(reading.skippedLines, c.expected.skippedLines);
        char font[16];
        PfProfileGet(p, "General", "Font", "<default>", font, sizeof font);
        EXPECT_STREQ(font, c.font);
        PfProfileFree(p);
    }
    PfProfileReading reading;
    int err = PF_OK;
    EXPECT_EQ(PfProfileRead((dir + "/none.ini").c_str(), &reading, &err), nullptr);
    EXPECT_EQ(err, PF_ERROR_NOT_FOUND);
}

// Reading trims blanks and one pair of quotes; values that would lose either
// are written inside quotes so that they read back as they were written.
TEST_F(Profile, EveryValueReadsBackAsWritten)
{
    // The line is the exact text expected in the file. A value that already has a pair of quotes
    // gets a second pair, since reading takes one off. A single leading quote is no pair, so it is
    // written as it is.
    struct Row { const char *value; const char *line; };
    const Row rows[] = {
        {"plain", "K=plain"},
        {" leading", "K=\" leading\""},
        {"trailing\t", "K=\"trailing\t\""},
        {"\"quoted\"", "K=\"\"quoted\"\""},
        {"\"half", "K=\"half"},
        {"", "K="},
    };
    for (const Row &r : rows) {
        // The same key is written in each round, so the file keeps two lines and a row also proves
        // that the former value is gone.
        ASSERT_TRUE(PfWriteProfileString("S", "K", r.value, file.c_str(), nullptr)) << r.value;
        EXPECT_EQ(ReadFile(file), std::string("[S]\r\n") + r.line + "\r\n") << r.value;
        EXPECT_EQ(Get("S", "K"), r.value);
    }
}

TEST_F(Profile, FirstWriteCreatesTheFile)
{
    // No file exists at this point, and the write treats that as an empty one instead of failing.
    ASSERT_TRUE(PfWriteProfileString("General", "Font", "comic sans ms", file.c_str(), nullptr));
    EXPECT_EQ(ReadFile(file), "[General]\r\nFont=comic sans ms\r\n");
}

// The user's setup of the file (a link to it, its permission bits) survives a
// write; a failed or refused write leaves the old file and nothing beside it.
TEST_F(Profile, WritesKeepTheFileSetupAndFailuresLeaveTheOldFile)
{
    // A folder that cannot hold files: the path runs through a plain file.
    WriteFile(file, HAND_WRITTEN);
    int pathErr = PF_OK;
    EXPECT_FALSE(PfWriteProfileString("General", "Font", "X", (file + "/x.ini").c_str(), &pathErr));
    EXPECT_NE(pathErr, PF_OK);
    EXPECT_EQ(ReadFile(file), HAND_WRITTEN);

    const std::string linked = scratch.File("linked.ini");
    struct Case {
        const char *name;
        bool link;         // file is a symbolic link to linked.ini
        mode_t mode;       // permission bits of the real file, before and after
        PfFaultKind kind;
        // Counted from 1. In the first row the first open reads the old file and passes; the
        // second, which creates the temporary file, fails.
        int nth;
        int error;         // PF_OK: the write succeeds
    } cases[] = {
        {"temporary file not created (read-only folder)", false, 0644, PF_FAULT_OPEN, 2, PF_ERROR_DISK_FULL},
        {"disk full while writing", false, 0644, PF_FAULT_WRITE, 1, PF_ERROR_DISK_FULL},
        {"rename refused", false, 0644, PF_FAULT_RENAME, 1, PF_ERROR_DISK_FULL},
        {"old file unreadable", false, 0644, PF_FAULT_READ, 1, PF_ERROR_DISK_FULL},
        {"symbolic link: the file it leads to is replaced", true, 0644, PF_FAULT_NONE, 0, PF_OK},
        {"owner-only file stays owner-only", false, 0600, PF_FAULT_NONE, 0, PF_OK},
        {"owner-only file behind a link", true, 0600, PF_FAULT_NONE, 0, PF_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The names of the former row must go first. With a link still in place, writing the file
        // would go through it and change the linked file instead.
        unlink(file.c_str());
        unlink(linked.c_str());
        const std::string &real = c.link ? linked : file;
        WriteFile(real, HAND_WRITTEN);
        ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
        if (c.link) {
            // A relative target is looked up from the folder of the link, so this reaches
            // linked.ini in the scratch folder.
            ASSERT_EQ(symlink("linked.ini", file.c_str()), 0);
        }

        // Rows that expect success install the kind that fails nothing, so all rows run the same
        // steps up to the check for open handles.
        PfFaultInstall(c.kind, c.nth, PF_ERROR_DISK_FULL);
        // Starting from a value that is no result shows that a successful write stores PF_OK too.
        int err = -1;
        EXPECT_EQ(PfWriteProfileString("General", "Font", "X", file.c_str(), &err), c.error == PF_OK);
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(PfFaultOpenHandles(), 0);
        PfFaultRemove();

        if (c.error == PF_OK)
            EXPECT_EQ(Get("General", "Font"), "X");
        else
            EXPECT_EQ(ReadFile(file), HAND_WRITTEN);
        struct stat st;
        // lstat looks at the link itself. A rename onto the link's own name would turn it into a
        // plain file, and this check would fail.
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // The link and its target count as two names, a plain file as one. A leftover temporary
        // file would add one more.
        EXPECT_EQ(FilesInDir(), c.link ? 2 : 1);
    }
}

// Root may write any file, so this one is checked only for other users.
TEST_F(Profile, ReadOnlyFileIsRefusedAndKept)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which may write a read-only file";
    WriteFile(file, HAND_WRITTEN);
    // The owner can still read the file, so reading the old text is not what fails. Renaming a new
    // file over it needs rights on the folder only, so the refusal has to come from a check of the
    // file itself.
    ASSERT_EQ(chmod(file.c_str(), 0400), 0);
    int err = -1;
    EXPECT_FALSE(PfWriteProfileString("General", "Font", "X", file.c_str(), &err));
    EXPECT_EQ(err, PF_ERROR_ACCESS);
    EXPECT_EQ(ReadFile(file), HAND_WRITTEN);
    EXPECT_EQ(FilesInDir(), 1);
}

TEST_F(Profile, BatchReplacesTheFileOnceAtTheEnd)
{
    WriteFile(file, "[General]\r\nFont=old\r\n");
    ASSERT_TRUE(PfProfileBeginBatch(file.c_str(), nullptr));
    ASSERT_TRUE(PfProfileBeginBatch(file.c_str(), nullptr));   // nested levels count
    // While a batch is open for one file, a batch for another is refused.
    EXPECT_FALSE(PfProfileBeginBatch((file + "2").c_str(), nullptr));
    PfWriteProfileString("General", "Font", "new", file.c_str(), nullptr);
    PfWriteProfileString("General", "Size", "13", file.c_str(), nullptr);
    EXPECT_EQ(Get("General", "Font"), "new");                  // reads see the batch
    // Two levels were opened, so this end only goes back to the outer one. The next end writes
    // both changes in one replacement.
    EXPECT_TRUE(PfProfileEndBatch(file.c_str(), nullptr));
    EXPECT_EQ(ReadFile(file), "[General]\r\nFont=old\r\n");     // not yet written
    EXPECT_TRUE(PfProfileEndBatch(file.c_str(), nullptr));
    EXPECT_EQ(ReadFile(file), "[General]\r\nFont=new\r\nSize=13\r\n");
    EXPECT_FALSE(PfProfileInBatch(file.c_str()));
    // No batch is open any more, so an end without a begin reports failure.
    EXPECT_FALSE(PfProfileEndBatch(file.c_str(), nullptr));

    // A batch whose final write fails reports it and leaves the old file.
    ASSERT_TRUE(PfProfileBeginBatch(file.c_str(), nullptr));
    // Inside a batch this changes only the text in memory. The fault can therefore be installed
    // afterwards and still hit the first write to disk, which happens at the end of the batch.
    PfWriteProfileString("General", "Font", "lost", file.c_str(), nullptr);
    PfFaultInstall(PF_FAULT_WRITE, 1, PF_ERROR_DISK_FULL);
    int err = PF_OK;
    EXPECT_FALSE(PfProfileEndBatch(file.c_str(), &err));
    EXPECT_EQ(err, PF_ERROR_DISK_FULL);
    PfFaultRemove();
    EXPECT_EQ(ReadFile(file), "[General]\r\nFont=new\r\nSize=13\r\n");
}

TEST_F(Profile, OversizedOrMissingFiles)
{
    // 17 MiB is more than the loader accepts. It returns null with an error, and reading a key
    // then gives the caller's default.
    std::string big(17 * 1024 * 1024, 'x');
    WriteFile(file, big);
    int err = PF_OK;
    EXPECT_EQ(PfProfileLoad(file.c_str(), &err), nullptr);
    EXPECT_NE(err, PF_OK);
    EXPECT_EQ(Get("General", "Font"), "<default>");
    // An unreadable old file is never replaced by a file of one key.
    EXPECT_FALSE(PfWriteProfileString("General", "Font", "X", file.c_str(), nullptr));
    EXPECT_EQ(ReadFile(file).size(), big.size());

    // A missing file is no error: it loads as an empty profile, with a text of length 0, which the
    // caller must free. The null above stands for a file that exists but cannot be used.
    PfProfile *empty = PfProfileLoad((dir + "/none.ini").c_str(), &err);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(err, PF_OK);
    char text[8];
    EXPECT_EQ(PfProfileText(empty, text, sizeof text), 0u);
    PfProfileFree(empty);
}

} // namespace

// Without HOME the settings file is in the user's own home folder, never in a
// folder that other users may write into.
TEST(SettingsLocation, WithoutHomeTheUserDatabaseGivesTheFolder)
{
    const char *home = getenv("HOME"), *config = getenv("XDG_CONFIG_HOME");
    std::string keptHome = home ? home : "", keptConfig = config ? config : "";
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    char path[4096];
    int found = PfSettingsFilePath(path, sizeof path);
    if (home)
        setenv("HOME", keptHome.c_str(), 1);
    if (config)
        setenv("XDG_CONFIG_HOME", keptConfig.c_str(), 1);
    const struct passwd *user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(path), std::string(user->pw_dir) + "/.config/QUELDO.ini");
}
