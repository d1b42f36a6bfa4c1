// The f/I graph of a generated recording, written by the batch front end,
// compared with the reviewed picture in tests/golden/fi_graph/ within a small
// pixel tolerance (font rasterising may differ by a shade between systems).
// QUELDO_UPDATE_GOLDEN=1 rewrites the picture (look at it before committing).
#include "analysis/countspike_fixture.h"
#include "platform/draw.h"
#include "batch/batch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace countspike_test;

namespace {

// Ten sweeps of current steps from 100 pA up by 50 pA on two channels: three
// f/I sets of twenty points each.
void StepRecording(const std::string &path)
{
    AbfGenSpec s;
    AbfGenInitSpec(&s);
    s.channelCount = 2;
    s.samplingSequence[0] = 0;
    s.samplingSequence[1] = 2;
    s.samplesPerSweep = 20000;
    s.sweepCount = 10;
    s.waveformEnabled = 1;
    s.epochs[0] = {1, 0.0f, 0.0f, 2000, 0};
    s.epochs[1] = {1, 100.0f, 50.0f, 14000, 0};
    s.epochs[2] = {1, 0.0f, 0.0f, 3000, 0};
    s.interSweepMs = 2000;
    s.seed = 7;
    WriteRecording(s, path);
}

struct BatchRun {
    int status;
    std::string err;
};

BatchRun RunBatch(std::vector<const char *> args)
{
    args.insert(args.begin(), "queldo");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = BatchMain(static_cast<int>(args.size()), args.data(), "9.9");
    testing::internal::GetCapturedStdout();
    return {status, testing::internal::GetCapturedStderr()};
}

class GraphImage : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
        data_ = folder_.File("cell.abf");
        StepRecording(data_);
        params_ = folder_.File("p.qld");
        test_files::WriteFile(params_, "[Parameters]\r\nStimulus Epoch for counting:A,B,C,D,E,F,None=B\r\n"
                                       "Do Frequencies=1\r\n");
    }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

    std::string Write(const char *format)
    {
        std::string out = folder_.File("out");
        BatchRun r = RunBatch({"--batch", "--quiet", "--plot", format, "--params", params_.c_str(),
                               "--out", out.c_str(), data_.c_str()});
        EXPECT_EQ(r.status, BATCH_EXIT_OK) << r.err;
        return out + "/cell-fI." + format;
    }

    test_files::ScratchFolder folder_;
    std::string data_, params_;
};

int ChannelDistance(PfColor a, PfColor b)
{
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int d = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        worst = d > worst ? d : worst;
    }
    return worst;
}

TEST_F(GraphImage, PngMatchesTheReviewedPicture)
{
    std::string produced = Write("png");
    std::string golden = std::string(QUELDO_SOURCE_DIR) + "/tests/golden/fi_graph/cell-fI.png";
    if (getenv("QUELDO_UPDATE_GOLDEN")) {
        std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
        std::filesystem::copy_file(produced, golden, std::filesystem::copy_options::overwrite_existing);
    }
    PfCanvas got = PfCanvasLoadPng(produced.c_str());
    PfCanvas want = PfCanvasLoadPng(golden.c_str());
    ASSERT_NE(got, nullptr);
    ASSERT_NE(want, nullptr) << golden;
    int gw, gh, ww, wh;
    PfCanvasSize(got, &gw, &gh);
    PfCanvasSize(want, &ww, &wh);
    ASSERT_EQ(gw, ww);
    ASSERT_EQ(gh, wh);
    EXPECT_EQ(gw, 784) << "the client area of the 800 x 700 window";
    EXPECT_EQ(gh, 662);
    // A pixel counts as different when a channel is off by more than a
    // quarter; anti-aliased edges of glyphs may differ that much in places.
    int different = 0;
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x)
            different += ChannelDistance(PfImagePixel(got, x, y), PfImagePixel(want, x, y)) > 64;
    EXPECT_LE(different, gw * gh / 500) << "pixels that differ: " << different;
    PfCanvasRelease(got);
    PfCanvasRelease(want);
}

TEST_F(GraphImage, SvgAndPdfAreWrittenBesideTheOutputs)
{
    EXPECT_NE(test_files::ReadFile(Write("svg")).find("<svg"), std::string::npos);
    EXPECT_EQ(test_files::ReadFile(Write("pdf")).substr(0, 4), "%PDF");
}

// Without a desktop session the environment names no runtime folder: the
// graphs are drawn all the same, and standard error holds only the run's
// own lines, not the window system's complaint about it.
TEST_F(GraphImage, WithoutASessionTheWindowSystemKeepsQuiet)
{
    const char *runtime = getenv("XDG_RUNTIME_DIR"), *tmp = getenv("TMPDIR");
    std::string previous = runtime ? runtime : "", previousTmp = tmp ? tmp : "";
    unsetenv("XDG_RUNTIME_DIR");
    // The window layer then makes a runtime folder of its own in TMPDIR:
    // this test's folder, which goes with the test.
    setenv("TMPDIR", folder_.Path().c_str(), 1);
    std::string out = folder_.File("out");
    std::string second = folder_.File("cell2.abf");
    StepRecording(second);
    BatchRun r = RunBatch({"--batch", "--quiet", "--plot", "png", "--params", params_.c_str(),
                           "--out", out.c_str(), data_.c_str(), second.c_str()});
    if (runtime)
        setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    if (tmp)
        setenv("TMPDIR", previousTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    EXPECT_EQ(r.err.find("XDG_RUNTIME_DIR"), std::string::npos) << r.err;
    EXPECT_EQ(test_files::ReadFile(out + "/cell2-fI.png").substr(1, 3), "PNG");
}

} // namespace
