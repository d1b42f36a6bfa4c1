// Panels and axes: where a panel's plot frame lies on the surface, and how a
// data range becomes a readable axis (steps of 1, 2 or 5 times a power of
// ten, limits on whole steps, a power-of-1000 factor moved into the title).
#pragma once

#include "plot/graph.h"

// Sets the frame fields of style for panel (1-based) of panelCount, leaving
// one legend row of 0.04 of the height below the frame per three curves.
void PlotPanelLayout(int32_t panel, int32_t panelCount, int32_t curveCount, PlotStyle *style);

// Scales one axis over min..max, sets the style's mapping for it and, with
// drawAxes, draws the axis line, ticks, labels and title. axis: 'X' for the
// horizontal axis, 'Y' or 'A' for a vertical one; kind: 'N' (linear).
void PlotDrawAxis(float min, float max, char axis, char kind, const char *title, PlotStyle *style);

// What PlotDrawAxis works out for an axis, without drawing: the limits, the
// step, the display factor with its decimal exponent, the label decimals and
// the rewritten title.
struct PlotAxisScale {
    float min, max, step;
    int maxTicks;
    float scale;
    int exponent;
    int decimals;
    char title[100];
};
void PlotScaleAxis(float min, float max, char axis, const char *title, const PlotStyle *style,
                   PlotAxisScale *out);
// A tick label: value * scale with the axis's decimals, without blanks.
void PlotTickLabel(float value, const PlotAxisScale *axis, char *text, size_t cap);

// The unit re-prefixed so that it absorbs factor (a power of 1000): "Hz" and
// 1000 give "kHz", "mV" and 1000 give "V", "nA" and 0.001 give "pA". Empty
// when it cannot (a unit text starting with a blank). The micro prefix is the
// byte 0xB5. The result lives in a buffer of this function until its next call.
const char *PlotUnitPrefix(const char *unit, float factor);
