// For the Qt side of the layer only: canvases over Qt paint devices (the
// window system draws a window's backing image through one).
#pragma once

#include "platform/draw.h"

class QPaintDevice;

// Makes sure a graphical application object exists (created on the offscreen
// platform when the program has none).
void PfQtEnsureApplication();

// A canvas drawing on device (which must outlive the canvas) with a drawing
// area of width x height. raster: a pixel device (lines on pixel centres,
// the exclusive-or mix available).
PfCanvas PfQtCanvasForDevice(QPaintDevice *device, int width, int height, int raster);
