// The graph record: what an analysis hands to the plot window. A graph has a
// title, a number of panels, curves (stored column-wise, one heap array per
// curve field) and overlay lines drawn against the last curve of their panel.
// Strings given to the graph are copied; value arrays stay the caller's and
// must stay valid until PlotShow has returned.
#pragma once

#include "platform/draw.h"
#include "platform/ui.h"

#include <cstdint>

// A colour word: 0x00BBGGRR.
using PlotColor = PfColor;

constexpr int PLOT_MENU_CAPTIONS = 3;
constexpr int PLOT_MENU_CAPTION_SIZE = 20;
// A window rectangle value <= 0 stands for these defaults.
constexpr int32_t PLOT_DEFAULT_X = 200;
constexpr int32_t PLOT_DEFAULT_Y = 200;
constexpr int32_t PLOT_DEFAULT_WIDTH = 800;
constexpr int32_t PLOT_DEFAULT_HEIGHT = 500;
// The window's result after "&Stop Plotting".
constexpr int32_t PLOT_RESULT_STOPPED = 99;

// The caller's drawing settings, which double as the drawing state of the
// window and the renderer. Colour bytes are indexes into the 16-colour palette.
struct PlotStyle {
    uint8_t backgroundColor;
    uint8_t markerColor;
    uint8_t markerSymbol;      // shape = code % 10, odd code = open symbol
    uint8_t hollowMarkers;
    uint8_t drawAxes;
    uint8_t lineColor;
    uint8_t labelColor;
    uint8_t axisColor;
    char yAxisSide;            // 'L' = left of the frame, anything else right
    char xAxisSide;            // 'B' = below the frame, anything else above
    float frameLeft, frameTop, frameRight, frameBottom;  // fractions of the surface
    int32_t textDirection;     // 0 horizontal, 1 rotated 90 degrees, 3 rotated 270
    int32_t exactLimits;       // 0 = limits widened to whole tick steps
    int32_t textAlignV;        // 0 bottom, 1 centre, 2 top
    int32_t textAlignH;        // 0 left, 1 centre, 2 right
    PlotColor brushColor;
    int32_t penWidth;
    int32_t penStyle;          // 0 = solid
    PlotColor penColor;
    PlotColor textColor;
    float fontSize;
    float fontScale;           // cell height = size * scale
    // The tools the drawing primitives selected into dc, the canvas's own
    // tools they replaced (kept to put back), and whether the primitives
    // created the selected ones (so must delete them).
    PfTool pen, brush, font;
    PfTool previousPen, previousBrush, previousFont;
    int32_t penStale, brushStale, fontStale;  // non-zero = re-create before use
    int32_t penCreated, brushCreated, fontCreated;
    int32_t brushHollow;       // the next brush fills nothing (hollow markers)
    PfCanvas dc;
    int32_t screenFonts;       // non-zero = font size follows the surface diagonal
    int32_t surfaceWidth, surfaceHeight;
    float xScale, xOffset, yOffset, yScale;
    PfWindow styleWindow;
};

// Fills style with the analysis preset (white background, hollow circles,
// axes left and below, frame 0.17/0.98/0.97/0.16, font 14 x 1.4, pen and
// brush marked for re-creation); every other field zero.
void PlotStyleSetAnalysisPreset(PlotStyle *style);

// The curve columns: slot i of every array belongs to curve i.
struct PlotCurveColumns {
    int32_t *pointCount;
    float **xValues;           // caller-owned
    char **xLabel;             // owned copies
    float **yValues;           // caller-owned; with style "E", values then error amplitudes
    float *xMax, *yMax, *xMin, *yMin;
    int32_t *xAutoscale, *yAutoscale;  // >= 1 = range from the data
    char **yLabel;
    char **name;               // legend text
    char **drawStyle;
    char **spareText1, **spareText2;
    int32_t *panel;            // 1-based
};

// The overlay columns: drawn against the X values of the last curve of their panel.
struct PlotOverlayColumns {
    float **overlayY;          // caller-owned
    int32_t *panel;            // 1-based
    char **name;               // owned copies
    char **drawStyle;
};

// Starts zero-filled; the caller owns it (PlotShow works on a shallow copy).
struct PlotGraph {
    char menuCaptions[PLOT_MENU_CAPTIONS][PLOT_MENU_CAPTION_SIZE];  // "" keeps the default
    char *title;               // owned copy
    int32_t curveCount;
    PlotCurveColumns curves;
    const char *heading;       // caller-owned, may be null
    int32_t panelCount;
    int32_t panelLayout;       // 1 = curves drawn in panels
    int32_t overlayCount;
    PlotOverlayColumns overlays;
    void *instance;
    PfWindow ownerWindow;
    PfWindow window;
    PlotStyle *style;          // caller-owned
    int32_t result;            // 0, or PLOT_RESULT_STOPPED
    int32_t windowX, windowY, windowWidth, windowHeight;
    int32_t contentReady;      // 0 = background only
    int32_t quitOnClose;
};

// Copies title, sets curveCount to 0 with empty curve columns, and stores the
// panel count, instance, owner window and style. Overlays, the window
// rectangle and the flags keep the caller's values.
void PlotGraphInit(PlotGraph *graph, const char *title, int32_t panelCount, void *instance,
                   PfWindow ownerWindow, PlotStyle *style);

// Appends one curve; the six strings are copied (null copies as ""), the two
// arrays are referenced. A curve that cannot be stored (out of memory) is
// left out and the graph stays as it was.
void PlotAddCurve(PlotGraph *graph, int32_t panel, int32_t pointCount, float *xValues,
                  const char *xLabel, float *yValues, const char *yLabel, const char *name,
                  const char *drawStyle, const char *spareText1, const char *spareText2,
                  float xMin, float xMax, float yMin, float yMax, int32_t xAutoscale,
                  int32_t yAutoscale);

// Appends one overlay line; the strings are copied, the array is referenced.
// Left out, like a curve, when memory runs out.
void PlotAddOverlay(PlotGraph *graph, int32_t panel, float *overlayY, const char *name,
                    const char *drawStyle);

// Releases every string copy and every column (never the caller's arrays, the
// heading or the style) and leaves the record zeroed, ready for reuse.
void PlotGraphFree(PlotGraph *graph);

// Shows the graph in a plot window (plot/window.h) while the window system
// runs, and returns the window's result (0, or PLOT_RESULT_STOPPED) once the
// window is gone. autoCloseMs 0 = no auto-close. Without a window system it
// returns 0 at once. (Batch mode is told of the graph instead, and writes it
// to an image file.)
int32_t PlotShow(PlotGraph *graph, int32_t autoCloseMs);
