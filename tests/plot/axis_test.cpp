/*
 * Checks how a plot's frame, axis scaling and axis drawing fit together. PlotPanelLayout writes a
 * panel's frame into a PlotStyle as fractions of the surface, PlotScaleAxis turns a data range and
 * that frame into step, limits, factor and title, and PlotDrawAxis leaves in the style the mapping
 * that PlotDeviceX and PlotDeviceY read. Layout, scaling and units are tested from tables. The
 * drawing tests use a canvas that records its calls as text and search that text; each calls
 * PlotReleaseDrawing before it releases the canvas.
 */
#include "plot/plot.h"
#include "plot_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(PlotPanelLayout, FramesOfTheGrid)
{
    // Edges are fractions of the surface counted from its left and bottom, so top is larger than
    // bottom. Three panels fill a grid from the top left: panel 2 lies right of panel 1, panel 3
    // below it. Four curves raise the bottom edge from 0.14 to 0.18.
    const struct {
        int panel, panels, curves;
        float left, right, top, bottom;
    } CASES[] = {
        {1, 3, 1, 0.15f, 0.48f, 0.93f, 0.64f},
        {2, 3, 1, 0.65f, 0.98f, 0.93f, 0.64f},
        {3, 3, 1, 0.15f, 0.48f, 0.43f, 0.14f},
        {1, 2, 1, 0.15f, 0.48f, 0.93f, 0.14f},  // two panels side by side
        {2, 2, 1, 0.65f, 0.98f, 0.93f, 0.14f},
        {1, 1, 4, 0.15f, 0.98f, 0.93f, 0.18f},  // a second legend row
        {9, 3, 1, 0.15f, 0.48f, 0.43f, 0.14f},  // clamped to the last panel
        {1, 0, 0, 0.15f, 0.98f, 0.93f, 0.14f},  // no panels counts as one
    };
    for (const auto &c : CASES) {
        PlotStyle s;
        // The layout writes into the style, so each row starts from a fresh preset. The preset's
        // frame differs from the expected one on every side, so an edge left unwritten would fail.
        PlotStyleSetAnalysisPreset(&s);
        PlotPanelLayout(c.panel, c.panels, c.curves, &s);
        std::string row = "panel " + std::to_string(c.panel) + " of " + std::to_string(c.panels);
        EXPECT_NEAR(s.frameLeft, c.left, 1e-5) << row;
        EXPECT_NEAR(s.frameRight, c.right, 1e-5) << row;
        EXPECT_NEAR(s.frameTop, c.top, 1e-5) << row;
        EXPECT_NEAR(s.frameBottom, c.bottom, 1e-5) << row;
    }
}

// Inputs run up to exactLimits, expected results follow. step, low and high are in data units, but
// labels come after the factor: with scale 0.001 the limit 30000 is labelled 30. In these rows
// scale is ten to the power of minus exponent.
struct AxisCase {
    float min, max;
    char axis;
    float extent;          // frame height (vertical) or width (X)
    const char *title;
    int exactLimits;
    int maxTicks;
    float step, low, high, scale;
    int exponent, decimals;
    const char *newTitle;
    std::vector<std::string> labels;
};

std::vector<std::string> Labels(const PlotAxisScale &a)
{
    std::vector<std::string> labels;
    char text[64];
    // Repeated float addition can land just above the limit, so a tenth of a step of slack keeps
    // the last label. For 0 to 1 by 0.2 the bound is 1.02, which lets 1.0 in and keeps 1.2 out.
    for (float t = a.min; t <= a.max + 0.1f * a.step; t += a.step) {
        PlotTickLabel(t, &a, text, sizeof text);
        labels.push_back(text);
    }
    return labels;
}

TEST(PlotScaleAxis, StepsLimitsFactorsTitlesAndDecimals)
{
    // Limits move outward to whole steps: 0 to 13 with step 5 ends at 15. maxTicks is no cap on
    // the labels, as 0.3 to 7.6 has 5 and yields nine. An empty range is widened, 5 to 5 becoming
    // 4.5 to 5.5, and a reversed one is put in order. The factor goes into the unit where the
    // title has one; otherwise the title gains a power of ten.
    const AxisCase CASES[] = {
        {0, 10, 'Y', 0.29f, "Frequency (Hz)", 0, 3, 5, 0, 10, 1, 0, 0, "Frequency (Hz)", {"0", "5", "10"}},
        {2.1f, 9.7f, 'X', 0.33f, "x", 0, 5, 2, 2, 10, 1, 0, 0, "x", {"2", "4", "6", "8", "10"}},
        {0.3f, 7.6f, 'X', 0.33f, "x", 0, 5, 1, 0, 8, 1, 0, 0, "x", {"0", "1", "2", "3", "4", "5", "6", "7", "8"}},
        {0, 13, 'X', 0.33f, "x", 0, 5, 5, 0, 15, 1, 0, 0, "x", {"0", "5", "10", "15"}},
        {-3, 7, 'X', 0.33f, "x", 0, 5, 2, -4, 8, 1, 0, 0, "x", {"-4", "-2", "0", "2", "4", "6", "8"}},
        {0, 25000, 'Y', 0.29f, "Frequency (Hz)", 0, 3, 10000, 0, 30000, 0.001f, 3, 0, "Frequency (kHz)",
         {"0", "10", "20", "30"}},
        {0, 25000, 'Y', 0.29f, "Stimulus current", 0, 3, 10000, 0, 30000, 0.001f, 3, 0,
         "Stimulus current / 10^3", {"0", "10", "20", "30"}},
        {0, 0.0004f, 'Y', 0.29f, "mV", 0, 3, 0.0001f, 0, 0.0004f, 1000, -3, 1, "\xB5V",
         {"0.0", "0.1", "0.2", "0.3", "0.4"}},
        {5, 5, 'Y', 0.29f, "v", 1, 3, 0.5f, 4.5f, 5.5f, 1, 0, 1, "v", {"4.5", "5.0", "5.5"}},
        {0, 0, 'Y', 0.29f, "v", 1, 3, 1, -1, 1, 1, 0, 0, "v", {"-1", "0", "1"}},
        {0, 1, 'X', 0.33f, "v", 0, 5, 0.2f, 0, 1, 1, 0, 1, "v", {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {0, 0.2f, 'X', 0.33f, "v", 0, 5, 0.05f, 0, 0.2f, 1, 0, 2, "v", {"0.00", "0.05", "0.10", "0.15", "0.20"}},
        {7, 2, 'Y', 0.29f, "swapped", 0, 3, 2, 2, 8, 1, 0, 0, "swapped", {"2", "4", "6", "8"}},
        {-2, 2, 'Y', 0.05f, "y", 0, 2, 2, -2, 2, 1, 0, 0, "y", {"-2", "0", "2"}},
    };
    for (const AxisCase &c : CASES) {
        std::string row = std::string(1, c.axis) + " " + std::to_string(c.min) + ".." +
                          std::to_string(c.max) + " " + c.title;
        PlotStyle s;
        PlotStyleSetAnalysisPreset(&s);
        s.exactLimits = c.exactLimits;
        s.frameBottom = 0.1f;
        // Only the side along the tested axis takes the row's extent; the other stays 0.8 long. A
        // Y extent of 0.29 gives a frame from 0.1 to 0.39.
        s.frameTop = c.axis == 'X' ? 0.9f : 0.1f + c.extent;
        s.frameLeft = 0.1f;
        s.frameRight = c.axis == 'X' ? 0.1f + c.extent : 0.9f;
        PlotAxisScale a;
        PlotScaleAxis(c.min, c.max, c.axis, c.title, &s, &a);
        EXPECT_EQ(a.maxTicks, c.maxTicks) << row;
        EXPECT_FLOAT_EQ(a.step, c.step) << row;
        // The tolerance is absolute. Near 30000 neighbouring floats are about 0.002 apart, so
        // there the limit must match exactly.
        EXPECT_NEAR(a.min, c.low, 1e-6) << row;
        EXPECT_NEAR(a.max, c.high, 1e-6) << row;
        EXPECT_FLOAT_EQ(a.scale, c.scale) << row;
        EXPECT_EQ(a.exponent, c.exponent) << row;
        EXPECT_EQ(a.decimals, c.decimals) << row;
        EXPECT_STREQ(a.title, c.newTitle) << row;
        EXPECT_EQ(Labels(a), c.labels) << row;
    }
}

TEST(PlotUnitPrefix, ReprefixesTheUnit)
{
    // The factor counts units: 1000 mV make 1 V. Factors far out give the unit without a prefix,
    // as Hz times 1e15 does. A unit that starts with a space gives an empty text, and a lone
    // percent sign gains a space.
    const struct {
        const char *unit;
        float factor;
        const char *result;
    } CASES[] = {
        {"Hz", 1000, "kHz"},    {"mV", 1000, "V"},       {"nA", 0.001f, "pA"},
        {"mV", 0.001f, "\xB5V"}, {"kHz", 0.001f, "Hz"},   {"V", 1, "V"},
        {"V", 1e6f, "MV"},      {"pA", 1e-6f, "A"},      {"Hz", 1e15f, "Hz"},
        {" V", 1000, ""},       {"%", 1000, " %"},       {"%ile", 1000, "%ile"},
        {"\xB5V", 1000, "mV"},  {"s", 0.001f, "ms"},
    };
    for (const auto &c : CASES)
        EXPECT_STREQ(PlotUnitPrefix(c.unit, c.factor), c.result) << c.unit << " x " << c.factor;
}

// The axis drawn on a recording canvas: its line, a tick and a label per
// step, and the title in the right place and direction.
TEST(PlotDrawAxis, DrawsLineTicksLabelsAndTitles)
{
    PlotStyle s;
    SetWindowStyle(&s, PfCanvasCreateRecording(TEST_SURFACE_WIDTH, TEST_SURFACE_HEIGHT));
    PlotPanelLayout(1, 3, 1, &s);
    PlotDrawAxis(0, 25000, 'Y', 'N', "Frequency (Hz)", &s);
    // The upper limit 550 is widened to 600. Both calls write to the same style and the Y mapping
    // is checked afterwards, so drawing X must not disturb it.
    PlotDrawAxis(100, 550, 'X', 'N', "Stimulus current", &s);
    std::string log = PfRecordingLog(s.dc);
    // The bars make each match a whole text; without them 0 would also be found inside 10.
    for (const char *label : {"|0|", "|10|", "|20|", "|30|", "|Frequency (kHz)|", "|100|", "|600|",
                              "|Stimulus current|"})
        EXPECT_NE(log.find(label), std::string::npos) << label;
    // The Y mapping puts the limits on the frame's edges.
    EXPECT_NEAR(PlotDeviceY(0, &s), (1 - s.frameBottom) * 662, 0.01);
    // Device rows count down from the top, hence the 1 minus. With the frame's top at 0.93, 30000
    // lands near row 46.
    EXPECT_NEAR(PlotDeviceY(30000, &s), (1 - s.frameTop) * 662, 0.01);
    EXPECT_NEAR(PlotDeviceX(100, &s), s.frameLeft * 784, 0.01);
    EXPECT_NEAR(PlotDeviceX(600, &s), s.frameRight * 784, 0.01);
    PlotReleaseDrawing(&s);
    PfCanvasRelease(s.dc);
}

TEST(PlotDrawAxis, WithoutAxesOnlyTheMappingIsSet)
{
    PlotStyle s;
    PlotStyleSetAnalysisPreset(&s);
    s.drawAxes = 0;
    s.surfaceWidth = 100;
    s.surfaceHeight = 100;
    // The canvas goes in after the preset, which sets dc to null.
    s.dc = PfCanvasCreateRecording(100, 100);
    PlotDrawAxis(0, 10, 'X', 'N', "x", &s);
    // The preset's right edge is 0.97, so on a surface 100 wide the upper limit falls at 97.
    EXPECT_NEAR(PlotDeviceX(10, &s), 97, 0.01);
    EXPECT_EQ(std::string(PfRecordingLog(s.dc)).find("line"), std::string::npos);
    PlotReleaseDrawing(&s);
    PfCanvasRelease(s.dc);
}

} // namespace

// Every label of either axis lies inside the surface, whatever its size:
// the last X tick of a panel on the right, the Y labels of one on the left.
TEST(PlotDrawAxis, EveryLabelInsideTheSurface)
{
    const int sizes[][2] = {{784, 662}, {500, 400}, {1400, 1000}, {320, 240}};
    for (const auto &size : sizes) {
        for (int panel = 1; panel <= 3; ++panel) {
            for (char axis : {'X', 'Y'}) {
                SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " panel " +
                             std::to_string(panel) + " " + axis);
                PlotStyle s;
                SetWindowStyle(&s, PfCanvasCreateRecording(size[0], size[1]));
                s.surfaceWidth = size[0];
                s.surfaceHeight = size[1];
                PlotPanelLayout(panel, 3, 1, &s);
                if (axis == 'X')
                    PlotDrawAxis(-1, 1, 'X', 'N', "T", &s);
                else
                    PlotDrawAxis(-10, 10, 'Y', 'N', "T", &s);
                std::string log = PfRecordingLog(s.dc);
                int labels = 0;
                // Resuming one character past the last hit keeps the search from finding the same
                // entry again.
                for (size_t at = log.find("text "); at != std::string::npos; at = log.find("text ", at + 1)) {
                    int x = 0, y = 0;
                    char text[64] = "";
                    // The width 63 leaves room in text for the closing zero. An entry that lacks
                    // one of the three parts is skipped too.
                    if (sscanf(log.c_str() + at, "text %d %d |%63[^|]|", &x, &y, text) != 3 ||
                        strcmp(text, "T") == 0)
                        continue; // the title
                    int lw = 0, lh = 0;
                    PlotMeasureText(text, &s, &lw, &lh);
                    // X labels are centred on their tick, Y labels end at it (left panels).
                    int left = axis == 'X' ? x - lw / 2 : x - lw;
                    // One pixel of slack on either side allows for rounding, such as halving an
                    // odd width: 21 / 2 is 10.
                    EXPECT_GE(left, -1) << text << " at " << x;
                    EXPECT_LE(left + lw, size[0] + 1) << text << " at " << x;
                    ++labels;
                }
                // Without a minimum, a log in which no label was recognised would pass with
                // nothing checked.
                EXPECT_GE(labels, 3);
                PlotReleaseDrawing(&s);
                PfCanvasRelease(s.dc);
            }
        }
    }
}
