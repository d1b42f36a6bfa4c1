// Helpers of the plot tests.
#pragma once

#include "plot/plot.h"

// Width and height of the plot window's client area the tests draw for.
constexpr int TEST_SURFACE_WIDTH = 784;
constexpr int TEST_SURFACE_HEIGHT = 662;

// The analysis preset on a window-sized surface with screen fonts, drawing on
// canvas (null: none yet).
inline void SetWindowStyle(PlotStyle *style, PfCanvas canvas)
{
    PlotStyleSetAnalysisPreset(style);
    style->surfaceWidth = TEST_SURFACE_WIDTH;
    style->surfaceHeight = TEST_SURFACE_HEIGHT;
    style->screenFonts = 1;
    style->dc = canvas;
}
