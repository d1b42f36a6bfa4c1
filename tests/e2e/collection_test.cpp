// A collection as the input of a batch run: folders, lists, chunks of a job
// array and the merge of their tables, and the command line's long forms.
#include "analysis/countspike_fixture.h"
#include "batch_support.h"
#include "batch/batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace countspike_test;

namespace {

// Every file under folder by its relative path, with its bytes (a picture's
// as its size and hash, so that a difference reads); the run record left out
// (its start time and command differ between runs).
std::map<std::string, std::string> Tree(const std::string &folder)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string relative = std::filesystem::relative(entry.path(), folder).string();
        if (!entry.is_regular_file() || entry.path().filename() == "queldo-run.json")
            continue;
        std::string bytes = test_files::ReadFile(entry.path().string());
        if (entry.path().extension() == ".png")
            bytes = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
        files[relative] = bytes;
    }
    return files;
}

class Collection : public testing::Test {
protected:
    void SetUp() override
    {
        params_ = folder_.File("p.qld");
        test_files::WriteFile(params_, "[Parameters]\r\nRaw Data Output (U)=1\r\n");
        ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
        unsigned seed = 1;
        for (const char *day : {"day1", "day2", "day3"}) {
            ASSERT_EQ(mkdir((root_ + "/" + day).c_str(), 0700), 0);
            for (const char *name : {"0001.abf", "0002.abf"}) {
                AbfGenSpec gen;
                AbfGenInitSpec(&gen);
                gen.sweepCount = 2;
                gen.samplesPerSweep = 3000;
                gen.seed = seed++;
                WriteRecording(gen, root_ + "/" + day + "/" + name);
            }
        }
        test_files::WriteFile(root_ + "/day1/notes.txt", "not a recording\n");
    }
    ScratchFolder folder_;
    ConfigHomeOverride config_{folder_.Path()};
    std::string root_ = folder_.File("recordings"), params_;
};

} // namespace

// Files of the same name in different folders keep their outputs apart
// under --out, and the tables name each by its path.
TEST_F(Collection, AFolderKeepsTheOutputsOfFilesOfTheSameNameApart)
{
    std::string out = folder_.File("out");
    BatchResult r = RunBatch({"--batch", "--quiet", "--params", params_.c_str(), "--out",
                              out.c_str(), "--table", (out + "/t").c_str(), root_.c_str()});
    ASSERT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err; // notes only
    std::vector<std::string> day1 = test_files::FileNames(out + "/day1");
    EXPECT_FALSE(day1.empty());
    EXPECT_EQ(test_files::FileNames(out + "/day2"), day1);
    EXPECT_EQ(test_files::FileNames(out + "/day3"), day1);
    std::string sweeps = test_files::ReadFile(out + "/t/sweeps.csv");
    for (const char *day : {"day1", "day2", "day3"})
        for (const char *name : {"0001.abf", "0002.abf"})
            EXPECT_EQ(CountLines(sweeps, root_ + "/" + day + "/" + name + ","), 2) << day << name;
    EXPECT_EQ(CountLines(sweeps, "notes.txt"), 0);
}

// Three tasks of a job array, each a chunk into its own folder, give the
// outputs, the review pictures (under the names of the whole list, so that
// chunks that share a review folder keep each other's) and, merged, the
// tables of one plain run.
TEST_F(Collection, ChunksMergedAreThePlainRun)
{
    std::string plain = folder_.File("plain");
    ASSERT_EQ(RunBatch({"--batch", "--quiet", "--params", params_.c_str(), "--out", plain.c_str(),
                        "--table", (plain + "/t").c_str(), "--review", (plain + "/rev").c_str(), root_.c_str()})
                  .status,
              BATCH_EXIT_OK);
    std::map<std::string, std::string> chunked;
    std::vector<std::string> chunkFolders;
    for (const char *chunk : {"1/3", "2/3", "3/3"}) {
        std::string out = folder_.File(std::string("chunk") + chunk[0]);
        chunkFolders.push_back(out);
        BatchResult r = RunBatch({"--batch", "--quiet", "--params", params_.c_str(),
                                  ("--chunk=" + std::string(chunk)).c_str(), "--out", out.c_str(),
                                  "--table", out.c_str(), "--review", (out + "/rev").c_str(), root_.c_str()});
        ASSERT_EQ(r.status, BATCH_EXIT_OK) << chunk << r.err;
        for (const auto &[name, bytes] : Tree(out))
            if (name != "spikes.csv" && name != "sweeps.csv" && name != "rev/index.html") {
                EXPECT_EQ(chunked.count(name), 0u) << name << " written by two chunks";
                chunked[name] = bytes;
            }
    }
    std::map<std::string, std::string> whole = Tree(plain);
    whole.erase("t/spikes.csv");
    whole.erase("t/sweeps.csv");
    whole.erase("rev/index.html");
    EXPECT_EQ(chunked, whole);

    std::string merged = folder_.File("merged");
    BatchResult m = RunBatch({"--merge-tables", chunkFolders[0].c_str(), chunkFolders[1].c_str(),
                              chunkFolders[2].c_str(), "--table", merged.c_str()});
    ASSERT_EQ(m.status, BATCH_EXIT_OK) << m.err;
    for (const char *table : {"spikes.csv", "sweeps.csv"})
        EXPECT_EQ(test_files::ReadFile(merged + "/" + table),
                  test_files::ReadFile(plain + "/t/" + table))
            << table;

    // A chunk that never ran stops the merge; the merged tables stay.
    BatchResult missing = RunBatch({"--merge-tables", chunkFolders[0].c_str(),
                                    folder_.File("nothere").c_str(), "--table", merged.c_str()});
    EXPECT_EQ(missing.status, BATCH_EXIT_FAILED);
    EXPECT_NE(missing.err.find("no table to merge"), std::string::npos) << missing.err;
    EXPECT_EQ(test_files::ReadFile(merged + "/sweeps.csv"), test_files::ReadFile(plain + "/t/sweeps.csv"));
}

// The long forms with "=", the short -h and -V, and what a wrong option, a
// folder named twice to a merge or a folder without data files gets.
TEST_F(Collection, LongFormsAndWrongOptions)
{
    const std::string wrong = "Try 'queldo --help'.\n";
    const std::string empty = folder_.File("empty"), day1Again = root_ + "/./day1", merged = folder_.File("m");
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;   // standard error, whole
    } cases[] = {
        {{"--frob"}, BATCH_EXIT_USAGE, "queldo: unknown command: --frob\n" + wrong},
        {{"--batch", "--frob", "a.abf"}, BATCH_EXIT_USAGE, "queldo: unknown option: --frob\n" + wrong},
        {{"--batch", "--quiet=yes", "a.abf"}, BATCH_EXIT_USAGE,
         "queldo: unknown option: --quiet=yes\n" + wrong},
        {{"--batch", "--jobs=0", "a.abf"}, BATCH_EXIT_USAGE,
         "queldo: --jobs takes a number of data files from 1 to 256\n" + wrong},
        {{"--batch", "--chunk", "4/3", "a.abf"}, BATCH_EXIT_USAGE,
         "queldo: --chunk takes K/N, the K-th of N slices (1 <= K <= N)\n" + wrong},
        {{"--batch", "--files-from", "/nonexistent/list"}, BATCH_EXIT_USAGE,
         "queldo: cannot read the list of data files /nonexistent/list: no such file or folder\n"},
        {{"--merge-tables", "a"}, BATCH_EXIT_USAGE,
         "queldo: --merge-tables needs the folders of the tables and --table DIR\n" + wrong},
        {{"--merge-tables", root_ + "/day1", day1Again, "--table", merged}, BATCH_EXIT_USAGE,
         "queldo: --merge-tables names one folder twice: " + root_ + "/day1 and " + day1Again + "\n"},
        {{"--merge-records", day1Again, root_ + "/day2", day1Again}, BATCH_EXIT_USAGE,
         "queldo: --merge-records names one folder twice: " + day1Again + " and " + day1Again + "\n"},
        {{"--batch", "--quiet", empty}, BATCH_EXIT_FAILED, "queldo: no data file in the folder " + empty + "\n"},
        {{"-V"}, BATCH_EXIT_OK, ""},
        {{"-h"}, BATCH_EXIT_OK, ""},
    };
    for (const auto &c : cases) {
        std::vector<const char *> args;
        for (const std::string &a : c.args)
            args.push_back(a.c_str());
        BatchResult r = RunBatch(args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    EXPECT_FALSE(std::filesystem::exists(merged));
    EXPECT_EQ(RunBatch({"-V"}).out, "queldo 9.9\n");
    EXPECT_EQ(RunBatch({"-h"}).out, RunBatch({"--help"}).out);

    std::string out = folder_.File("out");
    std::string day = root_ + "/day2";
    BatchResult r = RunBatch({"--batch", "--quiet", "--jobs=2", ("--params=" + params_).c_str(),
                              ("--out=" + out).c_str(), day.c_str()});
    EXPECT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    EXPECT_EQ(CountLines(r.out, "Ouput File: " + out + "/"), 2) << r.out;
    // Beside other inputs a folder without data files fails the run after them.
    BatchResult withEmpty = RunBatch({"--batch", "--quiet", ("--params=" + params_).c_str(),
                                      ("--out=" + out).c_str(), empty.c_str(), day.c_str()});
    EXPECT_EQ(withEmpty.status, BATCH_EXIT_FAILED);
    EXPECT_EQ(withEmpty.err.rfind("queldo: no data file in the folder " + empty + "\n", 0), 0u) << withEmpty.err;
    EXPECT_EQ(CountLines(withEmpty.out, "Ouput File: " + out + "/"), 2) << withEmpty.out;
    std::string record = test_files::ReadFile(out + "/queldo-run.json");
    EXPECT_EQ(record.find("--jobs"), std::string::npos) << "the number of jobs changes no result";
}
