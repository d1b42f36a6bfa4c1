/*
 * Checks the life of a PlotStyle and a PlotGraph without drawing anything. The preset fills a
 * style, PlotGraphInit ties it to a graph, PlotAddCurve and PlotAddOverlay append entries to
 * parallel arrays, and PlotGraphFree empties the graph again. Ownership is the main rule tested:
 * the graph copies its strings but only points at the caller's number arrays, which must therefore
 * outlive its use of them.
 */
#include "plot/plot.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(PlotStyle, AnalysisPresetHasTheDocumentedValues)
{
    PlotStyle s;
    // Filling the style with a junk pattern first shows that the preset sets these fields itself.
    // On zeroed memory a skipped field that should be 0 would pass unnoticed.
    memset(&s, 0x5A, sizeof s);
    PlotStyleSetAnalysisPreset(&s);
    EXPECT_EQ(s.backgroundColor, 15);
    EXPECT_EQ(s.markerColor, 1);
    EXPECT_EQ(s.markerSymbol, 0);
    EXPECT_EQ(s.hollowMarkers, 1);
    EXPECT_EQ(s.drawAxes, 1);
    EXPECT_EQ(s.lineColor, 0);
    EXPECT_EQ(s.labelColor, 0);
    EXPECT_EQ(s.axisColor, 0);
    EXPECT_EQ(s.yAxisSide, 'L');
    EXPECT_EQ(s.xAxisSide, 'B');
    EXPECT_EQ(s.frameLeft, 0.17f);
    EXPECT_EQ(s.frameTop, 0.98f);
    EXPECT_EQ(s.frameRight, 0.97f);
    EXPECT_EQ(s.frameBottom, 0.16f);
    EXPECT_EQ(s.textDirection, 0);
    EXPECT_EQ(s.exactLimits, 0);
    EXPECT_EQ(s.brushColor, 0x00FFFF00u);
    EXPECT_EQ(s.penWidth, 1);
    EXPECT_EQ(s.penColor, 0x00FFFF00u);
    EXPECT_EQ(s.textColor, 0x00FFFF00u);
    EXPECT_EQ(s.fontSize, 14.0f);
    EXPECT_EQ(s.fontScale, 1.4f);
    EXPECT_EQ(s.penStale, 1);
    EXPECT_EQ(s.brushStale, 1);
    EXPECT_EQ(s.pen, nullptr);
    EXPECT_EQ(s.dc, nullptr);
    EXPECT_EQ(s.screenFonts, 0);
}

TEST(PlotGraph, InitCopiesTitleAndKeepsCallerFields)
{
    PlotStyle style;
    PlotStyleSetAnalysisPreset(&style);
    PlotGraph g;
    // Init leaves some fields as they were, so the graph must be zeroed before it; otherwise those
    // fields would hold garbage.
    memset(&g, 0, sizeof g);
    g.windowHeight = 700;
    g.contentReady = 1;
    char title[32] = "cell1.abf";
    int instance = 0;
    PlotGraphInit(&g, title, 3, &instance, nullptr, &style);
    // Changing the caller's buffer after Init tells a copy from a kept pointer.
    title[0] = 'X';
    EXPECT_STREQ(g.title, "cell1.abf");
    EXPECT_EQ(g.curveCount, 0);
    EXPECT_EQ(g.panelCount, 3);
    EXPECT_EQ(g.instance, &instance);
    EXPECT_EQ(g.style, &style);
    EXPECT_EQ(g.windowHeight, 700);
    EXPECT_EQ(g.contentReady, 1);
    EXPECT_EQ(g.overlayCount, 0);
    PlotGraphFree(&g);
}

TEST(PlotGraph, CurvesAndOverlaysCopyStringsAndReferenceArrays)
{
    PlotStyle style;
    PlotStyleSetAnalysisPreset(&style);
    PlotGraph g;
    memset(&g, 0, sizeof g);
    PlotGraphInit(&g, "t", 2, nullptr, nullptr, &style);

    float x[3] = {1, 2, 3}, y[3] = {4, 5, 6}, fitted[3] = {7, 8, 9};
    char name[32];
    for (int i = 0; i < 3; ++i) {
        // The analysis reuses one buffer for every legend.
        snprintf(name, sizeof name, "curve %d", i);
        // The panels come out as 1, 2, 1. The four limits all differ, and so do the two autoscale
        // flags, so swapped arguments would show. The null text is stored as an empty string.
        PlotAddCurve(&g, 1 + i % 2, 3, x, "xl", y, "yl", name, "M", "N", nullptr, 0.5f, 1.5f,
                     2.5f, 3.5f, 1, 0);
    }
    snprintf(name, sizeof name, "fit");
    // An overlay passes only Y values and a panel, with no X values or point count of its own.
    PlotAddOverlay(&g, 2, fitted, name, "L");
    name[0] = 'Z';

    ASSERT_EQ(g.curveCount, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        char expected[32];
        snprintf(expected, sizeof expected, "curve %d", i);
        EXPECT_STREQ(g.curves.name[i], expected);
        EXPECT_EQ(g.curves.panel[i], 1 + i % 2);
        // Compares addresses, not contents: a copied array would fail here.
        EXPECT_EQ(g.curves.xValues[i], x);
        EXPECT_EQ(g.curves.yValues[i], y);
        EXPECT_EQ(g.curves.pointCount[i], 3);
        EXPECT_STREQ(g.curves.xLabel[i], "xl");
        EXPECT_STREQ(g.curves.yLabel[i], "yl");
        EXPECT_STREQ(g.curves.drawStyle[i], "M");
        EXPECT_STREQ(g.curves.spareText1[i], "N");
        EXPECT_STREQ(g.curves.spareText2[i], "");
        EXPECT_EQ(g.curves.xMin[i], 0.5f);
        EXPECT_EQ(g.curves.xMax[i], 1.5f);
        EXPECT_EQ(g.curves.yMin[i], 2.5f);
        EXPECT_EQ(g.curves.yMax[i], 3.5f);
        EXPECT_EQ(g.curves.xAutoscale[i], 1);
        EXPECT_EQ(g.curves.yAutoscale[i], 0);
    }
    ASSERT_EQ(g.overlayCount, 1);
    EXPECT_STREQ(g.overlays.name[0], "fit");
    EXPECT_STREQ(g.overlays.drawStyle[0], "L");
    EXPECT_EQ(g.overlays.overlayY[0], fitted);
    EXPECT_EQ(g.overlays.panel[0], 2);

    // Freeing releases the copies (the sanitizer build checks for leaks) and
    // never the caller's arrays, which stay usable.
    PlotGraphFree(&g);
    EXPECT_EQ(g.curveCount, 0);
    EXPECT_EQ(g.overlayCount, 0);
    EXPECT_EQ(g.title, nullptr);
    // The last elements are 3, 6 and 9, so the sum is 18 only if the arrays were left untouched.
    EXPECT_EQ(x[2] + y[2] + fitted[2], 18.0f);
}

TEST(PlotGraph, FreeOnAZeroedOrEmptyGraphIsHarmless)
{
    PlotGraph g;
    memset(&g, 0, sizeof g);
    PlotGraphFree(&g);
    // A null title becomes an empty string, so title can be read as text after Init.
    PlotGraphInit(&g, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_STREQ(g.title, "");
    PlotGraphFree(&g);
    // A second call finds the null title and zero counts that the first one left, so nothing is
    // released twice.
    PlotGraphFree(&g);
}

TEST(PlotShow, WithoutAWindowSystemReturnsAtOnceAndLeavesTheGraphAlone)
{
    PlotGraph g;
    memset(&g, 0, sizeof g);
    PlotGraphInit(&g, "t", 3, nullptr, nullptr, nullptr);
    float v[1] = {1};
    PlotAddCurve(&g, 1, 1, v, "", v, "", "", "M", "", "", 0, 0, 0, 0, 1, 1);
    // A value other than 0 shows that PlotShow resets result even when it opens no window.
    g.result = 5;
    EXPECT_EQ(PlotShow(&g, 5000), 0);
    EXPECT_EQ(g.result, 0);
    EXPECT_EQ(g.panelLayout, 0);
    EXPECT_EQ(g.quitOnClose, 0);
    EXPECT_EQ(g.curveCount, 1);
    PlotGraphFree(&g);
}

} // namespace
