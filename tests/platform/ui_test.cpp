/*
 * Checks the dialog, message box, menu and clipboard services without a window. Calls go through a
 * table of services that PfSetUi exchanges; it returns the former table, which the tests put back
 * when they finish. The scripted table answers from queued entries and logs the calls, and the
 * console table cancels. The file selection tests check the buffer layout that an open dialog
 * hands to its caller.
 */
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PlatformUi, ScriptedServicesAnswerFromTheScriptAndLogEveryCall)
{
    const PfUiServices *previous = PfSetUi(PfScriptedUi());
    // The queue, the log and the clipboard text outlive a test, so what earlier calls left is
    // cleared before the log is compared as a whole.
    PfScriptedReset();
    PfScriptedQueueAnswer(PF_ANSWER_CANCEL);
    EXPECT_EQ(PfMessageBox(nullptr, "text", "Error", PF_BOX_OK_CANCEL | PF_ICON_WARNING), PF_ANSWER_CANCEL);
    // The one queued answer was used up by the box before, so this box gets the default, OK.
    EXPECT_EQ(PfMessageBox(nullptr, "again", "Error", PF_BOX_OK), PF_ANSWER_OK);
    PfBeep(PF_BEEP_DEFAULT);
    PfSetClipboardText("result");
    // A box is logged with its caption before its text, the reverse of the argument order, and
    // then its flags: 49 is 1 for the OK and Cancel buttons plus 48 for the warning icon.
    EXPECT_STREQ(PfScriptedLog(), "box|Error|text|49\nbox|Error|again|0\nbeep|0\nclip|result\n");
    EXPECT_STREQ(PfScriptedClipboard(), "result");
    PfSetUi(previous);
}

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Selection(const PfFileDialog &d, size_t cap)
{
    // Up to the double NUL of a list, or the one NUL of a path.
    size_t n = strnlen(d.file, cap);
    // An extension offset of 0 with text in the buffer marks a list. A single path without an
    // extension has the offset of its NUL instead, for example 7 for "/d/name".
    if (d.extensionOffset == 0 && n > 0) {
        while (n + 1 < cap && !(d.file[n] == '\0' && d.file[n + 1] == '\0'))
            ++n;
        // Takes in both closing NULs, so that the comparison covers them. For the three-name row
        // the loop stops at 20 and the length becomes 22.
        n += 2;
    }
    return std::string(d.file, n);
}

TEST(PlatformUi, FileSelectionFollowsTheSelectionBufferFormat)
{
    using namespace std::string_literals;
    // For one path the offsets point at the name and behind its dot: 3 and 5 in "/d/a.abf".
    // Several paths become the folder, then the bare names, and must share that folder. Two names
    // in "/d" need 3 + 6 + 6 + 1 = 16 bytes, so a capacity of 14 is refused, with an empty buffer
    // and title.
    struct Row {
        std::vector<const char *> paths;
        size_t cap;
        int result;
        std::string buffer;
        int fileOffset, extensionOffset;
        const char *title;
    } rows[] = {
        {{"/d/a.abf"}, 64, 1, "/d/a.abf"s, 3, 5, "a.abf"},
        {{"/d/name"}, 64, 1, "/d/name"s, 3, 7, "name"},
        {{"/d/a.abf", "/d/b.dat", "/d/c.abf"}, 64, 1, "/d\0a.abf\0b.dat\0c.abf\0\0"s, 3, 0, ""},
        {{"/a.abf", "/b.abf"}, 64, 1, "/\0a.abf\0b.abf\0\0"s, 2, 0, ""},
        {{"/d/a.abf", "/e/b.abf"}, 64, 0, ""s, 0, 0, ""},
        {{"/d/a.abf", "/d/b.abf"}, 14, 0, ""s, 0, 0, ""},
        {{"/d/long-name.abf"}, 8, 0, ""s, 0, 0, ""},
        {{}, 64, 0, ""s, 0, 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.paths.empty() ? "(none)" : row.paths[0]);
        char file[64];
        char title[16];
        // Without this filler, a missing closing NUL could go unnoticed because the memory
        // happened to hold zeros.
        memset(file, 'x', sizeof file);
        PfFileDialog d = {};
        d.file = file;
        d.fileCap = row.cap;
        d.fileTitle = title;
        d.fileTitleCap = sizeof title;
        EXPECT_EQ(PfFillFileSelection(&d, row.paths.data(), (int)row.paths.size()), row.result);
        EXPECT_EQ(Selection(d, row.cap), row.buffer);
        EXPECT_EQ(d.fileOffset, row.fileOffset);
        EXPECT_EQ(d.extensionOffset, row.extensionOffset);
        EXPECT_STREQ(title, row.title);
    }
}

TEST(PlatformUi, AScriptFileQueuesAnswersInOrderAndABadLineQueuesNothing)
{
    const PfUiServices *previous = PfSetUi(PfScriptedUi());
    PfScriptedReset();
    std::string path = ::testing::TempDir() + "queldo-script.txt";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The comment and the empty line are skipped. A box answer may be a word or a number, here 7
    // for No; paths are split at the bar, and "open" without paths means a cancelled dialog.
    fputs("# answers\nbox cancel\nopen /d/a.abf|/d/b.abf\n\nbox 7\nopen\nmenu 98\n", f);
    fclose(f);
    ASSERT_EQ(PfScriptedLoad(path.c_str()), 1);

    EXPECT_EQ(PfMessageBox(nullptr, "t", "c", PF_BOX_OK_CANCEL), PF_ANSWER_CANCEL);
    char file[64], title[16];
    PfFileDialog d = {};
    d.file = file;
    d.fileCap = sizeof file;
    d.fileTitle = title;
    d.fileTitleCap = sizeof title;
    d.initialFolder = "/d";
    EXPECT_EQ(PfOpenFileDialog(&d), 1);
    EXPECT_STREQ(file, "/d");
    // The folder "/d" and its NUL take three bytes, so the first name starts at offset 3.
    EXPECT_STREQ(file + 3, "a.abf");
    EXPECT_EQ(PfMessageBox(nullptr, "t", "c", PF_BOX_YES_NO), PF_ANSWER_NO);
    EXPECT_EQ(PfOpenFileDialog(&d), 0);
    // The buffer still held the earlier selection; a cancelled dialog empties it.
    EXPECT_STREQ(file, "");
    EXPECT_EQ(PfUi()->popupMenu(nullptr, nullptr, 0, 0), 98);
    EXPECT_EQ(PfUi()->popupMenu(nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(PfOpenFileDialog(&d), 0);  // nothing queued: cancelled
    EXPECT_STREQ(PfScriptedLog(), "box|c|t|1\nopen|/d\nbox|c|t|4\nopen|/d\npopup|98\npopup|0\nopen|/d\n");

    f = fopen(path.c_str(), "w");
    fputs("box ok\nwhat is this\n", f);
    fclose(f);
    PfScriptedReset();
    EXPECT_EQ(PfScriptedLoad(path.c_str()), 0);
    EXPECT_EQ(PfMessageBox(nullptr, "t", "c", PF_BOX_OK_CANCEL), PF_ANSWER_OK);  // the default, not the file's
    EXPECT_EQ(PfScriptedLoad((path + ".missing").c_str()), 0);
    remove(path.c_str());
    PfSetUi(previous);
}

TEST(PlatformUi, TheConsoleCancelsEveryFileDialogAndMenu)
{
    // The old text shows that cancelling clears the buffer, so a caller that ignores the result
    // does not open the former file.
    char file[8] = "old";
    PfFileDialog d = {};
    d.file = file;
    d.fileCap = sizeof file;
    EXPECT_EQ(PfConsoleUi()->openFileDialog(&d), 0);
    EXPECT_STREQ(file, "");
    EXPECT_EQ(PfConsoleUi()->popupMenu(nullptr, nullptr, 0, 0), 0);
}

} // namespace
