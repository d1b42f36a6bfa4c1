/*
 * Checks the step that turns spike latencies into firing frequencies and fits them against
 * stimulus level. The plain calculations, the line fit and the search for the last burst, run
 * through tables of cases. The block tests write real rows through an output file and then look at
 * the points those rows left in the state, which keeps one set each for the first, the chosen and
 * the last interval. The closing test fills the sets by hand, fits them, and checks the table, the
 * summary text and the graph, which a callback copies while it is shown.
 */
#include "analysis/frequency.h"
#include "analysis/outputs.h"
#include "platform/ui.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using test_files::Lf;
using test_files::ReadFile;
using test_files::ScratchFolder;

// Writes one frequency block through a real output file and returns the
// file's text with CR LF turned back into "\n".
std::string WriteBlock(FrequencyState *state, const SpikeParams &p, const float *latencies,
                       int count, float level)
{
    ScratchFolder folder;
    std::string name = folder.File("block.prn");
    OutputFile f;
    EXPECT_EQ(OutputFileCreate(&f, name.c_str(), nullptr), 1);
    FrequencyWriteBlock(state, &f, &p, latencies, count, level);
    // Rows pass through a buffer, so the text is read back after the close has succeeded and the
    // whole block is on disk.
    EXPECT_EQ(OutputFileClose(&f), 1);
    return Lf(ReadFile(name));
}

TEST(FitLine, Cases)
{
    struct Case {
        const char *name;
        std::vector<float> x, y;
        float atX;
        float slope, intercept, r2, fitted;
    };
    // First case by hand: slope (30 - 10) / (200 - 100) = 0.2, intercept 10 - 0.2 * 100 = -10,
    // fitted value at 200 is 30. Points sharing one stimulus, or no points, define no slope, so
    // FLAT_FIT_SLOPE stands in with intercept 0 and r squared 1; at stimulus 50 it gives 5e16. In
    // the noisy case slope is 4 / 5 = 0.8 and r squared 16 / 25 = 0.64.
    const Case cases[] = {
        {"two sweeps 100/200 at 10/30 Hz", {100, 200}, {10, 30}, 200, 0.2f, -10, 1, 30},
        {"all at one stimulus", {50, 50, 50}, {1, 2, 3}, 50, (float)FLAT_FIT_SLOPE, 0, 1, 5e16f},
        {"no points", {}, {}, 0, (float)FLAT_FIT_SLOPE, 0, 1, 0},
        {"flat frequencies", {1, 2, 3}, {7, 7, 7}, 3, 0, 7, 1, 7},
        {"noisy", {0, 1, 2, 3}, {1, 3, 2, 4}, 3, 0.8f, 1.3f, 0.64f, 3.7f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LineFit fit;
        FitLine(c.x.data(), c.y.data(), static_cast<int>(c.x.size()), c.atX, &fit);
        // The relative part of the tolerance serves slopes near 1e15, where neighbouring floats
        // lie tens of millions apart; the fixed part serves slope 0, where the relative part
        // vanishes.
        EXPECT_NEAR(fit.slope, c.slope, std::fabs(c.slope) * 1e-6 + 1e-6);
        EXPECT_NEAR(fit.intercept, c.intercept, 1e-5);
        EXPECT_NEAR(fit.rSquared, c.r2, 1e-6);
        EXPECT_EQ(fit.pointsUsed, static_cast<int>(c.x.size()));
        EXPECT_NEAR(fit.fittedY, c.fitted, std::fabs(c.fitted) * 1e-6 + 1e-5);
    }
}

TEST(FitLine, ExampleXInterceptIs50)
{
    const float x[] = {100, 200}, y[] = {10, 30};
    LineFit fit;
    FitLine(x, y, 2, 200, &fit);
    char text[32];
    // -(-10) / 0.2 is 50, but 0.2 has no exact float, so the quotient is compared as text with two
    // decimals.
    snprintf(text, sizeof text, "%.2f", -fit.intercept / fit.slope);
    EXPECT_STREQ(text, "50.00");
}

TEST(LastBurst, Cases)
{
    const float eight[] = {0, 10, 20, 30, 40, 45, 50, 300};
    struct Case {
        const char *name;
        int count;
        int32_t perBurst;
        float window;
        float expected;
    };
    // The latest run that fits the window wins: 30 to 300 spans 270 ms and is too long, 20 to 50
    // spans 30 ms and fits. Zero is the answer for no burst. In the second case the run from 10 to
    // 45 spans 35 ms and would fit, but it starts at index 1, so 0 is expected.
    const Case cases[] = {
        {"run of five from 20 to 50 ms", 8, 5, 50, 20},
        {"first six spikes: a run from spike 1 is never reported", 6, 5, 50, 0},
        {"window too short for any run", 8, 5, 5, 0},
        {"one spike per burst: the last spike", 8, 1, 50, 300},
        {"zero spikes per burst", 8, 0, 50, 0},
        {"negative spikes per burst", 8, -3, 50, 0},
        {"no spikes", 0, 5, 50, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LastBurstMs(eight, c.count, c.perBurst, c.window), c.expected);
    }
}

class FrequencyBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        SpikeParamsSetDefaults(&p);
        // Zeroed counts mean empty sets, so the points a test finds come from its own blocks.
        memset(&state, 0, sizeof state);
    }
    SpikeParams p;
    FrequencyState state;
};

TEST_F(FrequencyBlock, OneSpikeWritesEmptyCellsAndAddsNoPoint)
{
    const float t[] = {12.5f};
    EXPECT_EQ(WriteBlock(&state, p, t, 1, 100), "\t\t\t\t12.5\t\n\t\t\t\t\t\t");
    EXPECT_EQ(state.sets[0].count + state.sets[1].count + state.sets[2].count, 0);
}

// The gaps of 10, 10, 5, 20 and 5 ms become 1000 / gap = 100, 100, 200, 50 and 200 Hz. Interval 5
// runs from the spike at 45 ms to the one at 50 ms, which needs a sixth spike. The two optional
// columns each add a tab before the second row, eight instead of six.
TEST_F(FrequencyBlock, SixthSpikeEndsTheFifthInterval)
{
    p.intervalToMeasure = 5;
    p.episodeTimes = 'Y';
    p.stimuliOutput = 'Y';
    const float t[] = {0, 10, 20, 25, 45, 50};
    EXPECT_EQ(WriteBlock(&state, p, t, 6, 150),
              "100.00\t200.00\t200.00\t0.0\t10.0\t20.0\t25.0\t45.0\t50.0\t\n"
              "\t\t\t\t\t\t\t\t100.00\t100.00\t200.00\t50.00\t200.00\t");
    ASSERT_EQ(state.sets[1].count, 1);
    // A point pairs the level handed to the block, as x, with the frequency of its interval, as y.
    EXPECT_EQ(state.sets[1].x[0], 150.0f);
    EXPECT_EQ(state.sets[1].y[0], 200.0f);
    EXPECT_EQ(state.sets[0].y[0], 100.0f);
    EXPECT_EQ(state.sets[2].y[0], 200.0f);
}

TEST_F(FrequencyBlock, IntervalBeyondTheSpikesOrBelowOneLeavesTheCellEmpty)
{
    const float t[] = {0, 10, 20};
    // Three spikes make two intervals, so 3 lies past the end and 0 and -2 lie before the first.
    // The first and last frequency are still written, and their sets still get a point.
    for (int32_t interval : {3, 0, -2}) {
        SCOPED_TRACE(interval);
        // Points add up from block to block; without clearing, the counts below would include
        // earlier rounds.
        memset(&state, 0, sizeof state);
        p.intervalToMeasure = interval;
        EXPECT_EQ(WriteBlock(&state, p, t, 3, 1),
                  "100.00\t\t100.00\t0.0\t10.0\t20.0\t\n\t\t\t\t\t\t100.00\t100.00\t");
        EXPECT_EQ(state.sets[1].count, 0);
        EXPECT_EQ(state.sets[0].count, 1);
    }
}

TEST(FiSet, StopsAtFiPointsMax)
{
    FiPointSet set;
    set.count = 0;
    for (int i = 0; i < FI_POINTS_MAX; ++i)
        ASSERT_EQ(FiSetAdd(&set, i, i), 1);
    // The refused point is -1, a value not stored before, so the check on the last element would
    // show an overwrite.
    EXPECT_EQ(FiSetAdd(&set, -1, -1), 0);
    EXPECT_EQ(set.count, FI_POINTS_MAX);
    EXPECT_EQ(set.x[FI_POINTS_MAX - 1], FI_POINTS_MAX - 1.0f);
}

// A copy of the graph as it was when shown, since the graph is freed before FrequencyFitAndPlot
// returns. The progress pointer has to be set before the callback runs, which reads through it.
struct Shown {
    int calls = 0;
    int32_t autoCloseMs = 0;
    int32_t contentReady = 0, panelLayout = 0, panelCount = 0, windowHeight = 0;
    std::string title, curveNames, overlayNames, labels;
    // Starts at -1 so that a callback that did not run differs from a closed window, which gives
    // 0.
    int progressOpenWhenShown = -1;
    ProgressInfo *progress = nullptr;
};

int32_t RecordShown(void *context, PlotGraph *g, int32_t autoCloseMs)
{
    auto *s = static_cast<Shown *>(context);
    ++s->calls;
    s->autoCloseMs = autoCloseMs;
    s->contentReady = g->contentReady;
    s->panelLayout = g->panelLayout;
    s->panelCount = g->panelCount;
    s->windowHeight = g->windowHeight;
    s->title = g->title;
    // Each curve becomes panel:name:style:points, as in "1:first Intvl:M:2;", so one string
    // comparison covers number, order and content.
    for (int i = 0; i < g->curveCount; ++i) {
        s->curveNames += std::to_string(g->curves.panel[i]) + ":" + g->curves.name[i] + ":" +
                         g->curves.drawStyle[i] + ":" +
                         std::to_string(g->curves.pointCount[i]) + ";";
        s->labels += std::string(g->curves.xLabel[i]) + "/" + g->curves.yLabel[i] + ";";
    }
    for (int i = 0; i < g->overlayCount; ++i)
        s->overlayNames += std::to_string(g->overlays.panel[i]) + ":" + g->overlays.name[i] +
                           ":" + g->overlays.drawStyle[i] + ":" +
                           std::to_string(g->overlays.overlayY[i][0]) + ";";
    s->progressOpenWhenShown = s->progress->windowOpen;
    return 0;
}

TEST(FrequencyFitAndPlot, WritesTableSummaryAndShowsThreePanels)
{
    // The scripted UI goes in before the progress window opens, so that opening and closing it
    // both reach the log.
    PfSetUi(PfScriptedUi());
    PfScriptedReset();
    ProgressInfo progress;
    ProgressInfoSetDefaults(&progress);
    ShowProgressWindow(nullptr, &progress);

    FrequencyState state;
    memset(&state, 0, sizeof state);
    FiSetAdd(&state.sets[0], 100, 10);
    FiSetAdd(&state.sets[0], 200, 30);
    // A single point fixes no slope, so set 2 takes the flat fit although it holds data.
    FiSetAdd(&state.sets[1], 100, 20);
    // Set 3 stays empty: a flat fit over no points.

    PlotGraph graph;
    PlotStyle style;
    FiGraphPrepare(&graph, &style, "cell 7.abf", &progress);

    ScratchFolder folder;
    std::string name = folder.File("fit.prn");
    OutputFile k;
    ASSERT_EQ(OutputFileCreate(&k, name.c_str(), nullptr), 1);
    Shown shown;
    shown.progress = &progress;
    AnalysisEvents events = {};
    events.context = &shown;
    events.showGraph = RecordShown;
    FileEvents told;
    FileEventsInit(&told, &events, "cell 7.abf");
    FrequencyFitAndPlot(&state, &k, "/data/cell 7", &graph, &progress, &told);
    ASSERT_EQ(OutputFileClose(&k), 1);
    std::string table = ReadFile(name);

    // In row 2 the slope is 1e15 as the nearest float, fit Y is that slope times the last stimulus
    // of 100, and the X intercept is a negated zero over the slope, hence "-0.00".
    EXPECT_EQ(table, "Interval Number\tSlope\tY Intercept\tX intercept\tR sq\tn\tLast Stim\t"
                     "fit Y (last stim)\r\n"
                     "1\t0.20\t-10.00\t50.00\t1.00\t2\t200.00\t30.00\r\n"
                     "2\t999999986991104.00\t0.00\t-0.00\t1.00\t1\t100.00\t"
                     "99999998430674944.00\r\n"
                     "3\t999999986991104.00\t0.00\t-0.00\t1.00\t0\t0.00\t0.00\r\n");
    EXPECT_STREQ(progress.resultText, "File: /data/cell 7\n\nIntrvl\tF/I slp\tX int\tR sq\n"
                                       "1\t0.20\t50.00\t1.00\n"
                                       "2\t999999986991104.00\t-0.00\t1.00\n"
                                       "3\t999999986991104.00\t-0.00\t1.00\n");

    EXPECT_EQ(shown.calls, 1);
    EXPECT_EQ(shown.autoCloseMs, 5000);
    EXPECT_EQ(shown.contentReady, 1);
    EXPECT_EQ(shown.panelLayout, 1);
    EXPECT_EQ(shown.panelCount, 3);
    EXPECT_EQ(shown.windowHeight, 700);
    EXPECT_EQ(shown.title, "cell 7.abf");
    EXPECT_EQ(shown.curveNames, "1:first Intvl:M:2;2:middle Intvl:M:1;3:last Intvl:M:0;");
    // A set without a slope says so and draws no line; the table and the
    // summary keep the slope they always wrote.
    EXPECT_EQ(shown.overlayNames, "1:f/I slope 0.20:L:10.000000;2:f/I slope n/a::20.000000;"
                                  "3:f/I slope n/a::0.000000;");
    EXPECT_EQ(shown.labels, "Stimulus current/Frequency (Hz);Stimulus current/Frequency (Hz);"
                            "Stimulus current/Frequency (Hz);");
    // The progress window is gone before the graph shows.
    EXPECT_EQ(shown.progressOpenWhenShown, 0);
    EXPECT_NE(std::string(PfScriptedLog()).find("progress-close"), std::string::npos);
    // The graph has been freed.
    EXPECT_EQ(graph.title, nullptr);
    EXPECT_EQ(graph.curveCount, 0);
    PfSetUi(nullptr);
}

} // namespace
