// Dialog templates in memory: the standard little-endian layout of a dialog
// header followed by DWORD-aligned item records, with UTF-16 texts.
//
// Header: style (32), extended style (32), item count (16), x, y, width,
// height (16 each, dialog units), menu, class, title, and with PF_DS_SETFONT a
// point size (16) and a face. Item: style, extended style, x, y, width,
// height, id (16), class, text, creation data size (16) and data. A menu,
// class or text is either 0x0000 (none), 0xFFFF and a 16-bit ordinal (class
// atoms 0x0080 button, 0x0081 edit, 0x0082 static), or a NUL-terminated UTF-16
// string.
//
// The writer fills a caller's zero-filled block; the reader checks every
// length against the block, so a damaged template is refused, never overrun.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t PF_ATOM_BUTTON = 0x0080;
constexpr uint16_t PF_ATOM_EDIT = 0x0081;
constexpr uint16_t PF_ATOM_STATIC = 0x0082;

// ---- writing ---------------------------------------------------------------

struct PfTemplateWriter {
    uint8_t *block;
    size_t capacity;
    size_t used;
    size_t countOffset;  // where the header's item count lives
    int overflow;        // set when something did not fit; the block is then unusable
};

// Starts a template in block (capacity bytes, expected zero-filled). Texts are
// UTF-8 (a byte that is not valid UTF-8 is taken as Latin-1). faceName
// null: no font in the header (PF_DS_SETFONT should then be clear).
void PfTemplateBegin(PfTemplateWriter *w, void *block, size_t capacity, uint32_t style,
                     uint32_t exStyle, int x, int y, int width, int height, const char *title,
                     int pointSize, const char *faceName);
// Appends one item of a predefined class (PF_ATOM_*) and counts it.
void PfTemplateAddItem(PfTemplateWriter *w, uint32_t style, uint32_t exStyle, int x, int y,
                       int width, int height, int id, uint16_t classAtom, const char *text);
// Bytes written; 0 when something did not fit.
size_t PfTemplateSize(const PfTemplateWriter *w);

// ---- reading ---------------------------------------------------------------

constexpr size_t PF_TEMPLATE_TEXT_CAP = 800;   // UTF-8 texts are cut to fit
constexpr size_t PF_TEMPLATE_CLASS_CAP = 64;

struct PfTemplateHeader {
    uint32_t style, exStyle;
    int itemCount;
    int x, y, width, height;
    char title[PF_TEMPLATE_TEXT_CAP];
    int pointSize;  // 0 when the template names no font
    char faceName[PF_TEMPLATE_CLASS_CAP];
};

struct PfTemplateItem {
    uint32_t style, exStyle;
    int x, y, width, height;
    int id;
    char className[PF_TEMPLATE_CLASS_CAP];  // atoms become "button", "edit", "static"
    char text[PF_TEMPLATE_TEXT_CAP];
};

// Reads the header and then calls onItem for each item in order. Returns 1,
// or 0 when the template is cut short, a string runs past the block, or the
// item count exceeds what the block can hold (nothing is created then: onItem
// is called only after every record has been checked).
int PfTemplateRead(const void *block, size_t size, PfTemplateHeader *header,
                   void (*onItem)(const PfTemplateItem *item, void *context), void *context);
