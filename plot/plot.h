// Plot windows: the graph record an analysis fills, the drawing primitives,
// axes and rendering, and where a graph goes (window, plot file, clipboard,
// printer, image files).
#pragma once

#include "plot/axis.h"
#include "plot/draw.h"
#include "plot/graph.h"
#include "plot/output.h"
#include "plot/render.h"
#include "plot/review.h"
#include "plot/window.h"
