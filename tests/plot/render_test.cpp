// Rendering on a recording canvas: which shapes, lines and texts a graph
// turns into, counted from the canvas's log.
#include "plot/plot.h"
#include "plot_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits the log into lines and keeps those that begin with prefix. Searching backwards from
// position 0 can match only at the start, so a text containing the word is not counted.
std::vector<std::string> LinesStartingWith(const std::string &log, const std::string &prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

// The device position of a drawn text: "text X Y |...|".
bool TextAt(const std::string &log, const std::string &text, int *x, int *y)
{
    // Compares the end of the line with the text in its bars, so "a" looks for "|a|" and does not
    // match "|Stimulus|". The length test comes first because the unsigned subtraction would wrap
    // on a shorter line. The first match wins.
    for (const std::string &line : LinesStartingWith(log, "text "))
        if (line.size() > text.size() + 2 && line.compare(line.size() - text.size() - 2, text.size() + 2, "|" + text + "|") == 0)
            return sscanf(line.c_str(), "text %d %d", x, y) == 2;
    return false;
}

// A graph that is ready to render onto a recording canvas the size of the window. Tests that need
// a clean log in between replace the canvas themselves, releasing the style's tools first and then
// the old canvas; TearDown releases whichever one the style holds last.
class PlotRendering : public testing::Test {
protected:
    void SetUp() override
    {
        SetWindowStyle(&style_, PfCanvasCreateRecording(TEST_SURFACE_WIDTH, TEST_SURFACE_HEIGHT));
        memset(&graph_, 0, sizeof graph_);
        // Set before Init, which keeps the field, and after the zeroing, which would wipe it.
        graph_.windowHeight = 700;
        PlotGraphInit(&graph_, "cell.abf", 3, nullptr, nullptr, &style_);
        graph_.contentReady = 1;
        graph_.panelLayout = 1;
    }
    void TearDown() override
    {
        PlotGraphFree(&graph_);
        PlotReleaseDrawing(&style_);
        PfCanvasRelease(style_.dc);
    }
    // The analysis graph: per panel, five points with markers and a fitted line.
    void AddAnalysisPanels()
    {
        for (int p = 1; p <= 3; ++p) {
            PlotAddCurve(&graph_, p, 5, x_, "Stimulus current", y_, "Frequency (Hz)", "first Intvl", "M",
                         "N", "N", 0, 0, 0, 0, 1, 1);
            PlotAddOverlay(&graph_, p, fit_, "f/I slope 0.08", "L");
        }
    }
    std::string Log() const { return PfRecordingLog(style_.dc); }

    // The graph stores pointers to these arrays, so they are members and outlive it.
    float x_[5] = {100, 200, 300, 400, 500};
    float y_[5] = {5, 13, 24, 30, 41};
    float fit_[5] = {6, 14, 22, 30, 38};
    PlotStyle style_;
    PlotGraph graph_;
};

TEST_F(PlotRendering, AnalysisGraphShowsHollowCirclesFittedLinesAndLegends)
{
    AddAnalysisPanels();
    PlotRender(&graph_);
    std::string log = Log();
    std::vector<std::string> circles = LinesStartingWith(log, "ellipse ");
    ASSERT_EQ(circles.size(), 3u * (5 + 1)) << "five markers and a legend marker per panel";
    int l, t, r, b;
    ASSERT_EQ(sscanf(circles[0].c_str(), "ellipse %d %d %d %d", &l, &t, &r, &b), 4);
    // Both edges are rounded separately, so a width of 6.8 comes out as 6 or 7 pixels depending on
    // where the centre falls. The first marker happens to give 7.
    EXPECT_EQ(r - l, 7) << "radius about 3.4: " << circles[0];
    EXPECT_NE(log.find("select brush"), std::string::npos);
    // Legend texts: the curve's name in column 0, the overlay's in column 1,
    // both below the X axis title.
    int nameX, nameY, fitX, fitY, titleX, titleY;
    ASSERT_TRUE(TextAt(log, "first Intvl", &nameX, &nameY)) << log;
    ASSERT_TRUE(TextAt(log, "f/I slope 0.08", &fitX, &fitY));
    ASSERT_TRUE(TextAt(log, "Stimulus current", &titleX, &titleY));
    // An equal y puts both entries in one legend row; the larger x puts the overlay to the right.
    EXPECT_EQ(nameY, fitY);
    EXPECT_GT(fitX, nameX);
    EXPECT_GT(nameY, titleY);
    // The blue of entry 1 and the green of entry 2 are selected as text colours.
    EXPECT_NE(log.find("textcolor ff0000"), std::string::npos) << "blue (0x00BBGGRR)";
    EXPECT_NE(log.find("textcolor 00ff00"), std::string::npos) << "green";
}

TEST_F(PlotRendering, LegendStartsASecondRowAfterThreeEntries)
{
    char names[4][8] = {"a", "b", "c", "d"};
    for (auto &name : names)
        PlotAddCurve(&graph_, 1, 5, x_, "x", y_, "y", name, "L", "", "", 0, 0, 0, 0, 1, 1);
    // With a single panel the four entries share one legend. Three fit in a row, so "d" opens the
    // second.
    graph_.panelCount = 1;
    PlotRender(&graph_);
    int ax, ay, bx, by, dx, dy;
    ASSERT_TRUE(TextAt(Log(), "a", &ax, &ay));
    ASSERT_TRUE(TextAt(Log(), "b", &bx, &by));
    ASSERT_TRUE(TextAt(Log(), "d", &dx, &dy));
    EXPECT_EQ(by, ay);
    EXPECT_EQ(dx, ax) << "column 0";
    // A row is 0.04 of the surface height, 26.48 pixels here; the tolerance of 1 allows for
    // whole-pixel positions.
    EXPECT_NEAR(dy - ay, 0.04 * 662, 1) << "one row lower";
}

TEST_F(PlotRendering, CurvesOfFewPointsAndNamesWithLineBreaks)
{
    // The entries column is the legend position passed on, and 0 means no legend entry. In the
    // third row there are no points, so the one line and the one ellipse both come from the legend
    // sample.
    const struct {
        const char *what;
        int count;
        const char *style;
        int entries;
        size_t lines, ellipses;
    } CASES[] = {
        {"one point with L draws no line", 1, "L", 0, 0, 0},
        {"one point with LM draws one marker", 1, "LM", 0, 0, 1},
        {"no points draw only the legend entry", 0, "LM", 1, 1, 1},
        {"five points with L draw four lines", 5, "L", 0, 4, 0},
    };
    // PlotDrawCurve is called directly, with no axis drawn before it, so the mapping has to be set
    // by hand.
    style_.xScale = 1;
    style_.yScale = -1;
    style_.yOffset = 600;
    for (const auto &c : CASES) {
        // A new canvas starts with an empty log, so the counts belong to this row alone. The tools
        // are released while the old canvas still exists.
        PlotReleaseDrawing(&style_);
        PfCanvasRelease(style_.dc);
        style_.dc = PfCanvasCreateRecording(784, 662);
        char name[] = "legend";
        PlotDrawCurve(x_, y_, c.count, c.style, name, c.entries, 0, &style_);
        EXPECT_EQ(LinesStartingWith(Log(), "line ").size(), c.lines) << c.what;
        EXPECT_EQ(LinesStartingWith(Log(), "ellipse ").size(), c.ellipses) << c.what;
    }
    // Must be a writable array, because the call ends the name at the line break in the caller's
    // own buffer.
    char name[] = "first line\nsecond line";
    PlotDrawCurve(x_, y_, 5, "M", name, 1, 0, &style_);
    EXPECT_STREQ(name, "first line") << "cut in place";
    EXPECT_NE(Log().find("|first line|"), std::string::npos);
}

TEST_F(PlotRendering, MarkersOfEveryShapeHaveTheAreaOfTheCircle)
{
    // Different scales for x and y show that the sizes are worked out in device units. The y scale
    // is negative because device y grows downwards; its magnitude, 4, is what counts for the area.
    style_.xScale = 2;
    style_.yScale = -4;
    PlotMarkerSize m;
    PlotMarkerDimensions(3, &style_, &m);
    const double circle = 3.14159265 * 3 * 3;
    double sx = 2, sy = 4;  // device units per world unit
    // The area to match is 3.14159 * 9 = 28.27. A square with equal sides of 5.32 pixels needs ax
    // = 5.32 / 4 = 1.33 and ay = 5.32 / 8 = 0.66.
    EXPECT_NEAR((2 * m.ax * sx) * (2 * m.ay * sy), circle, 1e-3) << "square";
    // Half of base times height, where ti and tc together make up the height.
    EXPECT_NEAR((2 * m.hx * sx) * ((m.ti + m.tc) * sy) / 2, circle, 1e-3) << "triangle";
    // A diamond covers half the product of its two diagonals.
    EXPECT_NEAR((2 * m.dx * sx) * (2 * m.dy * sy) / 2, circle, 1e-3) << "diamond";
    const struct {
        int symbol;
        PlotMarkerShape shape;
    } SHAPES[] = {{0, PLOT_MARKER_CIRCLE},        {1, PLOT_MARKER_CIRCLE},
                   {2, PLOT_MARKER_SQUARE},        {5, PLOT_MARKER_TRIANGLE_UP},
                   {6, PLOT_MARKER_TRIANGLE_DOWN}, {9, PLOT_MARKER_DIAMOND},
                   {12, PLOT_MARKER_SQUARE}};
    for (const auto &s : SHAPES)
        EXPECT_EQ(PlotMarkerShapeOf(s.symbol), s.shape) << "symbol " << s.symbol;
}

TEST_F(PlotRendering, ErrorBarsCapsAndDirections)
{
    // The array is twice as long as the curve: the five y values come first and the five error
    // sizes follow, so PlotDrawCurve needs 2 * count values for a style with E.
    float y[10] = {10, 10, 10, 10, 10, 20, 20, 20, 20, 20};  // errors beyond the markers
    style_.xScale = 1;
    style_.yScale = -1;
    style_.yOffset = 600;
    // E draws an upper and a lower bar per point, 5 * 2 = 10 lines. W adds a cap to each bar and
    // makes 20, U keeps the upper half with its caps, 10, and D without caps leaves 5. M adds
    // ellipses but no lines.
    const struct {
        const char *style;
        size_t lines;
    } CASES[] = {{"ME", 10}, {"MEW", 20}, {"MEWU", 10}, {"MED", 5}, {"E", 10}};
    for (const auto &c : CASES) {
        PlotReleaseDrawing(&style_);
        PfCanvasRelease(style_.dc);
        style_.dc = PfCanvasCreateRecording(784, 662);
        PlotDrawCurve(x_, y, 5, c.style, nullptr, 0, 0, &style_);
        EXPECT_EQ(LinesStartingWith(Log(), "line ").size(), c.lines) << c.style;
    }
}

TEST_F(PlotRendering, HeadingAndEmptyGraphs)
{
    graph_.heading = "Cell 7";
    AddAnalysisPanels();
    PlotRender(&graph_);
    int x, y;
    ASSERT_TRUE(TextAt(Log(), "Cell 7", &x, &y));
    // Half of the surface width, 784 / 2.
    EXPECT_EQ(x, 392);
    EXPECT_EQ(y, 1);

    PlotReleaseDrawing(&style_);
    PfCanvasRelease(style_.dc);
    style_.dc = PfCanvasCreateRecording(784, 662);
    // The heading and the curves are still in the graph, so the empty log shows that this flag
    // alone holds them back.
    graph_.contentReady = 0;
    PlotRender(&graph_);
    EXPECT_TRUE(LinesStartingWith(Log(), "text ").empty()) << "background only";
    EXPECT_EQ(LinesStartingWith(Log(), "rectangle ").size(), 1u);
}

TEST_F(PlotRendering, HistogramStepsStartAtZero)
{
    style_.xScale = 1;
    style_.yScale = -1;
    style_.yOffset = 100;
    // The expected x positions are relative to the first value: 10, 12 and 14 are drawn at 0, 2
    // and 4. The heights map to 100 - y, so 1 and 3 become 99 and 97.
    float x[3] = {10, 12, 14}, y[3] = {1, 3, 2};
    PlotDrawCurve(x, y, 3, "H", nullptr, 0, 0, &style_);
    // Runs level at 99 from 0 to 2, rises to 97 at x = 2 and runs level again to 4, so a value
    // holds until the next x.
    EXPECT_NE(Log().find("move 0 99\nline 0 99 2 99\nline 2 99 2 97\nline 2 97 4 97\n"),
              std::string::npos)
        << Log();
}

} // namespace
