#include "batch/jobs.h"

#include "analysis/outputs.h"

#include "batch/report.h"
#include "platform/file.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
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

// What the worker of data file 1 sends in place of its message: a length,
// then the bytes of an index, and with flood bytes until the pipe closes.
struct DamagedMessage {
    uint64_t length;
    int32_t index;
    bool flood;
};

// The worker reads the message to send; the run keeps each file's result.
struct WorkerRun {
    DamagedMessage message;
    std::vector<std::string> results;
};

// In a worker, the pipe its messages go through: the one pipe it writes
// that it made itself (what it inherited across a start cannot be
// close-on-exec).
int PipeToParent()
{
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat st;
        int flags = fcntl(fd, F_GETFL);
        if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && (fcntl(fd, F_GETFD) & FD_CLOEXEC) &&
            (flags & O_ACCMODE) == O_WRONLY)
            return fd;
    }
    return -1;
}

void SendDamagedMessage(void *context, int index, OutputsMemory *, ByteBuffer *report)
{
    if (index != 1) {
        ReportAddText(report, REPORT_RESULT, "1\t");
        return;
    }
    const DamagedMessage *message = &static_cast<const WorkerRun *>(context)->message;
    int fd = PipeToParent();
    if (write(fd, &message->length, sizeof message->length) < 0 ||
        write(fd, &message->index, sizeof message->index) < 0)
        _exit(3);
    static char block[1 << 20];
    for (int i = 0; message->flood && i < 200 && write(fd, block, sizeof block) > 0; ++i) {
    }
    // A damaged worker that would never end by itself.
    for (;;)
        pause();
}

// Each data file's result, in the order delivered: "index:result".
void AddResults(std::vector<std::string> *results, int index, const ByteBuffer *report)
{
    size_t at = 0;
    char kind;
    const char *bytes;
    size_t size;
    while (ReportNext(report, &at, &kind, &bytes, &size))
        if (kind == REPORT_RESULT)
            results->push_back(std::to_string(index) + ":" + std::string(bytes, size));
}

void KeepResult(void *context, int index, const ByteBuffer *report)
{
    AddResults(&static_cast<WorkerRun *>(context)->results, index, report);
}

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
    JobsWork work = {2, files, outDirs, DieWritingOutput, Ignore, IgnoreRows, &out, 0, nullptr};
    ASSERT_TRUE(JobsRun(&work, 2));
    std::vector<std::string> left = test_files::FileNames(out);
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

// A worker whose message has a length no message has, or is for another
// file, is ended: its file fails with why, the run goes on.
TEST(Jobs, AWorkerThatSendsADamagedMessageFailsItsFileAlone)
{
    const std::string tooLong = "1:0\tits worker sent a damaged message: a length of ";
    const struct {
        DamagedMessage message;
        std::string result;
    } cases[] = {
        {{0, 0, false}, tooLong + "0 bytes, where 4 to 67108864 are allowed"},
        {{3, 0, false}, tooLong + "3 bytes, where 4 to 67108864 are allowed"},
        {{UINT64_MAX, 1, false}, tooLong + "18446744073709551615 bytes, where 4 to 67108864 are allowed"},
        {{(64u << 20) + 1, 1, true}, tooLong + "67108865 bytes, where 4 to 67108864 are allowed"},
        {{4, 0, false}, "1:0\tits worker sent a damaged message: the report of another data file"},
    };
    test_files::ScratchFolder folder;
    std::string a = folder.File("a.abf"), b = folder.File("b.abf"), c = folder.File("c.abf");
    const char *files[] = {a.c_str(), b.c_str(), c.c_str()};
    const char *outDirs[] = {nullptr, nullptr, nullptr};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.result);
        WorkerRun run = {row.message, {}};
        JobsWork work = {3, files, outDirs, SendDamagedMessage, KeepResult, IgnoreRows, &run, 0, nullptr};
        ASSERT_TRUE(JobsRun(&work, 2));
        EXPECT_EQ(run.results, (std::vector<std::string>{"0:1\t", row.result, "2:1\t"}));
    }
}

namespace {

void GiveALongReport(void *, int index, OutputsMemory *, ByteBuffer *report)
{
    std::string warning(index == 1 ? 64u << 20 : 10, 'w');
    ReportAddText(report, REPORT_WARNING, warning.c_str());
    ReportAddText(report, REPORT_RESULT, "1\t");
}

} // namespace

// The worker does not send what the run would refuse: the file fails, saying why.
TEST(Jobs, AReportPastTheLengthOfAMessageFailsItsFile)
{
    test_files::ScratchFolder folder;
    std::string a = folder.File("a.abf"), b = folder.File("b.abf");
    const char *files[] = {a.c_str(), b.c_str()};
    const char *outDirs[] = {nullptr, nullptr};
    WorkerRun run = {};
    JobsWork work = {2, files, outDirs, GiveALongReport, KeepResult, IgnoreRows, &run, 0, nullptr};
    ASSERT_TRUE(JobsRun(&work, 2));
    EXPECT_EQ(run.results, (std::vector<std::string>{
                               "0:1\t", "1:0\tits report is longer than the 64 MiB a worker may send"}));
}

namespace {

// Many files small enough to go to a worker several at a time: each hands
// rows of its own length to one of the tables, and one dies in its worker.
struct SmallFilesRun {
    int dies;
    std::vector<std::string> results;
    std::vector<std::string> rows;   // of each file, as delivered: the table's digit, then the bytes
};

std::string RowsOf(int index)
{
    return std::string((size_t)(index * 37 % 500 + 1), (char)('a' + index % 26)) + "\n";
}

void HandRowsOrDie(void *context, int index, OutputsMemory *, ByteBuffer *report)
{
    if (index == static_cast<const SmallFilesRun *>(context)->dies)
        _exit(3);
    std::string rows = RowsOf(index);
    JobsHandRows(report, index % 2, rows.data(), rows.size());
    ReportAddText(report, REPORT_RESULT, "1\t");
}

void KeepSmallFileResult(void *context, int index, const ByteBuffer *report)
{
    AddResults(&static_cast<SmallFilesRun *>(context)->results, index, report);
}

void KeepSmallFileRows(void *context, int index, int table, const char *bytes, size_t size)
{
    static_cast<SmallFilesRun *>(context)->rows[(size_t)index] += std::to_string(table) + std::string(bytes, size);
}

} // namespace

// Files handed to a worker together are answered one by one in their order,
// each with its own rows; when the worker dies, the file it was analysing
// fails and the files that waited for it are analysed by another.
TEST(Jobs, SmallFilesHandedTogetherKeepTheirRowsAndOnlyTheOneInTheMiddleOfADeathFails)
{
    const struct {
        int jobs, dies;
    } cases[] = {{2, -1}, {3, -1}, {2, 7}, {4, 0}, {2, 39}, {15, 20}};
    test_files::ScratchFolder folder;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back(folder.File("f" + std::to_string(i) + ".abf"));
    std::vector<const char *> files, outDirs(names.size(), nullptr);
    for (const std::string &name : names)
        files.push_back(name.c_str());
    for (const auto &row : cases) {
        SCOPED_TRACE(std::to_string(row.jobs) + " jobs, file " + std::to_string(row.dies) + " dies");
        SmallFilesRun run = {row.dies, {}, std::vector<std::string>(names.size())};
        JobsWork work = {(int)names.size(), files.data(), outDirs.data(), HandRowsOrDie,
                         KeepSmallFileResult, KeepSmallFileRows, &run, 0, nullptr};
        ASSERT_TRUE(JobsRun(&work, row.jobs));
        std::vector<std::string> results, rows;
        for (int i = 0; i < (int)names.size(); ++i) {
            int died = i == row.dies;
            results.push_back(std::to_string(i) + (died ? ":0\tthe analysis ended unexpectedly" : ":1\t"));
            rows.push_back(died ? "" : std::to_string(i % 2) + RowsOf(i));
        }
        EXPECT_EQ(run.results, results);
        EXPECT_EQ(run.rows, rows);
    }
}

// Each worker may start threads only on the processors the others leave; with
// more workers than processors, none (-1 would lift the limit altogether).
TEST(Jobs, AWorkerStartsThreadsOnlyForTheProcessorsTheOthersLeave)
{
    const struct {
        int processors, jobs, files, helpers;
    } cases[] = {
        {16, 4, 100, 3},
        {16, 4, 2, 7},   // two files: two workers share the processors
        {15, 15, 100, 0},
        {15, 30, 100, 0}, // more workers than processors
        {2, 64, 64, 0},
        {1, 2, 2, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(JobsHelpersPerWorker(c.processors, c.jobs, c.files), c.helpers)
            << c.processors << " processors, " << c.jobs << " jobs, " << c.files << " files";
}

// A collection of small files is worth fewer workers than one of large
// files; --jobs stays the most there are, and two the fewest.
TEST(Jobs, SmallFilesAreWorthFewerWorkers)
{
    const int64_t KiB = 1024, MiB = 1024 * KiB;
    const struct {
        int jobs;
        std::vector<int64_t> sizes;
        int workers;
    } cases[] = {
        {15, std::vector<int64_t>(1000, 55 * KiB), 2},
        {15, std::vector<int64_t>(1000, 100 * KiB), 4},
        {3, std::vector<int64_t>(1000, 100 * KiB), 3},
        {15, std::vector<int64_t>(1000, 4 * KiB), 2},
        {15, std::vector<int64_t>(200, 8 * MiB), 15},
        {15, {256 * KiB, 128 * KiB, -1, 0}, 4},   // files not found count as empty
        {4, {1, 1, 1}, 2},
        {1, {1, 1, 1}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(JobsWorthStarting(c.jobs, (int)c.sizes.size(), c.sizes.data()), c.workers)
            << c.jobs << " jobs, " << c.sizes.size() << " files";
    EXPECT_EQ(JobsWorthStarting(15, 3, nullptr), 15);
}

namespace {

// Each file remembers itself in the run's memory of outputs and tells the
// files it found remembered there.
void RememberAndTell(void *, int index, OutputsMemory *memory, ByteBuffer *report)
{
    static OutputsRunEntry entry;
    std::string known;
    for (int i = 0; i < OutputsRunEntryCount(memory); ++i)
        if (OutputsGetRunEntry(memory, i, &entry))
            known += entry.dataName;
    entry = OutputsRunEntry{};
    snprintf(entry.dataName, sizeof entry.dataName, "file %d", index);
    OutputsAddRunEntry(memory, &entry);
    ReportAddText(report, REPORT_RESULT, ("1\t" + known).c_str());
}

} // namespace

// Of a hundred files, the last has the outputs' names of the fourth (the same
// name in another folder, into one output folder): it starts knowing that
// file's outputs, and no other file knows any, however the places are sorted.
TEST(Jobs, AFileStartsKnowingTheOutputsOfTheEarlierFileItsNamesMeet)
{
    test_files::ScratchFolder folder;
    std::string out = folder.File("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    std::vector<std::string> names;
    for (int i = 0; i < 99; ++i)
        names.push_back(folder.File("f" + std::to_string(i) + ".abf"));
    names.push_back(folder.File("other/f3.abf"));
    std::vector<const char *> files, outDirs(names.size(), out.c_str());
    for (const std::string &name : names)
        files.push_back(name.c_str());
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i)
        expected.push_back(std::to_string(i) + ":1\t" + (i == 99 ? "file 3" : ""));
    for (size_t placesInMemory : {0, 1000}) {
        for (int jobs : {2, 4}) {
            SCOPED_TRACE(std::to_string(jobs) + " jobs, " + std::to_string(placesInMemory) + " places in memory");
            JobsSetPlacesInMemory(placesInMemory);
            WorkerRun run = {};
            JobsWork work = {(int)names.size(), files.data(), outDirs.data(), RememberAndTell, KeepResult,
                             IgnoreRows, &run, 0, nullptr};
            ASSERT_TRUE(JobsRun(&work, jobs));
            EXPECT_EQ(run.results, expected);
        }
    }
    JobsSetPlacesInMemory(0);
}
