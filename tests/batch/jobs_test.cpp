#include "batch/jobs.h"

#include "platform/file.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cstring>
#include <string>

namespace {

// Data file 1 dies in its worker with an output half written.
void DieWritingOutput(void *context, int index, OutputsMemory *, ByteBuffer *)
{
    if (index != 1)
        return;
    const std::string &out = *static_cast<const std::string *>(context);
    char temp[1024];
    PfHandle handle;
    if (PfCreateTempBeside((out + "/bU.prn").c_str(), PF_MODE_DEFAULT, temp, sizeof temp, &handle,
                           nullptr))
        PfWrite(handle, "half", 4, nullptr);
    _exit(3);
}

void Ignore(void *, int, const ByteBuffer *) {}
void IgnoreRows(void *, int, int, const char *, size_t) {}

} // namespace

// The outputs a worker that died had not yet put in place are removed, and
// so is any temporary file that no writer holds; other files of the folder
// stay, whatever their names.
TEST(Jobs, OutputsOfAWorkerThatDiedAreNotLeftHalfWritten)
{
    test_files::ScratchFolder folder;
    std::string out = folder.File("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    const std::vector<std::string> kept = {"bU.prn.notatemp.tmp", "bU.prn", "aU.prn.0123456789ab"};
    for (const std::string &name : kept)
        test_files::WriteFile(out + "/" + name, "x");
    test_files::WriteFile(out + "/aU.prn.0123456789ab.tmp", "left by a writer that is gone");
    std::string a = folder.File("a.abf"), b = folder.File("b.abf");
    const char *files[] = {a.c_str(), b.c_str()};
    const char *outDirs[] = {out.c_str(), out.c_str()};
    JobsWork work = {2, files, outDirs, DieWritingOutput, Ignore, IgnoreRows, &out, 0};
    ASSERT_TRUE(JobsRun(&work, 2));
    std::vector<std::string> left = test_files::FileNames(out);
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}
