// What the main window's sweep view says when it cannot show a sweep: the
// reason, whether the recording is cut short before the sweep, the data file
// cannot be opened, holds float samples, or the parameters list none of its
// channels.
#include "shell/sweepview.h"

#include "analysis/countspike_fixture.h"
#include "analysis/params.h"
#include "platform/draw.h"

#include <gtest/gtest.h>

#include <string>

using namespace countspike_test;

namespace {

std::string Drawn(const SweepView &view)
{
    PfCanvas canvas = PfCanvasCreateRecording(view.width, view.height);
    SweepViewDraw(&view, canvas);
    std::string log = PfRecordingLog(canvas);
    PfCanvasRelease(canvas);
    return log;
}

} // namespace

TEST(SweepView, SaysWhyASweepCannotBeShown)
{
    ScratchFolder folder;
    std::string cut = folder.File("cut.abf");
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.synchArray = 0;
    gen.sweepCount = 5;
    gen.samplesPerSweep = 4000;
    WriteRecording(gen, cut);
    // The data end inside sweep 4.
    test_files::WriteFile(cut, ReadFile(cut).substr(0, 6144 + 2 * 3500 * 4000 / 1000));
    std::string missing = folder.File("missing.abf");
    std::string floats = folder.File("float.abf");
    gen.sampleFormat = 1;
    WriteRecording(gen, floats);
    gen.sampleFormat = 0;
    std::string two = folder.File("two.abf");
    gen.channelCount = 2;
    gen.samplingSequence[1] = 1;
    WriteRecording(gen, two);
    struct Case {
        std::string file;
        int sweep;
        int onlyChannel15;    // the parameters list channel 15 alone
        int readable;
        std::string says;    // "" : the picture, no message
    } cases[] = {
        {cut, 3, 0, 1, ""},
        {cut, 4, 0, 0, "|Sweep 4 of " + cut + " is not wholly in the file: the recording is cut short|"},
        {missing, 1, 0, 0, "|" + missing + " cannot be shown: "},
        {floats, 1, 0, 0, "|" + floats + " is a Floating Point ABF and cannot be read by Queldo|"},
        {two, 1, 1, 0, "|" + two + " cannot be shown with these parameters|"},
    };
    for (const Case &c : cases) {
        SpikeParams params;
        SpikeParamsSetDefaults(&params);
        params.firstChannel = c.onlyChannel15 ? 15 : 0;
        SweepView view = {};
        SweepViewChoose(&view, c.file.c_str());
        view.sweep = c.sweep;
        SweepViewRefresh(&view, &params, 800, 600);
        EXPECT_EQ(view.readable, c.readable) << c.file << " sweep " << c.sweep;
        std::string log = Drawn(view);
        if (!c.says.empty())
            EXPECT_NE(log.find(c.says), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("cannot be shown"), std::string::npos) << log;
        SweepViewFree(&view);
    }
}

// A frame of a gap-free recording fills the view's time axis as a sweep
// does, rather than a sliver of an axis over the whole recording.
TEST(SweepView, AGapFreeFrameIsDrawnOnAnAxisOfItsOwnLength)
{
    ScratchFolder folder;
    std::string path = folder.File("gapfree.abf");
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.operationMode = 3;
    gen.waveformEnabled = 0;
    gen.sweepCount = 5;
    gen.samplesPerSweep = 4000;
    WriteRecording(gen, path);
    SpikeParams params;
    SpikeParamsSetDefaults(&params);
    params.gapFreeFrameLength = 4000;
    params.countOnsetMs = 0;
    SweepView view = {};
    SweepViewChoose(&view, path.c_str());
    view.sweep = 2;
    SweepViewRefresh(&view, &params, 800, 600);
    ASSERT_EQ(view.readable, 1);
    EXPECT_EQ(view.sweepCount, 5);
    const ReviewPicture &p = view.picture;
    EXPECT_NEAR(p.spanMs, 4000 * 0.05, 0.1) << "one frame of 4000 samples at 50 us";
    EXPECT_NE(std::string(p.dataFile).find("   frame 2 of 5   channel 1 of 1"), std::string::npos) << p.dataFile;
    ASSERT_EQ(p.channelCount, 1);
    const ReviewChannel &c = p.channels[0];
    ASSERT_EQ(c.rowCount, 1);
    EXPECT_EQ(c.rows[0].sweep, 2);
    ASSERT_GT(c.markCount, 0) << "the generated neuron fires in every frame";
    for (int m = 0; m < c.markCount; ++m) {
        EXPECT_GE(c.marks[m].timeMs, 0.0f);
        EXPECT_LE(c.marks[m].timeMs, p.spanMs);
    }
    SweepViewFree(&view);
}
