// Inside the drawing layer: the tool and canvas records and the table of
// operations each kind of surface implements. The generic part (draw.cpp)
// keeps the selected tools and the text and mix state; a surface only draws.
#pragma once

#include "platform/draw.h"

enum PfToolKind : int { PF_TOOL_PEN = 0, PF_TOOL_BRUSH = 1, PF_TOOL_FONT = 2 };

struct PfToolRecord {
    PfToolKind kind;
    int serial;             // numbers tools in creation order (logs)
    PfCanvas owner;         // the canvas whose own tool this is; null for caller tools
    int selectedCount;      // number of live canvases that have it selected
    // pen
    int penStyle, penWidth;
    PfColor color;          // pen or brush colour
    int hollow;             // brush fills nothing
    PfFontRequest font;
};

struct PfCanvasState {
    PfTool pen, brush, font;
    PfColor textColor, backColor;
    int backMode, textAlign, mix;
    int smoothEdges;        // lines and shapes anti-aliased (1, the start) or crisp (0)
    int x, y;               // current position
};

struct PfCanvasOps {
    void (*select)(void *impl, PfTool tool);
    // A tool this surface may know is being deleted.
    void (*forget)(void *impl, PfTool tool);
    void (*attribute)(void *impl, const char *name, int value);
    void (*moveTo)(void *impl, const PfCanvasState *s, int x, int y);
    void (*lineTo)(void *impl, const PfCanvasState *s, int x0, int y0, int x1, int y1);
    void (*polyline)(void *impl, const PfCanvasState *s, const PfPoint *p, int n);
    void (*polygon)(void *impl, const PfCanvasState *s, const PfPoint *p, int n);
    void (*ellipse)(void *impl, const PfCanvasState *s, int l, int t, int r, int b);
    void (*rectangle)(void *impl, const PfCanvasState *s, int l, int t, int r, int b);
    void (*text)(void *impl, const PfCanvasState *s, int x, int y, const char *text);
    // Null: the fixed extents of the recording canvas.
    void (*measure)(void *impl, const PfToolRecord *font, const char *text, int *w, int *h);
    void (*destroy)(void *impl);
    // Null: each run drawn as a move and a line.
    void (*runs)(void *impl, const PfCanvasState *s, const PfRun *runs, int n);
};

struct PfCanvasRecord {
    const PfCanvasOps *ops;
    void *impl;
    int width, height;
    PfCanvasState state;
    PfToolRecord ownPen, ownBrush, ownFont;
    PfPrintAbortProc abortProc;
};

// Makes a canvas over a surface implementation (the canvas's own tools selected).
PfCanvas PfCanvasMake(const PfCanvasOps *ops, void *impl, int width, int height);
// The fixed text extents of surfaces without real fonts.
void PfFixedTextExtent(const PfToolRecord *font, const char *text, int *w, int *h);
// The impl pointer when canvas is of the given kind of surface, else null.
void *PfCanvasImpl(PfCanvas canvas, const PfCanvasOps *ops);
// Windows-1252 byte to Unicode code point.
uint32_t PfCodePoint1252(unsigned char byte);
