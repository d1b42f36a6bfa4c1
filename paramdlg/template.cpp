// The in-memory dialog template of a tabbed dialog, and the placement of the
// controls of one page.
#include "paramdlg/template.h"

#include "platform/dlgtemplate.h"
#include "platform/text.h"

#include <cstring>

// Turns a tab dialog description into two results without creating a window itself: a dialog
// template in memory and the placement of the current page's controls. WriteDialogTemplate lays
// down the buttons and a fixed stock of choice groups. LayoutPage takes the rows of the page from
// PageRowRange, picks a control for each by its kind and passes choice rows to LayoutChoiceGroup,
// which fills the next group. Both work from textHeight, which the defaults leave at zero, so it
// must be set first.
size_t WriteDialogTemplate(TabDialogSpec *desc, uint8_t *block, size_t size)
{
    memset(block, 0, size);
    desc->buttonHeight = desc->textHeight;
    desc->buttonWidth = (int)(desc->buttonHeight * 3.6);
    const int BH = desc->buttonHeight, BW = desc->buttonWidth;
    const int width = desc->dialogWidth;
    // Two buttons leave three equal gaps. With textHeight 14 and width 250, BW is 50 (50.4 cut
    // down) and x0 is 50, so the left button starts at 50 and Cancel at 50 + 2 * 50 = 150.
    const int x0 = (width - 2 * BW) / 3;
    const int y0 = (int)(desc->dialogHeight - 1.5 * BH);
    const int go = desc->goButton != 0;

    // The template's own font; the dialog gives its controls desc->font.
    PfTemplateWriter w;
    PfTemplateBegin(&w, block, size, TEMPLATE_DIALOG_STYLE, 0, desc->dialogX, desc->dialogY,
                    desc->dialogWidth, desc->dialogHeight, desc->title, 8, "MS Sans Serif");
    PfTemplateAddItem(&w, STYLE_DEFAULT_BUTTON, 0, x0, y0, BW, BH, go ? CMD_GO : CMD_OK,
                      PF_ATOM_BUTTON, go ? "&Go" : "OK");
    // With a Go button, OK gets the very same rectangle, so the two lie on top of each other and
    // Go is the default button.
    if (go)
        PfTemplateAddItem(&w, STYLE_PUSH_BUTTON, 0, x0, y0, BW, BH, CMD_OK, PF_ATOM_BUTTON, "OK");
    PfTemplateAddItem(&w, STYLE_PUSH_BUTTON, 0, BW + 2 * x0, y0, BW, BH, CMD_CANCEL, PF_ATOM_BUTTON,
                      "Cancel");
    PfTemplateAddItem(&w, STYLE_HIDDEN_BUTTON, 0, 1, 1, 20, 20, CMD_EXIT, PF_ATOM_BUTTON, "E&xit");
    PfTemplateAddItem(&w, STYLE_HIDDEN_BUTTON, 0, 1, 1, 20, 20, CMD_OPEN, PF_ATOM_BUTTON, "&Open");
    PfTemplateAddItem(&w, STYLE_HIDDEN_BUTTON, 0, 1, 1, 20, 20, CMD_MINIMIZE, PF_ATOM_BUTTON,
                      "Minimi&ze");
    PfTemplateAddItem(&w, STYLE_TITLE_LINE, 0, (int)(width * 0.1), (int)(desc->textHeight * 0.4),
                      (int)(width * 0.8), desc->textHeight, ID_TITLE_LINE, PF_ATOM_STATIC,
                      desc->title);
    // Every group and radio button gets the same provisional place and caption here. The real ones
    // depend on the page and come from LayoutPage.
    for (int g = 0; g < MAX_CHOICE_GROUPS; ++g) {
        PfTemplateAddItem(&w, STYLE_GROUP_BOX, 0, 10, 30, width - 20, 8 * BH, ID_GROUP_BASE + g,
                          PF_ATOM_BUTTON, "empty");
        for (int k = 0; k < MAX_CHOICES; ++k)
            PfTemplateAddItem(&w, STYLE_RADIO_BUTTON, 0, (int)(k * BW * 1.5 + 20), 42,
                              (int)(BW * 1.3), BH, ChoiceButtonId(g, k), PF_ATOM_BUTTON, "mt");
    }
    size_t used = PfTemplateSize(&w);
    if (used == 0)
        memset(block, 0, size);
    return used;
}

// ---- page layout ---------------------------------------------------------

static uint32_t KindOf(const ParamItem *item)
{
    return item->flags & PARAM_KIND_MASK;
}

// Cuts the choice row's label into the group title and the radio captions.
static void SplitChoiceLabel(ChoicePlacement *group, const char *label)
{
    // Works on a copy because the cuts overwrite characters and the label belongs to the table.
    // "Mode:Fast,Slow" gives the title "Mode" and the captions "Fast" and "Slow"; blanks after a
    // colon or comma stay in the caption. Title and captions point into this copy, so they last as
    // long as the group does and would go stale if it were copied elsewhere.
    TextCopy(group->captions, label);
    group->title = group->captions;
    group->count = 0;
    // A label without a colon becomes the title as a whole and the group has no radio buttons.
    char *colon = strchr(group->captions, ':');
    if (colon == nullptr)
        return;
    *colon = '\0';
    char *p = colon + 1;
    // A comma after the last permitted caption still ends that caption, and the text behind it is
    // dropped.
    while (group->count < MAX_CHOICES) {
        group->caption[group->count++] = p;
        char *comma = strchr(p, ',');
        if (comma == nullptr)
            break;
        *comma = '\0';
        p = comma + 1;
    }
}

// Places choice group g for the row at y; returns the row's step, which grows
// by one line step for every wrapped line of radio buttons.
static int LayoutChoiceGroup(TabDialogSpec *desc, TextMeasure measure, ChoicePlacement *group,
                             int row, int y, int vx, int span, int h, int lineStep)
{
    const int T = desc->textHeight;
    const ParamItem *item = &desc->items[row];
    // For textHeight 16, h is 20 and step 44, and the box is 44 - 8 = 36 high. The half text
    // height taken off keeps the box clear of the row below.
    int step = (int)(h * 2.2);
    group->row = row;
    SplitChoiceLabel(group, item->label);
    group->box = {vx, y, span, step - T / 2};
    int x = vx + desc->choiceIndent;
    int lineY = y + desc->choiceTop;
    for (int k = 0; k < group->count; ++k) {
        int textWidth = 0, textHeight = 0;
        measure(desc, group->caption[k], &textWidth, &textHeight);
        int width = textWidth + desc->choiceExtraWidth;
        if (x + width > span + desc->choiceIndent) {
            x = vx + desc->choiceIndent;
            lineY += lineStep;
            step += lineStep;
            // The box was sized for fewer lines, so it is set again from the larger step.
            group->box = {vx, y, span, step - T / 2};
        }
        group->radio[k] = {x, lineY, width, h};
        x += width + desc->choiceGap;
    }
    const char value = *(const char *)item->value;
    const char *letters = item->letters ? item->letters : "";
    for (int k = 0; k < MAX_CHOICES; ++k)
        group->checked[k] = 0;
    // Letters pair with radio buttons by position: with letters "FS" and a stored 'S', button 1 is
    // checked. A value that matches no letter, or a row without letters, leaves the group with
    // nothing checked.
    for (int l = 0; letters[l] && l < MAX_CHOICES; ++l)
        group->checked[l] = value == letters[l];
    return step;
}

void LayoutPage(TabDialogSpec *desc, int pageWidth, TextMeasure measure, PageLayout *layout)
{
    const int T = desc->textHeight;
    const int W = pageWidth;
    const int top = desc->tabHeaderHeight + (int)(T * 0.6) + desc->tabTop;
    // Column positions and widths are percentages of the page width: on a page 400 wide, the
    // default value column at 5 and 25 percent starts at 20 and is 100 wide.
    const int vx = (int)(W * 0.01 * desc->valueColumnX);
    const int vw = (int)(W * 0.01 * desc->valueColumnWidth);
    const int lx = (int)(W * 0.01 * desc->labelColumnX);
    const int lw = (int)(W * 0.01 * desc->labelColumnWidth);
    const int h = (int)(T * 1.3);
    const int lineStep = (int)(T * 1.2);
    const int rowStep = (int)(h * 1.3);
    // Must be set before the rows are placed, because LayoutChoiceGroup takes the first radio
    // line's offset from it.
    desc->choiceTop = (int)(T * 0.9);

    uint32_t first = 0, count = 0;
    PageRowRange(desc, &first, &count);
    if (count > (uint32_t)MAX_PAGE_ROWS)
        count = MAX_PAGE_ROWS;
    layout->rowCount = (int)count;
    layout->groupCount = 0;
    layout->tooManyGroups = 0;

    int y = top;
    for (uint32_t p = 0; p < count; ++p) {
        const int r = (int)(first + p);
        const ParamItem *item = &desc->items[r];
        RowPlacement *row = &layout->rows[p];
        row->row = r;
        // Each row starts out as a visible edit box with its label beside it; the cases below
        // change what differs. All fields are set anew, so a layout can be reused for another
        // page.
        row->valueClass = "EDIT";
        row->valueText[0] = '\0';
        row->valueStyle = STYLE_EDIT;
        row->valueExStyle = EXSTYLE_EDIT;
        row->value = {vx, y, vw, h};
        row->labelText = item->label;
        row->valueVisible = 1;
        row->labelVisible = 1;
        row->isCheckBox = 0;
        row->checked = 0;
        row->group = -1;
        int step = rowStep;
        switch (KindOf(item)) {
        case PARAM_TEXT:
        case PARAM_INT:
        case PARAM_REAL:
            FormatValue(desc, row->valueText, sizeof row->valueText, r);
            break;
        case PARAM_CHOICE:
            row->valueClass = "STATIC";
            TextCopy(row->valueText, " ");
            row->valueStyle = STYLE_CHOICE_PLACEHOLDER;
            row->valueExStyle = EXSTYLE_CHOICE_PLACEHOLDER;
            row->value = {vx, y, vw + lw, 2 * h};
            row->labelText = " ";
            row->valueVisible = 0;
            row->labelVisible = 0;
            if (layout->groupCount >= MAX_CHOICE_GROUPS) {
                layout->tooManyGroups = 1;
                // A zero step puts the next row at this same y. The hidden placeholder is still
                // recorded, and group stays -1.
                step = 0;
                break;
            }
            row->group = layout->groupCount;
            step = LayoutChoiceGroup(desc, measure, &layout->groups[layout->groupCount], r, y,
                                     vx, vw + lw, h, lineStep);
            ++layout->groupCount;
            break;
        case PARAM_YES_NO:
        case PARAM_FLAG: {
            row->valueClass = "BUTTON";
            TextCopy(row->valueText, item->label);
            row->valueStyle = STYLE_CHECK_BOX;
            row->valueExStyle = 0;
            // The check box carries the label as its own caption, so it spans both columns and the
            // separate label is hidden.
            row->value.width = vw + lw;
            row->labelText = " ";
            row->labelVisible = 0;
            row->isCheckBox = 1;
            char text[PARAM_TEXT_CAP];
            FormatValue(desc, text, sizeof text, r);
            // A yes/no row holds a character and is read directly; a flag row is judged by the "1"
            // or "0" that FormatValue writes.
            row->checked = KindOf(item) == PARAM_YES_NO ? *(const char *)item->value == 'Y'
                                                        : text[0] != '0';
            break;
        }
        default:
            break;
        }
        // Comes after the switch so that the label takes the final height of the value control.
        // The quarter text height moves it down towards the text line of the edit box.
        row->label = {lx, y + T / 4, lw, row->value.height};
        y += step;
    }
    layout->bottom = y;
}
