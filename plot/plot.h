// Plot windows: the graph record an analysis fills, and the window that shows it.
#pragma once

#include "plot/graph.h"
