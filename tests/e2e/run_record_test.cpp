// The run record (queldo-run.json), --merge-records, and --jobs: the same
// bytes whatever the number of jobs.
#include "analysis/countspike_fixture.h"
#include "batch_support.h"
#include "platform/sha256.h"
#include "batch/batch.h"
#include "batch/jobs.h"
#include "batch/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace countspike_test;

namespace {

BatchResult RunBatch(const std::vector<std::string> &args)
{
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    return ::RunBatch(argv);
}

// The record with every line's indentation taken off, so that a test can
// look for members that follow one another.
std::string Flat(const std::string &record)
{
    std::string flat;
    bool lineStart = true;
    for (char c : record) {
        if (lineStart && c == ' ')
            continue;
        lineStart = c == '\n';
        flat += c;
    }
    return flat;
}

// The record without its one line that changes from run to run.
std::string WithoutStartTime(const std::string &record)
{
    size_t at = record.find("\"started\": ");
    if (at == std::string::npos)
        return record;
    size_t end = record.find('\n', at);
    return record.substr(0, at) + record.substr(end);
}

bool IsJson(const std::string &text)
{
    ByteBuffer out = {};
    JsonWriter w;
    JsonInit(&w, &out);
    char error[128];
    bool ok = JsonCopy(&w, nullptr, text.data(), text.size(), nullptr, nullptr, error, sizeof error);
    BufferFree(&out);
    return ok;
}

// "path", "size" and "sha256" of a file as the record writes them.
std::string DigestMembers(const std::string &path)
{
    char hex[PF_SHA256_HEX_SIZE];
    uint64_t size = 0;
    EXPECT_TRUE(PfSha256File(path.c_str(), hex, &size, nullptr)) << path;
    return "\"path\": \"" + path + "\",\n\"size\": " + std::to_string(size) + ",\n\"sha256\": \"" +
           hex + "\"";
}

void Recording(const std::string &path, int sweeps)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.sweepCount = sweeps;
    gen.samplesPerSweep = 4000;
    WriteRecording(gen, path);
}

class RunRecord : public testing::Test {
protected:
    void SetUp() override
    {
        params_ = folder_.File("p.qld");
        test_files::WriteFile(params_, "[Parameters]\r\nRaw Data Output (U)=1\r\nSummary Output (V)=0\r\n");
    }

    std::string Folder(const std::string &name)
    {
        std::string path = folder_.File(name);
        EXPECT_EQ(mkdir(path.c_str(), 0777), 0) << path;
        return path;
    }

    ScratchFolder folder_;
    ConfigHomeOverride configHome_{folder_.Path()};   // the user's settings stay out
    std::string params_;
};

// Every file the record names is described by its own size and SHA-256; a
// file that failed has neither, and says why.
TEST_F(RunRecord, SizesAndDigestsAreThoseOfTheFiles)
{
    std::string data = folder_.File("a.abf");
    Recording(data, 3);
    std::string missing = folder_.File("missing.abf");
    std::string out = folder_.File("out");

    std::string tables = folder_.File("tables");

    BatchResult r = RunBatch({"--batch", "--quiet", "--params", params_, "--out", out, "--table", tables,
                              data, missing});

    ASSERT_EQ(r.status, BATCH_EXIT_FAILED) << r.err;
    std::string record = test_files::ReadFile(out + "/queldo-run.json");
    EXPECT_TRUE(IsJson(record)) << record;
    std::string flat = Flat(record);
    const std::vector<std::string> described = {
        DigestMembers(data) + ",\n\"result\": \"analysed\",\n\"message\": null,\n\"warnings\": [],\n",
        DigestMembers(out + "/aU.prn"),
        DigestMembers(out + "/aX.prn"),
        "\"parameterFile\": {\n" + DigestMembers(params_) + "\n}",
        "\"tables\": [\n{\n" + DigestMembers(tables + "/spikes.csv") + "\n},\n{\n" +
            DigestMembers(tables + "/sweeps.csv") + "\n}\n],",
        "\"path\": \"" + missing + "\",\n\"size\": null,\n\"sha256\": null,\n\"result\": \"failed\",\n"
            "\"message\": \"Error: Error opening file: Cannot open file '" + missing + "'.\",\n"
            "\"warnings\": [\n\"Error: Error opening file: Cannot open file '" + missing + "'.\"\n],\n"
            "\"outputs\": []",
        "\"field\": \"rawDataOutput\",\n\"label\": \"Raw Data Output (U)\",\n\"value\": \"1\"",
        "\"field\": \"thresholdMv\",\n\"label\": \"Spike detection threshold (mV)\",\n\"value\": \"-25\"",
        "\"command\": [\n\"queldo\",\n\"--batch\",\n\"--quiet\",\n",
        "\"settingsFile\": null,\n",
        "\"analysed\": 1,\n\"failed\": 1\n}\n",
    };
    for (const std::string &part : described)
        EXPECT_NE(flat.find(part), std::string::npos) << part << "\n---\n" << record;
    EXPECT_EQ(flat.find("\"path\": \"" + out + "/aV.prn\""), std::string::npos);
}

// The settings file read for the run is named with its own size and digest,
// as it was when the run read it.
TEST_F(RunRecord, SettingsFileReadIsRecorded)
{
    std::string settings = folder_.File("QUELDO.ini");
    test_files::WriteFile(settings, "[Parameters]\r\nRaw Data Output (U)=1\r\n");
    std::string expected = "\"settingsFile\": {\n" + DigestMembers(settings) + "\n},\n";
    std::string data = folder_.File("a.abf");
    Recording(data, 2);
    std::string out = folder_.File("out");

    BatchResult r = RunBatch({"--batch", "--quiet", "--out", out, data});

    ASSERT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    EXPECT_TRUE(FileExists(out + "/aU.prn")) << "the settings were applied";
    std::string record = test_files::ReadFile(out + "/queldo-run.json");
    EXPECT_NE(Flat(record).find(expected), std::string::npos) << expected << "\n---\n" << record;
}

// Without --out each folder of data files gets the record of its own
// files; the same run again writes the same records but for the start time;
// --no-record writes none.
TEST_F(RunRecord, OneRecordAFolderTheSameEachTime)
{
    std::string one = Folder("one"), two = Folder("two");
    Recording(one + "/a.abf", 2);
    Recording(two + "/b.abf", 2);
    Recording(one + "/c.abf", 2);
    std::vector<std::string> args = {"--batch", "--quiet", "--params", params_, one + "/a.abf",
                                     two + "/b.abf", one + "/c.abf"};

    ASSERT_EQ(RunBatch(args).status, BATCH_EXIT_OK);
    std::string first[2] = {test_files::ReadFile(one + "/queldo-run.json"),
                            test_files::ReadFile(two + "/queldo-run.json")};
    ASSERT_EQ(RunBatch(args).status, BATCH_EXIT_OK);

    EXPECT_NE(first[0].find("\"path\": \"" + one + "/c.abf\""), std::string::npos) << first[0];
    EXPECT_EQ(first[0].find("\"path\": \"" + two + "/b.abf\""), std::string::npos) << first[0];
    EXPECT_NE(first[1].find("\"path\": \"" + two + "/b.abf\""), std::string::npos) << first[1];
    EXPECT_EQ(first[1].find("\"path\": \"" + one + "/a.abf\""), std::string::npos) << first[1];
    EXPECT_EQ(WithoutStartTime(test_files::ReadFile(one + "/queldo-run.json")), WithoutStartTime(first[0]));
    EXPECT_EQ(WithoutStartTime(test_files::ReadFile(two + "/queldo-run.json")), WithoutStartTime(first[1]));

    unlink((one + "/queldo-run.json").c_str());
    unlink((two + "/queldo-run.json").c_str());
    args.push_back("--no-record");
    ASSERT_EQ(RunBatch(args).status, BATCH_EXIT_OK);
    EXPECT_FALSE(FileExists(one + "/queldo-run.json"));
    EXPECT_FALSE(FileExists(two + "/queldo-run.json"));
}

// The record of records holds each record whole, with its digest, and the
// counts over all; a folder without a record refuses the merge.
TEST_F(RunRecord, MergeRecordsOfTwoRuns)
{
    std::string one = Folder("one"), two = Folder("two");
    Recording(folder_.File("a.abf"), 2);
    Recording(folder_.File("b.abf"), 2);
    ASSERT_EQ(RunBatch({"--batch", "--quiet", "--out", one, folder_.File("a.abf")}).status,
              BATCH_EXIT_OK);
    ASSERT_EQ(RunBatch({"--batch", "--quiet", "--out", two, folder_.File("b.abf"),
                        folder_.File("none.abf")})
                  .status,
              BATCH_EXIT_FAILED);

    BatchResult merged = RunBatch({"--merge-records", one, two});

    ASSERT_EQ(merged.status, BATCH_EXIT_OK) << merged.err;
    EXPECT_TRUE(IsJson(merged.out)) << merged.out;
    std::string flat = Flat(merged.out);
    for (const std::string &part : {
             std::string("\"analysed\": 2,\n\"failed\": 1,\n\"records\": [\n"),
             DigestMembers(one + "/queldo-run.json") + ",\n\"record\": {\n\"program\": \"queldo\",",
             DigestMembers(two + "/queldo-run.json"),
             "\"path\": \"" + folder_.File("none.abf") + "\",",
         })
        EXPECT_NE(flat.find(part), std::string::npos) << part << "\n---\n" << merged.out;
    EXPECT_LT(flat.find(one + "/queldo-run.json"), flat.find(two + "/queldo-run.json"));

    BatchResult refused = RunBatch({"--merge-records", one, folder_.File("empty")});
    EXPECT_EQ(refused.status, BATCH_EXIT_FAILED);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("no run record to merge: " + folder_.File("empty") + "/queldo-run.json"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(RunBatch({"--merge-records"}).status, BATCH_EXIT_USAGE);
}

// What stands at DIR/queldo-run.json must be a record: a regular file of a
// bounded size holding a JSON object of this program; anything else refuses
// the merge, read no further than the bound (a pipe is never opened).
TEST_F(RunRecord, MergeRefusesWhatIsNotARecord)
{
    struct Case {
        const char *name;
        std::function<int(const std::string &record)> make;
        const char *message;
    };
    const Case cases[] = {
        {"a pipe", [](const std::string &r) { return mkfifo(r.c_str(), 0666); }, "not a regular file"},
        {"a link to an endless device", [](const std::string &r) { return symlink("/dev/zero", r.c_str()); },
         "not a regular file"},
        {"a JSON array", [](const std::string &r) { return test_files::WriteFile(r, "[1,2,3]\n"), 0; },
         "is not a run record: not an object of program \"queldo\""},
        {"another program's object",
         [](const std::string &r) { return test_files::WriteFile(r, "{\"program\": \"other\", \"files\": []}\n"), 0; },
         "is not a run record: not an object of program \"queldo\""},
        {"a file past the bound",
         [](const std::string &r) {
             test_files::WriteFile(r, "{");
             return truncate(r.c_str(), (32 << 20) + 1);
         },
         "larger than a run record can be (32 MiB)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        std::string record = scratch.File("queldo-run.json");
        ASSERT_EQ(c.make(record), 0);
        BatchResult r = RunBatch({"--merge-records", scratch.Path().c_str()});
        EXPECT_EQ(r.status, BATCH_EXIT_FAILED);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Every file of a folder, by name, with its bytes.
std::map<std::string, std::string> Contents(const std::string &folder)
{
    std::map<std::string, std::string> files;
    for (const std::string &name : FileNames(folder))
        files[name] = name == "queldo-run.json" ? WithoutStartTime(ReadFile(folder + "/" + name))
                                                : ReadFile(folder + "/" + name);
    return files;
}

// One job and two write the same outputs, tables, record, standard output
// and error. The set has a file that fails and three recordings of one name
// from three folders into one output folder: the second takes the new
// naming rule, the third collides under both rules and fails. The first of
// them is the longest, so that with two jobs the second would finish first
// if it did not wait for it.
TEST_F(RunRecord, OneJobOrTwoWriteTheSameBytes)
{
    std::vector<std::string> files;
    for (const char *sub : {"x", "y", "z"}) {
        files.push_back(Folder(sub) + "/26115001.abf");
        Recording(files.back(), files.size() == 1 ? 40 : 2);
    }
    files.push_back(folder_.File("notes.abf"));
    test_files::WriteFile(files.back(), "not a recording\n");
    for (const char *name : {"c1.abf", "c2.abf", "c3.abf"}) {
        files.push_back(folder_.File(name));
        Recording(files.back(), 3);
    }
    std::string out = folder_.File("out"), tables = folder_.File("tables");

    BatchResult runs[3];
    std::map<std::string, std::string> written[3], tabled[3];
    const struct {
        int jobs;
        size_t placesInMemory;
    } ways[3] = {{1, 0}, {2, 0}, {2, 50}};
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> args = {"--batch", "--quiet", "--jobs", std::to_string(ways[i].jobs),
                                         "--params", params_, "--out", out, "--table", tables};
        args.insert(args.end(), files.begin(), files.end());
        JobsSetPlacesInMemory(ways[i].placesInMemory);
        runs[i] = RunBatch(args);
        JobsSetPlacesInMemory(0);
        written[i] = Contents(out);
        tabled[i] = Contents(tables);
        test_files::RemoveTree(out);
        test_files::RemoveTree(tables);
    }

    EXPECT_EQ(runs[0].status, BATCH_EXIT_FAILED);
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].status, runs[0].status);
        EXPECT_EQ(runs[i].out, runs[0].out);
        EXPECT_EQ(runs[i].err, runs[0].err);
        EXPECT_EQ(written[i], written[0]);
        EXPECT_EQ(tabled[i], tabled[0]);
    }
    EXPECT_NE(runs[0].err.find("would replace those of " + files[0] + "; they are named by the new rule"),
              std::string::npos)
        << runs[0].err;
    EXPECT_NE(runs[0].err.find("it holds the outputs of " + files[1]), std::string::npos) << runs[0].err;
    EXPECT_EQ(written[0].size(), 11u);   // 2 + 2 + 0 outputs, 2 for each c, the record
    ASSERT_EQ(tabled[0].size(), 2u);
    EXPECT_NE(tabled[0]["sweeps.csv"].find("/c3.abf,"), std::string::npos);
}

} // namespace
