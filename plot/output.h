// Where a graph goes besides the window: the plot file (its curves as
// tab-separated text), the clipboard picture, the printed page and image
// files.
#pragma once

#include "plot/graph.h"

#include <cstddef>

// ---- plot file ---------------------------------------------------------------

// The name the save dialog offers: the heading when set, else "plotfile",
// followed by ".TXT".
void PlotDefaultFileName(const PlotGraph *graph, char *name, size_t cap);
// Writes the curves to path: the heading line when set, a header line, then
// one row per point with an X and a Y column per curve and a column per
// overlay after the first curve of each panel; every row has the same number
// of tabs. Returns 1 when the whole file was written.
int PlotWriteFileTo(const PlotGraph *graph, const char *path);
// Asks for a file name in the save dialog (owner the plot window, preset with
// the default name, "*.txt", overwrite prompt) and writes the file there.
// Cancel writes nothing; failures are not reported.
void PlotWriteFile(PlotGraph *graph);
// A number as the plot file writes it: three significant digits, trailing
// zeros dropped, exponent form with a sign and three digits (1.23e+004).
void PlotFormatNumber(float value, char *text, size_t cap);

// ---- clipboard and printing ----------------------------------------------------

// The clipboard picture's frame in 0.01 mm (200 mm x 100 mm) and description.
constexpr int32_t PLOT_PICTURE_FRAME_WIDTH = 20000;
constexpr int32_t PLOT_PICTURE_FRAME_HEIGHT = 10000;
#define PLOT_PICTURE_DESCRIPTION "Queldo Graph output"
#define PLOT_PRINT_DOCUMENT "Graph Window: Printing"

// Draws the graph at the current surface size into an enhanced metafile (and
// the same picture as SVG and PNG) and puts them on the clipboard. Returns 1.
int PlotCopyToClipboard(PlotGraph *graph);
// A canvas on the default printer, or null when there is none.
PfCanvas PlotDefaultPrinterDC();
// Prints the graph on the top half of one page of the default printer, with
// no dialog. Returns 1 when the page was printed; 0 (and no message) when
// there is no printer or the job failed.
int PlotPrint(PlotGraph *graph);

// ---- image files ------------------------------------------------------------

enum PlotImageFormat : int { PLOT_IMAGE_PNG, PLOT_IMAGE_SVG, PLOT_IMAGE_PDF };
// Renders the graph on a width x height surface (fonts following its size, as
// in the window) and writes it to path. Returns 1 on success.
int PlotWriteImage(PlotGraph *graph, PlotImageFormat format, int width, int height,
                   const char *path);
// The client size the window would have for the graph's rectangle.
void PlotWindowClientSize(const PlotGraph *graph, int *width, int *height);
