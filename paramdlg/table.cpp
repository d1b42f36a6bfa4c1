// The description of a tabbed dialog: standard defaults, pages, error box.
#include "paramdlg/paramdlg.h"

#include "platform/text.h"

#include <cstring>

// Fills a tab dialog description with standard values and works out how its flat row table divides
// into pages. The division lives in pageSizes, where element 0 is the number of pages and the
// elements after it are row counts. BuildPageSizes writes such an array from the rows' page-end
// flags; TableRowCount and PageRowRange read the one attached to the description. Attach it after
// setting the defaults, which clear the whole description.
void TabDialogSetDefaults(TabDialogSpec *desc)
{
    memset(desc, 0, sizeof *desc);
    desc->currentPage = 0;
    desc->fontSize = 16;
    desc->valueColumnX = 5;
    desc->valueColumnWidth = 25;
    desc->labelColumnX = 31;
    desc->labelColumnWidth = 64;
    desc->title = "FancyDialog";
    desc->messageBoxes = 0;
    desc->beepOnError = 1;
    desc->dialogX = 50;
    desc->dialogY = 50;
    desc->dialogWidth = 250;
    desc->dialogHeight = 350;
    desc->buttonWidth = 50;
    desc->buttonHeight = 14;
    desc->choiceExtraWidth = 24;
    desc->choiceGap = 1;
    desc->choiceIndent = 10;
    desc->choiceTop = 15;
    desc->tabTop = 30;
    // The standard font name is a constant; a description that lets the user change
    // it points fontName at a buffer of its own.
    static char standardFont[] = "MS Sans Serif";
    desc->fontName = standardFont;
    TextCopy(desc->fileExtension, "prm");
    TextCopy(desc->fileTypeName, "Param.");
    desc->mainWindowMode = 'O';
}

uint32_t TableRowCount(const TabDialogSpec *desc)
{
    if (desc->pageSizes == nullptr)
        return 0;
    uint32_t pages = desc->pageSizes[0] > (uint32_t)MAX_PAGES ? MAX_PAGES : desc->pageSizes[0];
    uint32_t rows = 0;
    for (uint32_t i = 1; i <= pages; ++i)
        rows += desc->pageSizes[i];
    return rows;
}

void PageRowRange(const TabDialogSpec *desc, uint32_t *first, uint32_t *count)
{
    *first = 0;
    *count = 0;
    if (desc->pageSizes == nullptr)
        return;
    uint32_t pages = desc->pageSizes[0] > (uint32_t)MAX_PAGES ? MAX_PAGES : desc->pageSizes[0];
    for (uint32_t i = 1; i <= pages; ++i) {
        // currentPage counts from 0 and the sizes from 1: with sizes {3, 4, 2, 5} and currentPage
        // 1, first is 4 and count 2. A currentPage past the last page leaves count 0.
        if (i - 1 == desc->currentPage) {
            *count = desc->pageSizes[i];
            return;
        }
        *first += desc->pageSizes[i];
    }
}

int BuildPageSizes(const ParamItem *items, uint32_t rowCount, uint32_t *pageSizes)
{
    uint32_t pages = 0;
    uint32_t sinceLastEnd = 0;
    int anyEnded = 0;
    for (uint32_t r = 0; r < rowCount; ++r) {
        ++sinceLastEnd;
        // Without a flag of its own, the last row closes a page only when an earlier row has
        // closed one: five rows with the flag on the second give {2, 2, 3}. With no flag at all
        // the table becomes one page, even when it has no rows.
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
