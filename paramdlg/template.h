// The tabbed dialog's construction as plain computation: the in-memory dialog
// template (header and item records in the standard dialog template format)
// and the placement of a page's run-time controls. The dialog itself
// (RunTabDialog, BuildPage) only hands these results to the window layer.
#pragma once

#include "paramdlg/paramdlg.h"

#include <cstddef>
#include <cstdint>

// The block the template is written into.
constexpr size_t DIALOG_TEMPLATE_SIZE = 8192;

// Style bits the template and the page controls use.
constexpr uint32_t TEMPLATE_DIALOG_STYLE = 0x808800C0;    // pop-up, border, system menu, modal frame, font
constexpr uint32_t STYLE_DEFAULT_BUTTON = 0x50010001;     // child, visible, tab stop, default push button
constexpr uint32_t STYLE_PUSH_BUTTON = 0x50010000;        // child, visible, tab stop, push button
constexpr uint32_t STYLE_HIDDEN_BUTTON = 0x40000000;      // child, hidden
constexpr uint32_t STYLE_TITLE_LINE = 0x50000001;         // child, visible, centred text
constexpr uint32_t STYLE_GROUP_BOX = 0x50020007;          // child, visible, group, group box
constexpr uint32_t STYLE_RADIO_BUTTON = 0x50000009;       // child, visible, automatic radio button
constexpr uint32_t STYLE_EDIT = 0x50010080;               // child, visible, tab stop, auto h-scroll
constexpr uint32_t EXSTYLE_EDIT = 0x200;                  // sunken client edge
constexpr uint32_t STYLE_CHOICE_PLACEHOLDER = 0x50030000; // child, visible, group, tab stop
constexpr uint32_t EXSTYLE_CHOICE_PLACEHOLDER = 0x20000;  // static edge
constexpr uint32_t STYLE_CHECK_BOX = 0x50010003;          // child, visible, tab stop, auto check box
constexpr uint32_t STYLE_LABEL = 0x50000000;              // child, visible

// Writes the dialog template of desc into block (size bytes, zero-filled
// first): the header, the bottom-row buttons, the hidden Exit, Open and
// Minimise buttons, the title line and ten choice groups of fifteen radio
// buttons. Sets buttonHeight = textHeight and buttonWidth = 3.6 x buttonHeight
// first. Texts are UTF-8, stored as UTF-16. Returns the bytes used, or 0
// when the template does not fit (block is then all zero).
size_t WriteDialogTemplate(TabDialogSpec *desc, uint8_t *block, size_t size);

// A control's rectangle in the dialog's client pixels.
struct ControlPlace {
    int x, y, width, height;
};

// What a text measures in the dialog font (MeasureText for the real dialog).
using TextMeasure = void (*)(const TabDialogSpec *desc, const char *text, int *width,
                             int *height);

// One row's two controls.
struct RowPlacement {
    int row;                        // index in the whole table
    const char *valueClass;         // "EDIT", "STATIC" (choice placeholder) or "BUTTON"
    char valueText[PARAM_TEXT_CAP];
    uint32_t valueStyle, valueExStyle;
    ControlPlace value;             // id ID_VALUE_BASE + row
    const char *labelText;          // the row's label, or " "
    ControlPlace label;             // id ID_LABEL_BASE + row
    int valueVisible;               // 0: hidden after creation (choice placeholder)
    int labelVisible;               // 0: hidden after creation (choice, check box)
    int isCheckBox;
    int checked;                    // check box state
    int group;                      // choice group of a choice row, else -1
};

// One choice group as it stands on the page.
struct ChoicePlacement {
    int row;
    char captions[PARAM_TEXT_CAP];  // the row's label, cut into NUL-ended pieces
    const char *title;              // group box caption: the label up to the colon
    ControlPlace box;               // id ID_GROUP_BASE + group
    int count;                      // radio buttons used (at most MAX_CHOICES)
    const char *caption[MAX_CHOICES];
    ControlPlace radio[MAX_CHOICES];    // id ID_CHOICE_BASE + 15 x group + k
    int checked[MAX_CHOICES];
};

// The controls of the page shown.
struct PageLayout {
    int rowCount;
    RowPlacement rows[MAX_PAGE_ROWS];
    int groupCount;
    ChoicePlacement groups[MAX_CHOICE_GROUPS];
    int tooManyGroups;              // a choice row found no group left
    int bottom;                     // y below the last row
};

// Places the controls of currentPage on a page area pageWidth pixels wide,
// from textHeight, the column percentages, tabTop and tabHeaderHeight; sets
// desc->choiceTop. Choice rows beyond the tenth on a page get no group and
// take no room.
void LayoutPage(TabDialogSpec *desc, int pageWidth, TextMeasure measure, PageLayout *layout);

// Window ids of the dialog's controls.
constexpr int CMD_CANCEL = 50002;
constexpr int CMD_OK = 50003;
constexpr int CMD_GO = 50004;
constexpr int ID_TAB = 50009;
constexpr int CMD_OPEN = 50012;
constexpr int CMD_EXIT = 50015;
constexpr int CMD_MINIMIZE = 50016;
constexpr int ID_TITLE_LINE = 51011;
constexpr int ID_GROUP_BASE = 41000;
constexpr int ID_CHOICE_BASE = 41011;
constexpr int ID_VALUE_BASE = 31000;
constexpr int ID_LABEL_BASE = 21000;

// Id of radio button k of choice group g.
constexpr int ChoiceButtonId(int g, int k)
{
    return ID_CHOICE_BASE + MAX_CHOICES * g + k;
}
