// The batch front end run in-process: command lines, exit statuses, where the
// texts go, and where the output files go.
#include "analysis/countspike_fixture.h"
#include "shell/batch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace countspike_test;

namespace {

struct BatchResult {
    int status;
    std::string out, err;
};

BatchResult RunBatch(std::vector<const char *> args)
{
    args.insert(args.begin(), "queldo");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = BatchMain((int)args.size(), args.data(), "9.9");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {status, out, err};
}

class Batch : public testing::Test {
protected:
    void SetUp() override
    {
        // The batch parameters start from the settings file: keep the user's out.
        const char *previous = getenv("XDG_CONFIG_HOME");
        previousConfig_ = previous ? previous : "";
        hadConfig_ = previous != nullptr;
        setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
        AbfGenSpec gen;
        AbfGenInitSpec(&gen);
        gen.sweepCount = 3;
        gen.samplesPerSweep = 4000;
        data_ = folder_.File("a.abf");
        WriteRecording(gen, data_);
        params_ = folder_.File("p.qld");
        FILE *f = fopen(params_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("[Parameters]\r\nRaw Data Output (U)=1\r\nSummary Output (V)=0\r\n", f);
        fclose(f);
    }
    void TearDown() override
    {
        if (hadConfig_)
            setenv("XDG_CONFIG_HOME", previousConfig_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    ScratchFolder folder_;
    std::string data_, params_;
    std::string previousConfig_;
    bool hadConfig_ = false;
};

TEST_F(Batch, WrongCommandLinesEndWithStatusTwo)
{
    // An output folder whose name is too long (266 characters) is refused before it is made.
    std::string longOut = folder_.File(std::string(100, 'o') + "/");
    longOut += std::string(266 - longOut.size(), 'o');
    const std::vector<std::vector<const char *>> cases = {
        {},
        {"--batch"},
        {"--batch", "--frob", "a.abf"},
        {"--batch", "--plot", "gif", "a.abf"},
        {"--batch", "--out"},
        {"--batch", "--out", longOut.c_str(), "a.abf"},
        {"--batch", "--params", "/nonexistent/p.qld", "a.abf"},
        {"--print-params", "a.abf"},
        {"--help", "a.abf"},
        {"a.abf"},
    };
    for (const auto &args : cases) {
        std::string line;
        for (const char *a : args)
            line += std::string(a) + " ";
        SCOPED_TRACE(line);
        BatchResult r = RunBatch(args);
        EXPECT_EQ(r.status, BATCH_EXIT_USAGE);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("queldo"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(FileExists(folder_.File(std::string(100, 'o'))));
}

TEST_F(Batch, HelpAndVersion)
{
    BatchResult help = RunBatch({"--help"});
    EXPECT_EQ(help.status, BATCH_EXIT_OK);
    EXPECT_NE(help.out.find("usage: queldo --batch"), std::string::npos);
    BatchResult version = RunBatch({"--version"});
    EXPECT_EQ(version.status, BATCH_EXIT_OK);
    EXPECT_EQ(version.out, "queldo 9.9\n");
}

TEST_F(Batch, AnalysesIntoTheOutputFolder)
{
    std::string out = folder_.File("out");
    std::string missing = folder_.File("missing.abf");

    BatchResult r = RunBatch({"--batch", "--quiet", "--plot", "png", "--params", params_.c_str(), "--out",
                              out.c_str(), data_.c_str(), missing.c_str()});

    EXPECT_EQ(r.status, BATCH_EXIT_FAILED);
    EXPECT_EQ(r.out, "Ouput File: " + out + "/a.prn\n");
    EXPECT_NE(r.err.find("queldo: Error: Error opening file\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("queldo: Error: Error in Countspike\n"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(out + "/a-fI.png")) << "no frequencies, no graph";
    // The short name takes the new naming rule; the path inside is the data file's.
    EXPECT_EQ(ReadFile(out + "/aU.prn").substr(0, 2 + folder_.Path().size() + 4),
              "\"" + folder_.Path() + "/a\"\r\n");
    EXPECT_TRUE(FileExists(out + "/aX.prn"));
    EXPECT_FALSE(FileExists(out + "/aV.prn"));
    EXPECT_FALSE(FileExists(folder_.File("aU.prn")));

    BatchResult again = RunBatch({"--batch", "--quiet", "--out", out.c_str(), data_.c_str()});
    EXPECT_EQ(again.status, BATCH_EXIT_OK) << again.err;
}

// An ABF 2 recording with current steps gives, through the batch front end,
// the f/I fits of the same recording written as an ABF 1.x file.
TEST_F(Batch, Abf2RecordingGivesTheFitsOfItsAbf1Twin)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.channelCount = 2;
    gen.samplingSequence[0] = 2;
    gen.samplingSequence[1] = 0;
    AbfGenSetChannel(&gen, 0, "Im", "pA");
    gen.sweepCount = 5;
    gen.waveformEnabled = 1;
    gen.epochs[0] = {1, 0.0f, 0.0f, 1000, 0};
    gen.epochs[1] = {1, 100.0f, 50.0f, 7000, 0};
    gen.interSweepMs = 1500;
    WriteRecording(gen, folder_.File("one.abf"));
    gen.format = 2;
    gen.fileVersion = 2.9f;
    WriteRecording(gen, folder_.File("two.abf"));
    std::string params = folder_.File("fi.qld");
    FILE *f = fopen(params.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("[Parameters]\r\nDo Frequencies=1\r\nStimulus Epoch for counting:A,B,C,D,E,F,None=B\r\n", f);
    fclose(f);
    std::string out = folder_.File("fi");
    std::string one = folder_.File("one.abf"), two = folder_.File("two.abf");
    BatchResult r = RunBatch({"--batch", "--quiet", "--params", params.c_str(), "--out", out.c_str(), one.c_str(),
                              two.c_str()});
    ASSERT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    std::string fitsOne = ReadFile(out + "/oneK.prn"), fitsTwo = ReadFile(out + "/twoK.prn");
    ASSERT_NE(fitsTwo.find("Interval Number\tSlope"), std::string::npos) << fitsTwo;
    EXPECT_EQ(fitsOne.substr(fitsOne.find("\r\n")), fitsTwo.substr(fitsTwo.find("\r\n")));
}

TEST_F(Batch, PrintsTheParametersInEffect)
{
    BatchResult r = RunBatch({"--print-params", "--params", params_.c_str()});

    EXPECT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    EXPECT_EQ(r.out.rfind("[Parameters]\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\r\nRaw Data Output (U)=1\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\nSummary Output (V)=0\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\nLast Noise Sweep=10\r\n"), std::string::npos) << r.out;
}

} // namespace
