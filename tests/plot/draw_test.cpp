// The drawing primitives on a recording canvas: what they select, create and
// draw, counted without pixels.
#include "plot/plot.h"
#include "plot_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Counts the log lines that begin with prefix. A match in the middle of a line is skipped by
// looking at the character before it, and the test for the log's start keeps that look from
// reading in front of the buffer. The prefix must not be empty, since the search advances by its
// length.
int CountLines(const char *log, const std::string &prefix)
{
    int n = 0;
    for (const char *p = log; (p = strstr(p, prefix.c_str())) != nullptr; p += prefix.size())
        n += p == log || p[-1] == '\n';
    return n;
}

// Gives each test a window-sized recording canvas and checks afterwards that the number of live
// drawing tools is back where it began. The style holds the current pen, brush and font between
// calls, so a leak shows up only after it has been released.
class PlotDrawing : public testing::Test {
protected:
    void SetUp() override
    {
        SetWindowStyle(&style_, PfCanvasCreateRecording(TEST_SURFACE_WIDTH, TEST_SURFACE_HEIGHT));
        // Reset after the canvas exists, so that tools made while creating it are not counted for
        // the test.
        PfToolCountsReset();
        liveBefore_ = PfToolCountsNow().live;
    }
    void TearDown() override
    {
        // The style lets go of its tools first, then the count is compared, and the canvas goes
        // last because the release still selects into it.
        PlotReleaseDrawing(&style_);
        EXPECT_EQ(PfToolCountsNow().live, liveBefore_) << "every tool the primitives made is deleted";
        PfCanvasRelease(style_.dc);
    }
    const char *Log() const { return PfRecordingLog(style_.dc); }

    PlotStyle style_;
    int liveBefore_ = 0;
};

TEST(PlotPalette, LookupRule)
{
    // Negative numbers and 0x01000005 give black, yet 0x105 does not. Past 15 the colours start
    // over at 1: 16 is blue like 1, and 30 is blue again.
    const struct {
        int32_t index;
        PlotColor color;
    } CASES[] = {
        {0, PfRgb(0, 0, 0)},        {1, PfRgb(0, 0, 255)},      {6, PfRgb(153, 102, 41)},
        {7, PfRgb(204, 204, 204)},  {14, PfRgb(255, 255, 0)},   {15, PfRgb(255, 255, 255)},
        {-1, PfRgb(0, 0, 0)},       {0x01000005, PfRgb(0, 0, 0)}, {0x105, PfRgb(255, 0, 255)},
        {16, PfRgb(0, 0, 255)},     {17, PfRgb(0, 255, 0)},     {30, PfRgb(0, 0, 255)},
    };
    for (const auto &c : CASES)
        EXPECT_EQ(PlotPaletteColor(c.index), c.color) << "index " << c.index;
}

TEST_F(PlotDrawing, LinesInOneColourShareOnePen)
{
    const struct {
        const char *name;
        int secondColour;
        int pensCreated, pensDeleted;
    } CASES[] = {
        {"same colour", 1, 1, 0},
        {"colour changed between", 4, 2, 1},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        // Drops the pen of the previous row before the counters are reset, so its deletion is not
        // charged to this row.
        PlotReleaseDrawing(&style_);
        PfToolCountsReset();
        PlotSelectColor(1, &style_);
        PlotLine(0, 0, 10, 10, &style_);
        PlotSelectColor(c.secondColour, &style_);
        PlotLine(10, 10, 20, 0, &style_);
        PfToolCounts n = PfToolCountsNow();
        EXPECT_EQ(n.pensCreated, c.pensCreated);
        // With two colours one pen is deleted and the second is still held by the style.
        EXPECT_EQ(n.pensDeleted, c.pensDeleted);
        EXPECT_EQ(n.fontsCreated, 2) << "the font is re-made on every colour selection";
    }
}

TEST_F(PlotDrawing, StandardFontFollowsTheSurfaceDiagonal)
{
    // The diagonal of 784 by 662 is about 1026 pixels, and 15.8 is roughly 1.54 percent of it.
    EXPECT_NEAR(PlotStandardFontSize(&style_), 15.8f, 0.05f);
    PlotSetFontDirection(1, &style_);
    int w, h;
    PlotMeasureText("A", &style_, &w, &h);
    EXPECT_EQ(h, 22) << "trunc(15.8 * 1.4)";
    EXPECT_EQ(style_.textDirection, 1);
    EXPECT_NE(strstr(Log(), "textcolor"), nullptr);
    // Without screen fonts the surface size no longer matters and the preset's 14.0 is returned.
    style_.screenFonts = 0;
    EXPECT_EQ(PlotStandardFontSize(&style_), 14.0f);
}

TEST_F(PlotDrawing, TextAlignmentAndVerticalCentring)
{
    PlotSetFontDirection(0, &style_);
    // Text coordinates are truncated: 50.9 and 100.7 become 50 and 100, where rounding would give
    // 51 and 101. The two log lines are matched as one string, so the alignment must be set
    // directly before the text.
    const struct {
        int h, v;
        const char *drawn;
    } CASES[] = {
        {0, 0, "align 8\ntext 50 100 |x|"},
        {1, 1, "align 14\ntext 50 111 |x|"},  // centred on y: bottom at 100 + 22 / 2
        {2, 2, "align 2\ntext 50 100 |x|"},
    };
    for (const auto &c : CASES) {
        PlotSetTextAlign(c.h, c.v, &style_);
        PlotDrawText(50.9f, 100.7f, "x", &style_);
        EXPECT_NE(strstr(Log(), c.drawn), nullptr) << c.drawn << "\n" << Log();
    }
}

TEST_F(PlotDrawing, CoordinatesAreRoundedForLinesAndCirclesAndTruncatedForPolygons)
{
    // World y is flipped and shifted, device y = 100 - y. PlotLine takes device coordinates and
    // ignores this mapping, while the circle and the polygon go through it.
    style_.xScale = 1;
    style_.yScale = -1;
    style_.xOffset = 0;
    style_.yOffset = 100;
    PlotLine(1.4f, 1.5f, 2.49f, 2.5f, &style_);
    // The centre maps to 10, 90. The edges 6.6 and 13.4 round to 7 and 13, and 86.6 and 93.4 to 87
    // and 93.
    PlotFillCircle(10, 10, 3.4f, &style_);
    // The first corner maps to 1.9, 98.1 and is cut to 1, 98; the third maps to 3.2, 95.3 and is
    // cut to 3, 95.
    const float x[3] = {1.9f, 5.9f, 3.2f}, y[3] = {1.9f, 1.9f, 4.7f};
    PlotFillPolygon(x, y, 3, &style_);
    EXPECT_NE(strstr(Log(), "move 1 2\nline 1 2 2 3\n"), nullptr) << Log();
    EXPECT_NE(strstr(Log(), "ellipse 7 87 13 93\n"), nullptr) << Log();
    EXPECT_NE(strstr(Log(), "polygon 1,98 5,98 3,95\n"), nullptr) << Log();
}

TEST_F(PlotDrawing, ClearingSetsTheBackgroundAndKeepsNoTool)
{
    PfToolCounts before = PfToolCountsNow();
    PlotClearSurface(&style_);
    PfToolCounts after = PfToolCountsNow();
    EXPECT_NE(strstr(Log(), "backcolor ffffff\n"), nullptr);
    EXPECT_NE(strstr(Log(), "rectangle 0 0 784 662\n"), nullptr);
    // One pen is made, yet the live count below is unchanged, so the pen must be deleted within
    // the call itself.
    EXPECT_EQ(after.pensCreated - before.pensCreated, 1);
    EXPECT_EQ(after.live, before.live);
    EXPECT_EQ(CountLines(Log(), "select pen 0"), 1) << "the canvas's pen is put back";
}

TEST_F(PlotDrawing, ReleasingPutsTheCanvasToolsBack)
{
    PlotSelectColor(4, &style_);
    // The fill makes the style select a brush; without it there would be no brush to put back.
    PlotFillCircle(0, 0, 3, &style_);
    PlotReleaseDrawing(&style_);
    for (const char *own : {"select pen 0\n", "select brush 0\n", "select font 0\n"})
        EXPECT_NE(strstr(Log(), own), nullptr) << own;
    EXPECT_EQ(style_.pen, nullptr);
    // The stale mark makes the next line build a new pen. TearDown releases the style a second
    // time, so releasing must work with nothing held.
    EXPECT_EQ(style_.penStale, 1);
}

} // namespace
