// The review picture's primitives on the recording canvas: the levels drawn
// where the trace has those values, one dot per counted spike, one cross per
// rejected candidate in the colour of its reason, the totals by reason.
#include "plot/review.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One sweep of 100 samples at 0.1 ms: rest at -60, a flat step at exactly
// the threshold (-25) from 2 to 3 ms, a spike to +20 at 5 ms.
struct Sweep {
    std::vector<int16_t> raw = std::vector<int16_t>(100, -60);
    std::vector<double> times = std::vector<double>(100);
    Sweep()
    {
        for (int i = 0; i < 100; ++i)
            times[i] = i * 0.1;
        for (int i = 20; i < 30; ++i)
            raw[i] = -25;
        raw[50] = 20;
    }
};

struct Built {
    ReviewPicture picture;
    std::string log;
    ~Built() { ReviewFree(&picture); }
};

// A one-channel picture of three sweeps (or fewer), each with one counted
// spike at 5 ms; sweep 2 also has a candidate too long and sweep 3 one
// outside the window.
void Build(Built *b, char method, int columns, int sweeps = 3, float threshold = -25.0f, float hysteresis = -28.0f,
           const std::vector<ReviewEpoch> &epochs = {})
{
    ReviewBegin(&b->picture, "cell.abf", "Threshold method", 0, 10.0, columns, 200);
    if (!epochs.empty())
        ReviewSetEpochs(&b->picture, epochs.data(), (int)epochs.size());
    int k = ReviewAddChannel(&b->picture, 0, "Vm", "mV", 1.0f, 0.0f, method, threshold, hysteresis, 2.5);
    Sweep s;
    float latency = 4.0f, amplitude = 20.0f;
    ReviewCandidate candidates[] = {{7.0f, -10.0f, 2.5f, REVIEW_TOO_LONG},
                                    {0.5f, -20.0f, 0.3f, REVIEW_OUTSIDE_WINDOW}};
    for (int sweep = 1; sweep <= sweeps; ++sweep) {
        ReviewSweepInput in = {sweep, 0.0, (float)(sweep * 10), s.raw.data(), 100, s.times.data(),
                               1.0f, 9.9f, &latency, &amplitude, 1, 1.0,
                               sweep == 1 ? nullptr : &candidates[sweep - 2], sweep == 1 ? 0 : 1, nullptr};
        ASSERT_TRUE(ReviewAddSweep(&b->picture, k, &in));
    }
    int w, h;
    ReviewPictureSize(&b->picture, &w, &h);
    PfCanvas canvas = PfCanvasCreateRecording(w, h);
    ReviewDraw(&b->picture, canvas);
    b->log = PfRecordingLog(canvas);
    PfCanvasRelease(canvas);
}

std::vector<std::string> LinesStarting(const std::string &log, const std::string &prefix)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// The y of the text that reads exactly text.
int TextY(const std::string &log, const std::string &text)
{
    for (const std::string &line : LinesStarting(log, "text "))
        if (line.size() > text.size() + 2 && line.compare(line.size() - text.size() - 2, text.size() + 2, "|" + text + "|") == 0) {
            int x, y;
            sscanf(line.c_str(), "text %d %d", &x, &y);
            return y;
        }
    return -1;
}

int CountLines(const std::string &log, const std::string &prefix) { return (int)LinesStarting(log, prefix).size(); }

// Where the text that reads exactly text lies, from its anchor and the
// alignment in effect (the picture's text is 14 pixels high).
struct Box {
    int left, top, right, bottom;
};
Box TextBox(const std::string &log, const std::string &text)
{
    int align = 0, height = 14, width = 7 * (int)text.size();
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        int x, y;
        if (sscanf(line.c_str(), "align %d", &align) == 1)
            continue;
        std::string tail = "|" + text + "|";
        if (line.size() < tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0 ||
            sscanf(line.c_str(), "text %d %d", &x, &y) != 2)
            continue;
        int left = (align & 6) == 2 ? x - width : (align & 6) == 6 ? x - width / 2 : x;
        int top = (align & 24) == 8 ? y - height : y;
        return Box{left, top, left + width, top + height};
    }
    return Box{-1, -1, -1, -1};
}

// The trace panel's frame: the topmost rectangle as wide as the columns.
Box Panel(const std::string &log, int columns)
{
    Box panel = {-1, -1, -1, -1};
    for (const std::string &line : LinesStarting(log, "rectangle ")) {
        Box b;
        if (sscanf(line.c_str(), "rectangle %d %d %d %d", &b.left, &b.top, &b.right, &b.bottom) == 4 &&
            b.right - b.left == columns + 1 && (panel.top < 0 || b.top < panel.top))
            panel = b;
    }
    return panel;
}

bool Overlap(const Box &a, const Box &b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// What drawing the picture on the recording canvas logs.
std::string Drawn(const ReviewPicture *picture)
{
    int w, h;
    ReviewPictureSize(picture, &w, &h);
    PfCanvas canvas = PfCanvasCreateRecording(w, h);
    ReviewDraw(picture, canvas);
    std::string log = PfRecordingLog(canvas);
    PfCanvasRelease(canvas);
    return log;
}

// The counting window's shades in the trace panel (of columns columns): the
// first and the last column of each.
std::vector<std::pair<int, int>> Shades(const std::string &log, int columns)
{
    Box panel = Panel(log, columns);
    std::vector<std::pair<int, int>> shades;
    for (const std::string &line : LinesStarting(log, "rectangle ")) {
        Box b;
        sscanf(line.c_str(), "rectangle %d %d %d %d", &b.left, &b.top, &b.right, &b.bottom);
        if (b.top == panel.top + 1 && b.bottom == panel.bottom - 1)
            shades.push_back({b.left - panel.left, b.right - 1 - panel.left});
    }
    return shades;
}

} // namespace

TEST(ReviewPicture, TheLevelsAreDrawnWhereTheTraceHasTheirValue)
{
    Built b;
    Build(&b, 'T', 100);
    // The trace's flat step at -25 is drawn at the threshold line's height:
    // the label stands 2 units above the line.
    int labelY = TextY(b.log, "threshold -25 mV");
    ASSERT_GT(labelY, 0);
    int lineY = labelY + 2;
    int left = 190, right = 290;
    char threshold[64];
    snprintf(threshold, sizeof threshold, "line %d %d %d %d", left, lineY, right, lineY);
    EXPECT_NE(b.log.find(threshold), std::string::npos) << threshold;
    // Column 25 (2.5 ms) holds only samples at -25, as its predecessor: its
    // run is the line's one row.
    char step[64];
    snprintf(step, sizeof step, " %d,%d,%d ", left + 25, lineY, lineY + 1);
    std::vector<std::string> traces = LinesStarting(b.log, "runs ");
    ASSERT_EQ(traces.size(), 3u) << "one line through each sweep";
    EXPECT_NE(traces[0].find(step), std::string::npos) << step;
    int hysteresisY = TextY(b.log, "hysteresis -28 mV");
    EXPECT_GT(hysteresisY - 2, lineY) << "the lower level is drawn lower";
}

TEST(ReviewPicture, EveryCountedSpikeIsADotAndEveryRejectedOneACrossWithItsReason)
{
    Built b;
    Build(&b, 'T', 100);
    // Three spike dots and the legend's.
    EXPECT_EQ(CountLines(b.log, "ellipse "), 3 + 1);
    EXPECT_EQ(TextY(b.log, "counted 3") > 0, true);
    EXPECT_GT(TextY(b.log, "1 too long"), 0);
    EXPECT_GT(TextY(b.log, "1 outside the window"), 0);
    EXPECT_EQ(TextY(b.log, "1 open at the end"), -1);
    EXPECT_GT(TextY(b.log, "3 spikes counted, 2 candidates not counted: 1 too long, 1 outside the window"), 0);
    // One row per sweep: number, stimulus level, count.
    for (const char *row : {"1  10  1", "2  20  1", "3  30  1"})
        EXPECT_GT(TextY(b.log, row), 0) << row;
    EXPECT_EQ(ReviewCounted(&b.picture), 3);
    EXPECT_EQ(ReviewRejected(&b.picture, REVIEW_TOO_LONG), 1);
}

// The spikes' peaks are the trace's top: their dots stay below the epochs'
// letters, which stand at the panel's top edge.
TEST(ReviewPicture, NoMarkIsDrawnOverAnEpochsLetter)
{
    Built b;
    Build(&b, 'T', 100, 3, -25.0f, -28.0f, {{0.0f, 4.0f, 'A'}, {4.0f, 6.0f, 'B'}, {6.0f, 10.0f, 'C'}});
    std::vector<std::string> dots = LinesStarting(b.log, "ellipse ");
    ASSERT_EQ(dots.size(), 3u + 1);
    dots.pop_back();   // the legend's
    for (const char *letter : {"A", "B", "C"}) {
        Box box = TextBox(b.log, letter);
        ASSERT_GT(box.bottom, 0) << letter;
        for (const std::string &dot : dots) {
            Box d;
            sscanf(dot.c_str(), "ellipse %d %d %d %d", &d.left, &d.top, &d.right, &d.bottom);
            EXPECT_FALSE(Overlap(d, box)) << letter << " " << dot;
        }
    }
}

TEST(ReviewPicture, TheHeadingCountsInTheSingularForOne)
{
    struct {
        int sweeps;
        const char *heading;
    } cases[] = {
        {1, "1 spike counted, 0 candidates not counted"},
        {2, "2 spikes counted, 1 candidate not counted: 1 too long"},
        {3, "3 spikes counted, 2 candidates not counted: 1 too long, 1 outside the window"},
    };
    for (const auto &c : cases) {
        Built b;
        Build(&b, 'T', 100, c.sweeps);
        EXPECT_GT(TextY(b.log, c.heading), 0) << c.heading;
    }
}

TEST(ReviewPicture, TheLevelsLabelsStayInsideThePanelAndApart)
{
    // The trace rests at -60 and peaks at 20: levels at the panel's lowest
    // or highest value, alone or close to the other level, or in the middle.
    struct {
        float threshold, hysteresis;
    } cases[] = {{-25, -70}, {-68, -70}, {30, -28}, {30, 28}, {-25, -28}};
    for (const auto &c : cases) {
        Built b;
        Build(&b, 'T', 300, 1, c.threshold, c.hysteresis);
        char thresholdText[40], hysteresisText[40];
        snprintf(thresholdText, sizeof thresholdText, "threshold %g mV", c.threshold);
        snprintf(hysteresisText, sizeof hysteresisText, "hysteresis %g mV", c.hysteresis);
        Box panel = Panel(b.log, 300), threshold = TextBox(b.log, thresholdText),
            hysteresis = TextBox(b.log, hysteresisText);
        ASSERT_GT(panel.top, 0);
        ASSERT_GT(hysteresis.top, 0) << hysteresisText;
        ASSERT_GT(threshold.top, 0) << thresholdText;
        for (const Box &label : {threshold, hysteresis}) {
            EXPECT_GT(label.top, panel.top) << thresholdText << " / " << hysteresisText << " over the top edge";
            EXPECT_LT(label.bottom, panel.bottom - 1) << thresholdText << " / " << hysteresisText
                                                      << " over the bottom edge";
        }
        EXPECT_FALSE(Overlap(threshold, hysteresis)) << thresholdText << " / " << hysteresisText;
    }
}

TEST(ReviewPicture, TheSlopeMethodShowsItsCriterionAndNoLevels)
{
    Built b;
    Build(&b, 'R', 100);
    EXPECT_EQ(TextY(b.log, "threshold -25 mV"), -1);
    EXPECT_GT(TextY(b.log, "slope criterion 2.5 mV/ms (RMS noise x factor)"), 0);
}

TEST(ReviewPicture, ATraceIsReducedToAMinimumAndAMaximumPerColumn)
{
    // Ten columns over 100 samples: the spike's column spans -60..20, and
    // each column is one vertical stroke, whatever the sweep's length.
    Built b;
    Build(&b, 'T', 10);
    ReviewChannel *c = &b.picture.channels[0];
    ASSERT_EQ(c->traceCount, 3);
    const int16_t *trace = c->traces;
    EXPECT_EQ(trace[2 * 5], -60);
    EXPECT_EQ(trace[2 * 5 + 1], 20);
    EXPECT_EQ(trace[2 * 2], -25);
    EXPECT_EQ(trace[2 * 2 + 1], -25);
    EXPECT_EQ(trace[2 * 9], -60);
    EXPECT_EQ(trace[2 * 9 + 1], -60);
}

// Long columns are folded many samples at a time: an extreme counts
// wherever it lies in its column, first, last or in the tail past the
// vectors' multiple.
TEST(ReviewPicture, ALongColumnsExtremesCountWhereverTheyLie)
{
    struct Case {
        int count, at;
    } cases[] = {{1000, 0}, {1000, 499}, {1000, 500}, {1000, 999}, {777, 776}, {777, 390}, {513, 300}};
    for (const Case &c : cases) {
        std::vector<int16_t> raw((size_t)c.count, 7);
        std::vector<double> times((size_t)c.count);
        for (int i = 0; i < c.count; ++i)
            times[i] = i * 0.1;
        raw[(size_t)c.at] = -3000;
        raw[(size_t)(c.count - 1 - c.at)] = 3000;
        ReviewColumns axis = ReviewColumnsOf(0, c.count * 0.1, 2);
        axis.columns = 2;
        ReviewSweepInput in = {};
        in.raw = raw.data();
        in.count = c.count;
        in.times = times.data();
        int16_t minmax[4];
        int32_t first = 0, last = 0;
        ReviewReduceSamples(&axis, &in, minmax, &first, &last);
        ASSERT_EQ(first, 0);
        ASSERT_EQ(last, 1);
        int low = c.at * 2 < c.count ? 0 : 1, high = (c.count - 1 - c.at) * 2 < c.count ? 0 : 1;
        for (int col = 0; col < 2; ++col) {
            EXPECT_EQ(minmax[2 * col], col == low ? -3000 : 7) << c.count << " " << c.at << " column " << col;
            EXPECT_EQ(minmax[2 * col + 1], col == high ? 3000 : 7) << c.count << " " << c.at << " column " << col;
        }
    }
}

TEST(ReviewPicture, TheTraceIsDrawnOnThePixelGridOverEachColumnsWholeRange)
{
    // Ten columns: one vertical run in each, joined to the one before; the
    // spike's column (5) runs from -60 to 20.
    Built b;
    Build(&b, 'T', 10);
    std::vector<std::string> traces = LinesStarting(b.log, "runs ");
    ASSERT_EQ(traces.size(), 3u);
    std::istringstream words(traces[0].substr(traces[0].find(' ') + 1));
    std::vector<PfRun> runs;
    for (std::string word; words >> word;) {
        PfRun r;
        if (sscanf(word.c_str(), "%d,%d,%d", &r.x, &r.top, &r.bottom) == 3)
            runs.push_back(r);
    }
    ASSERT_EQ(runs.size(), 10u);
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].x, 190 + (int)i);
        EXPECT_LT(runs[i].top, runs[i].bottom);
        if (i > 0) {
            EXPECT_LT(std::max(runs[i].top, runs[i - 1].top), std::min(runs[i].bottom, runs[i - 1].bottom))
                << "run " << i << " shares a row with the one before";
        }
    }
    int thresholdY = TextY(b.log, "threshold -25 mV") + 2, hysteresisY = TextY(b.log, "hysteresis -28 mV") - 2;
    // -60 and 20 lie outside the two levels, one on each side.
    EXPECT_GT(runs[5].bottom - 1, hysteresisY);
    EXPECT_LT(runs[5].top, thresholdY);
}

TEST(ReviewPicture, OnlyTheTracesAreDrawnWithoutSmoothedEdges)
{
    // The traces stand on the pixel grid; the levels, marks and texts keep
    // their smoothing, which the canvas has from its start.
    Built b;
    Build(&b, 'T', 100);
    size_t off = b.log.find("smooth 0\n"), on = b.log.find("smooth 1\n");
    ASSERT_NE(off, std::string::npos);
    ASSERT_NE(on, std::string::npos);
    EXPECT_EQ(b.log.find("smooth ", on + 1), std::string::npos) << "set once for all traces";
    std::string crisp = b.log.substr(off, on - off), rest = b.log.substr(0, off) + b.log.substr(on);
    EXPECT_EQ(CountLines(crisp, "runs "), 3);
    EXPECT_EQ(CountLines(rest, "runs "), 0);
    for (const char *other : {"line ", "text ", "ellipse ", "rectangle ", "polygon ", "polyline "})
        EXPECT_EQ(CountLines(crisp, other), 0) << other;
}

TEST(ReviewPicture, AGapFreeRecordingIsOneTraceWithItsFramesEndToEnd)
{
    ReviewPicture picture;
    ReviewBegin(&picture, "long.abf", "", 1, 40.0, 40, 100);
    int k = ReviewAddChannel(&picture, 0, "Vm", "mV", 1.0f, 0.0f, 'T', 0.0f, -5.0f, 0);
    Sweep s;
    float latency = 4.0f, amplitude = 20.0f;
    for (int frame = 0; frame < 4; ++frame) {
        ReviewSweepInput in = {frame + 1, frame * 10.0, 0.0f, s.raw.data(), 100, s.times.data(), 0, 10,
                               &latency, &amplitude, 1, 1.0, nullptr, 0, nullptr};
        ASSERT_TRUE(ReviewAddSweep(&picture, k, &in));
    }
    ReviewChannel *c = &picture.channels[0];
    EXPECT_EQ(c->traceCount, 1);
    // Each frame's spike lands in its own column: 5 ms, 15 ms, 25 ms, 35 ms.
    for (int frame = 0; frame < 4; ++frame) {
        EXPECT_EQ(c->traces[2 * (frame * 10 + 5) + 1], 20) << frame;
        EXPECT_FLOAT_EQ(c->marks[frame].timeMs, frame * 10.0f + 5.0f);
    }
    ReviewFree(&picture);
}

TEST(ReviewPicture, AGapFreeRecordingShadesEachFramesWindowFromTheOnset)
{
    // Four frames of 10 ms over 40 columns, one column per ms; each frame's
    // window runs from the onset to its last sample (9.9 ms). Windows that
    // meet are one shade.
    struct {
        float onsetMs;
        std::vector<std::pair<int, int>> shades;   // first and last column
    } cases[] = {
        {2.0f, {{2, 10}, {12, 20}, {22, 30}, {32, 40}}},
        {0.0f, {{0, 40}}},
        {12.0f, {}},   // after every frame's end: nothing is counted
    };
    for (const auto &c : cases) {
        ReviewPicture picture;
        ReviewBegin(&picture, "long.abf", "", 1, 40.0, 40, 100);
        int k = ReviewAddChannel(&picture, 0, "Vm", "mV", 1.0f, 0.0f, 'T', 0.0f, -5.0f, 0);
        Sweep s;
        for (int frame = 0; frame < 4; ++frame) {
            ReviewSweepInput in = {frame + 1, frame * 10.0, 0.0f, s.raw.data(), 100, s.times.data(), c.onsetMs,
                                   9.9f, nullptr, nullptr, 0, c.onsetMs, nullptr, 0, nullptr};
            ASSERT_TRUE(ReviewAddSweep(&picture, k, &in));
        }
        std::string log = Drawn(&picture);
        ReviewFree(&picture);
        ASSERT_GT(Panel(log, 40).top, 0);
        EXPECT_EQ(Shades(log, 40), c.shades) << "onset " << c.onsetMs;
    }
}

// Sweeps of 10 ms over 40 columns: the counting window is shaded where it
// lies on the time axis, and not at all when the onset is past the sweeps'
// end (nothing is counted), rather than beyond the panel's edge.
TEST(ReviewPicture, ASweepsWindowIsShadedOnlyOnTheTimeAxis)
{
    struct {
        float firstMs, lastMs;
        std::vector<std::pair<int, int>> shades;   // first and last column
    } cases[] = {
        {2.0f, 9.9f, {{8, 40}}},
        {0.0f, NAN, {{0, 40}}},
        {100.0f, 9.9f, {}},
        {100.0f, NAN, {}},
    };
    for (const auto &c : cases) {
        ReviewPicture picture;
        ReviewBegin(&picture, "short.abf", "", 0, 10.0, 40, 100);
        int k = ReviewAddChannel(&picture, 0, "Vm", "mV", 1.0f, 0.0f, 'T', 0.0f, -5.0f, 0);
        Sweep s;
        ReviewSweepInput in = {1, 0, 0.0f, s.raw.data(), 100, s.times.data(), c.firstMs, c.lastMs, nullptr, nullptr,
                               0, c.firstMs, nullptr, 0, nullptr};
        ASSERT_TRUE(ReviewAddSweep(&picture, k, &in));
        std::string log = Drawn(&picture);
        ReviewFree(&picture);
        ASSERT_GT(Panel(log, 40).top, 0);
        EXPECT_EQ(Shades(log, 40), c.shades) << "window " << c.firstMs << " to " << c.lastMs;
    }
}

TEST(ReviewPicture, ManySweepsKeepTracesSpreadOverTheWholeRecording)
{
    ReviewPicture picture;
    ReviewBegin(&picture, "many.abf", "", 0, 10.0, 20, 100);
    int k = ReviewAddChannel(&picture, 0, "Vm", "mV", 1.0f, 0.0f, 'T', 0.0f, -5.0f, 0);
    Sweep s;
    for (int sweep = 1; sweep <= 300; ++sweep) {
        s.raw[0] = (int16_t)sweep;   // each sweep's first column tells which sweep it is
        ReviewSweepInput in = {sweep, 0, 0, s.raw.data(), 100, s.times.data(), 0, 10, nullptr, nullptr, 0, 0,
                               nullptr, 0, nullptr};
        ASSERT_TRUE(ReviewAddSweep(&picture, k, &in));
    }
    ReviewChannel *c = &picture.channels[0];
    EXPECT_LE(c->traceCount, REVIEW_MAX_TRACES);
    EXPECT_EQ(c->traceStride, 4);
    EXPECT_EQ(c->rowCount, 300);
    int kept = 0, lastKept = -1;
    for (int r = 0; r < c->rowCount; ++r) {
        if (c->rows[r].trace < 0)
            continue;
        ++kept;
        lastKept = r;
        EXPECT_EQ(c->traces[(size_t)c->rows[r].trace * 40 + 1], r + 1) << "row " << r << " keeps its own trace";
    }
    EXPECT_EQ(kept, c->traceCount);
    EXPECT_EQ(lastKept, 296);
    ReviewFree(&picture);
}

// Past the marks a channel keeps, those kept are of sweeps spread over the
// recording, and every other one is counted as not drawn.
TEST(ReviewPicture, ManyMarksKeepThoseOfSpreadSweepsAndCountTheRest)
{
    ReviewPicture picture;
    ReviewBegin(&picture, "marks.abf", "", 0, 10.0, 20, 100);
    int k = ReviewAddChannel(&picture, 0, "Vm", "mV", 1.0f, 0.0f, 'T', 0.0f, -5.0f, 0);
    Sweep s;
    const float latencies[3] = {1, 2, 3}, amplitudes[3] = {10, 10, 10};
    const ReviewCandidate rejected[2] = {{4, 5, 2, REVIEW_TOO_LONG}, {6, 5, 0.1f, REVIEW_OUTSIDE_WINDOW}};
    const int sweeps = 5000;   // 25000 marks
    for (int sweep = 1; sweep <= sweeps; ++sweep) {
        ReviewSweepInput in = {sweep, 0, 0, s.raw.data(), 100, s.times.data(), 0, 10, latencies, amplitudes, 3, 0,
                               rejected, 2, nullptr};
        ASSERT_TRUE(ReviewAddSweep(&picture, k, &in));
    }
    const ReviewChannel *c = &picture.channels[0];
    EXPECT_LE(c->markCount, REVIEW_MAX_MARKS);
    EXPECT_EQ(c->markCount + c->marksLeftOut, 5 * sweeps);
    EXPECT_EQ(c->counted, 3 * sweeps);
    EXPECT_EQ(c->rejected[REVIEW_TOO_LONG], sweeps);
    EXPECT_EQ(c->rejected[REVIEW_OUTSIDE_WINDOW], sweeps);
    int lastRow = 0;
    for (int m = 0; m < c->markCount; ++m) {
        EXPECT_EQ(c->marks[m].row % c->markStride, 0) << "mark " << m;
        lastRow = std::max(lastRow, c->marks[m].row);
    }
    EXPECT_GE(lastRow, sweeps - c->markStride) << "the last sweeps keep theirs too";
    ReviewFree(&picture);
}

namespace {

// The texts beside a channel's rows, top to bottom: those at the left edge
// below the rows' heading.
std::vector<std::string> RowTexts(const std::string &log)
{
    int heading = std::max(TextY(log, "sweep  level  count"), TextY(log, "sweeps  level  count"));
    std::vector<std::pair<int, std::string>> found;
    for (const std::string &line : LinesStarting(log, "text ")) {
        int x, y;
        size_t close = line.rfind('|'), open = line.rfind('|', close - 1);
        if (sscanf(line.c_str(), "text %d %d", &x, &y) == 2 && x == 8 && y > heading && open != std::string::npos)
            found.push_back({y, line.substr(open + 1, close - open - 1)});
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> texts;
    for (const auto &f : found)
        texts.push_back(f.second);
    return texts;
}

} // namespace

// Each row text names the sweeps it speaks for and counts all of them: with
// rows too thin for a text each, the texts' ranges follow one another and
// their counts add up to the channel's; a sweep that could not be read says
// so in place of a count.
TEST(ReviewPicture, RowTextsCountEverySweepOnceAndSayWhichWereNotRead)
{
    struct Case {
        int sweeps;
        int unreadFrom;                  // sweeps from here on were not read (0: none)
        std::vector<std::string> first;  // the first texts, top to bottom
        const char *last;
        const char *heading;
    } cases[] = {
        {3, 3, {"1  0  1", "2  0  1", "3  0  not read"}, "3  0  not read", "sweep  level  count"},
        {150, 0, {"1-3  0  3", "4-6  0  3"}, "148-150  0  3", "sweeps  level  count"},
        {300, 0, {"1-5  0  5", "6-9  0  4"}, "298-300  0  3", "sweeps  level  count"},
        {300, 298, {"1-5  0  5"}, "298-300  0  not read", "sweeps  level  count"},
    };
    for (const Case &c : cases) {
        ReviewPicture picture;
        ReviewBegin(&picture, "many.abf", "", 0, 10.0, 20, 100);
        int k = ReviewAddChannel(&picture, 0, "Vm", "mV", 1.0f, 0.0f, 'T', 0.0f, -5.0f, 0);
        Sweep s;
        float latency = 4.0f, amplitude = 20.0f;
        for (int sweep = 1; sweep <= c.sweeps; ++sweep) {
            int unread = c.unreadFrom && sweep >= c.unreadFrom;
            ReviewSweepInput in = {sweep, 0, 0, unread ? nullptr : s.raw.data(), unread ? 0 : 100, s.times.data(),
                                   0, 10, &latency, &amplitude, unread ? 0 : 1, 0, nullptr, 0, nullptr};
            in.unread = unread;
            ASSERT_TRUE(ReviewAddSweep(&picture, k, &in));
        }
        std::string log = Drawn(&picture);
        std::vector<std::string> texts = RowTexts(log);
        ASSERT_GE(texts.size(), c.first.size()) << c.sweeps;
        for (size_t i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(texts[i], c.first[i]) << c.sweeps;
        EXPECT_EQ(texts.back(), c.last) << c.sweeps;
        EXPECT_GT(TextY(log, c.heading), 0) << c.sweeps;
        // The ranges follow one another from the first sweep to the last, and
        // the counts add up to what was counted.
        int next = 1;
        long long counted = 0;
        for (const std::string &t : texts) {
            // "FIRST[-LAST]  LEVEL  COUNT" or "... not read"
            int from = 0, to = 0;
            if (sscanf(t.c_str(), "%d-%d", &from, &to) != 2)
                to = from;
            std::string count = t.substr(t.rfind("  ") + 2);
            EXPECT_EQ(from, next) << t;
            next = to + 1;
            counted += t.find("not read") == std::string::npos ? atoi(count.c_str()) : 0;
        }
        EXPECT_EQ(next, c.sweeps + 1);
        EXPECT_EQ(counted, ReviewCounted(&picture)) << c.sweeps;
        ReviewFree(&picture);
    }
}

TEST(ReviewPicture, ALongRecordingSaysWhichSweepsKeepTheirTraces)
{
    struct {
        int sweeps;
        const char *said;
    } cases[] = {{128, nullptr}, {129, "traces of every 2nd sweep"}, {300, "traces of every 4th sweep"}};
    for (const auto &c : cases) {
        ReviewPicture picture;
        ReviewBegin(&picture, "many.abf", "", 0, 10.0, 20, 100);
        int k = ReviewAddChannel(&picture, 0, "Vm", "mV", 1.0f, 0.0f, 'T', 0.0f, -5.0f, 0);
        Sweep s;
        for (int sweep = 1; sweep <= c.sweeps; ++sweep) {
            ReviewSweepInput in = {sweep, 0, 0, s.raw.data(), 100, s.times.data(), 0, 10, nullptr, nullptr, 0, 0,
                                   nullptr, 0, nullptr};
            ASSERT_TRUE(ReviewAddSweep(&picture, k, &in));
        }
        std::string log = Drawn(&picture);
        if (c.said)
            EXPECT_GT(TextY(log, c.said), 0) << c.sweeps;
        else
            EXPECT_EQ(log.find("traces of every"), std::string::npos) << c.sweeps;
        ReviewFree(&picture);
    }
}
