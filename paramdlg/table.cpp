// The description of a tabbed dialog: standard defaults, pages, error box.
#include "paramdlg/paramdlg.h"

#include "platform/text.h"

#include <cstring>

void TabDialogSetDefaults(TabDialogSpec *spec)
{
    memset(spec, 0, sizeof *spec);
    spec->currentPage = 0;
    spec->fontSize = 16;
    spec->valueColumnX = 5;
    spec->valueColumnWidth = 25;
    spec->labelColumnX = 31;
    spec->labelColumnWidth = 64;
    spec->title = "FancyDialog";
    spec->messageBoxes = 0;
    spec->beepOnError = 1;
    spec->dialogX = 50;
    spec->dialogY = 50;
    spec->dialogWidth = 250;
    spec->dialogHeight = 350;
    spec->buttonWidth = 50;
    spec->buttonHeight = 14;
    spec->choiceExtraWidth = 24;
    spec->choiceGap = 1;
    spec->choiceIndent = 10;
    spec->choiceTop = 15;
    spec->tabTop = 30;
    // The standard font name is a constant; a spec that lets the user change
    // it points fontName at a buffer of its own.
    static char standardFont[] = "MS Sans Serif";
    spec->fontName = standardFont;
    TextCopy(spec->fileExtension, "prm");
    TextCopy(spec->fileTypeName, "Param.");
    spec->mainWindowMode = 'O';
}

uint32_t TableRowCount(const TabDialogSpec *spec)
{
    if (spec->pageSizes == nullptr)
        return 0;
    uint32_t pages = spec->pageSizes[0] > (uint32_t)MAX_PAGES ? MAX_PAGES : spec->pageSizes[0];
    uint32_t rows = 0;
    for (uint32_t i = 1; i <= pages; ++i)
        rows += spec->pageSizes[i];
    return rows;
}

void PageRowRange(const TabDialogSpec *spec, uint32_t *first, uint32_t *count)
{
    *first = 0;
    *count = 0;
    if (spec->pageSizes == nullptr)
        return;
    uint32_t pages = spec->pageSizes[0] > (uint32_t)MAX_PAGES ? MAX_PAGES : spec->pageSizes[0];
    for (uint32_t i = 1; i <= pages; ++i) {
        if (i - 1 == spec->currentPage) {
            *count = spec->pageSizes[i];
            return;
        }
        *first += spec->pageSizes[i];
    }
}

int BuildPageSizes(const ParamItem *items, uint32_t rowCount, uint32_t *pageSizes)
{
    uint32_t pages = 0;
    uint32_t sinceLastEnd = 0;
    int anyEnded = 0;
    for (uint32_t r = 0; r < rowCount; ++r) {
        ++sinceLastEnd;
        int ends = (items[r].flags & PARAM_PAGE_END) || (anyEnded && r + 1 == rowCount);
        if (!ends)
            continue;
        anyEnded = 1;
        if (pages == (uint32_t)MAX_PAGES)
            ShowErrorBox("Error in Dialog Preparation, pagesizes");
        else
            pageSizes[++pages] = sinceLastEnd;
        sinceLastEnd = 0;
    }
    if (!anyEnded) {
        pages = 1;
        pageSizes[1] = rowCount;
    }
    pageSizes[0] = pages;
    return (int)pages;
}

void ShowErrorBox(const char *text)
{
    PfMessageBox(nullptr, text, "Exiting on error", PF_BOX_OK);
}
