// Review pictures of a batch run (--review DIR): one picture per data file
// analysed, named without collisions, listed in the run record with its
// digest, and an index page whose rows agree with the analysis and carry
// outside texts only escaped.
#include "analysis/countspike_fixture.h"
#include "batch_support.h"
#include "batch/batch.h"
#include "batch/review.h"
#include "platform/draw.h"
#include "platform/worker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace countspike_test;

namespace {

class Review : public testing::Test {
protected:
    void SetUp() override
    {
        AbfGenSpec gen;
        AbfGenInitSpec(&gen);
        gen.sweepCount = 3;
        gen.samplesPerSweep = 4000;
        std::filesystem::create_directories(folder_.File("a"));
        std::filesystem::create_directories(folder_.File("b"));
        for (const char *name : {"a/cell.abf", "b/cell.abf", "b/<i>&x.abf"}) {
            files_.push_back(folder_.File(name));
            WriteRecording(gen, files_.back());
        }
    }
    BatchResult Run(const char *jobs)
    {
        std::vector<const char *> args = {"--batch", "--quiet", "--jobs", jobs, "--table", table_.c_str(),
                                          "--review", review_.c_str(), "--out", out_.c_str()};
        for (const std::string &f : files_)
            args.push_back(f.c_str());
        return RunBatch(args);
    }
    ScratchFolder folder_;
    ConfigHomeOverride config_{folder_.Path()};
    std::vector<std::string> files_;
    std::string review_ = folder_.File("review"), table_ = folder_.File("tables"), out_ = folder_.File("out");
};

TEST_F(Review, EachDataFileHasItsPictureAndItsRowWhateverTheJobs)
{
    for (const char *jobs : {"1", "3"}) {
        BatchResult r = Run(jobs);
        ASSERT_EQ(r.status, BATCH_EXIT_OK) << r.err;
        for (const char *picture : {"cell-review.png", "cell-2-review.png", "<i>&x-review.png"})
            EXPECT_EQ(ReadFile(review_ + "/" + picture).substr(1, 3), "PNG") << picture;
        std::string index = ReadFile(review_ + "/index.html");
        EXPECT_EQ(CountLines(index, "<tr><td"), 3) << jobs;
        EXPECT_NE(index.find("&lt;i&gt;&amp;x.abf</td>"), std::string::npos) << "outside text escaped";
        EXPECT_EQ(index.find("<i>&x"), std::string::npos);
        EXPECT_NE(index.find("src=\"%3Ci%3E%26x-review.png\""), std::string::npos);
        // The review counts what the analysis counted: one table row per spike.
        int spikes = CountLines(ReadFile(table_ + "/spikes.csv"), ",") - 1;
        ASSERT_GT(spikes, 0);
        int counted = 0;
        for (size_t at = index.find("class=\"n\">"); at != std::string::npos; at = index.find("class=\"n\">", at + 1))
            counted += atoi(index.c_str() + at + 10);
        EXPECT_EQ(counted, spikes) << jobs;
        // The run record lists every picture with its digest.
        std::string record = ReadFile(out_ + "/queldo-run.json");
        for (const char *picture : {"/cell-review.png", "/cell-2-review.png", "x-review.png"}) {
            size_t at = record.find(picture);
            ASSERT_NE(at, std::string::npos) << picture;
            EXPECT_NE(record.find("sha256", at), std::string::npos);
        }
    }
}

// The review folder may have a path of the system's length, as the outputs'.
TEST_F(Review, AReviewFolderPastOneKibibyteGetsEveryPictureAndTheIndex)
{
    review_ = folder_.Path();
    for (char c : {'p', 'q', 'r', 's', 't', 'u'})
        review_ += "/" + std::string(200, c);
    BatchResult r = Run("1");
    ASSERT_EQ(r.status, BATCH_EXIT_OK) << r.err;
    EXPECT_EQ(ReadFile(review_ + "/cell-2-review.png").substr(1, 3), "PNG");
    EXPECT_EQ(CountLines(ReadFile(review_ + "/index.html"), "<tr><td"), 3);
}

TEST(ReviewIndex, ARowSaysWhatWasNotCountedAndWhy)
{
    ByteBuffer rows = {}, warnings = {};
    BufferAppend(&warnings, "channel 2: unit <pA>", 21);
    // A recording's text is Windows-1252, a file name from the system UTF-8.
    BufferAppend(&warnings, "channel 3: unit \xb5V", 19);
    ReviewAppendIndexRow(&rows, "d/\"q\".abf", 1, "3\t57\t0\t2\t0", &warnings, "q-review.svg");
    ReviewAppendIndexRow(&rows, "d/bad\xc3\xa9.abf", 0, "", nullptr, "");
    std::string html(rows.data, rows.size);
    const char *want[] = {
        "d/&quot;q&quot;.abf</td><td class=\"n\">3</td>",
        "<td>57 longer than the maximum spike duration<br>2 crossed again before the detection re-armed<br>",
        "channel 2: unit &lt;pA&gt;<br>channel 3: unit \xc2\xb5V<br>",
        "<img loading=\"lazy\" src=\"q-review.svg\"",
        "d/bad\xc3\xa9.abf<br><b>not analysed</b></td><td class=\"n\"></td><td></td><td></td><td></td></tr>",
    };
    for (const char *w : want)
        EXPECT_NE(html.find(w), std::string::npos) << w << "\n" << html;
    BufferFree(&rows);
    BufferFree(&warnings);
}

TEST(ReviewIndex, PictureNamesNeverCollide)
{
    ReviewNames *names = ReviewNamesNew();
    ASSERT_NE(names, nullptr);
    const char *cases[][2] = {
        {"x/cell.abf", "cell-review.png"},  {"y/cell.abf", "cell-2-review.png"},
        {"cell.dat", "cell-3-review.png"},  {"noext", "noext-review.png"},
        {".hidden", ".hidden-review.png"},
        {"cell-2.abf", "cell-2-2-review.png"},  // its own name was given to a cell.abf
        {"z/cell.abf", "cell-4-review.png"},
    };
    for (const auto &c : cases) {
        char name[64];
        ASSERT_TRUE(ReviewPictureName(names, c[0], "png", name, sizeof name));
        EXPECT_STREQ(name, c[1]);
    }
    char small[8];
    EXPECT_FALSE(ReviewPictureName(names, "long-name.abf", "png", small, sizeof small));
    // Names of the system's longest: the stem is cut, at a character's start,
    // so that the picture's name fits in 255 bytes; two such stay apart.
    char longName[300];
    const std::string stem = std::string(243, 'n') + "\xc3\xa9\xc3\xa9";   // 247 bytes, two of them 'e' accented
    for (const char *want : {"-review.png", "-2-review.png"}) {
        ASSERT_TRUE(ReviewPictureName(names, ("d/" + stem + "x.abf").c_str(), "png", longName, sizeof longName));
        std::string got = longName;
        EXPECT_LE(got.size(), 255u);
        EXPECT_EQ(got.substr(got.size() - strlen(want)), want);
        EXPECT_EQ(stem.rfind(got.substr(0, got.size() - strlen(want)), 0), 0u) << "a stem of the name";
        EXPECT_NE((unsigned char)got[got.size() - strlen(want) - 1], 0xc3) << "no character cut in two";
    }
    // A collection of a thousand days, each with a file of one name.
    char name[64] = "";
    for (int day = 1; day <= 1000; ++day)
        ASSERT_TRUE(ReviewPictureName(names, ("day" + std::to_string(day) + "/0001.abf").c_str(), "png", name,
                                      sizeof name));
    EXPECT_STREQ(name, "0001-1000-review.png");
    ReviewNamesFree(names);
}

TEST(ReviewImage, AFailedWriteLeavesTheEarlierPictureWhole)
{
    ScratchFolder folder;
    std::string path = folder.File("p-review.png");
    test_files::WriteFile(path, "earlier");
    ReviewPicture picture;
    ReviewBegin(&picture, "p.abf", "", 0, 10, 50, 60);
    PfFaultInstall(PF_FAULT_WRITE, 1, 28);
    EXPECT_FALSE(ReviewWriteImage(&picture, REVIEW_IMAGE_PNG, path.c_str()));
    PfFaultRemove();
    EXPECT_EQ(ReadFile(path), "earlier");
    EXPECT_EQ(FileNames(folder.Path()).size(), 1u) << "no temporary file stays";
    EXPECT_TRUE(ReviewWriteImage(&picture, REVIEW_IMAGE_PNG, path.c_str()));
    EXPECT_EQ(ReadFile(path).substr(1, 3), "PNG");
    ReviewFree(&picture);
}

// A PNG picture's channels are drawn on bands of the image at once, on
// helper threads: every pixel is the one drawn on the whole image at once.
TEST(ReviewImage, ChannelsDrawnOnBandsAtOnceGiveThePixelsOfTheWholePicture)
{
    ReviewPicture picture;
    ReviewBegin(&picture, "cells.abf", "Threshold method", 0, 10.0, 300, 120);
    std::vector<int16_t> raw(200);
    std::vector<double> times(200);
    for (int i = 0; i < 200; ++i) {
        times[i] = i * 0.05;
        raw[i] = (int16_t)(i % 40 < 3 ? 20 : -60 + i % 7);
    }
    float latencies[] = {0.1f, 2.1f, 4.1f}, amplitudes[] = {20, 20, 20};
    ReviewCandidate candidates[] = {{6.0f, -10.0f, 2.5f, REVIEW_TOO_LONG}, {8.0f, -30.0f, 0.5f, REVIEW_NEVER_REARMED}};
    for (int channel = 0; channel < 3; ++channel) {
        int k = ReviewAddChannel(&picture, channel, "Vm", "mV", 1.0f, (float)channel, 'T', -25.0f, -28.0f, 0);
        for (int sweep = 1; sweep <= 5; ++sweep) {
            ReviewSweepInput in = {sweep, 0.0, (float)sweep, raw.data(), 200, times.data(), 1.0f, 9.0f,
                                   latencies, amplitudes, 3, 0.0, candidates, 2, nullptr};
            ASSERT_TRUE(ReviewAddSweep(&picture, k, &in));
        }
    }
    int width = 0, height = 0;
    ReviewPictureSize(&picture, &width, &height);
    PfCanvas whole = PfCanvasCreateImage(width, height);
    ReviewDraw(&picture, whole);
    ScratchFolder folder;
    std::string path = folder.File("cells-review.png");
    PfWorkerShareAll(1);
    EXPECT_TRUE(ReviewWriteImage(&picture, REVIEW_IMAGE_PNG, path.c_str()));
    PfWorkerShareAll(0);
    PfCanvas banded = PfCanvasLoadPng(path.c_str());
    ASSERT_NE(banded, nullptr);
    int different = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            different += PfImagePixel(banded, x, y) != PfImagePixel(whole, x, y);
    EXPECT_EQ(different, 0);
    PfCanvasRelease(banded);
    PfCanvasRelease(whole);
    ReviewFree(&picture);
}

} // namespace
