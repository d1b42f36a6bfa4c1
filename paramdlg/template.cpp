// The in-memory dialog template of a tabbed dialog, and the placement of the
// controls of one page.
#include "paramdlg/template.h"

#include "platform/text.h"

#include <cstring>

namespace {

// Writes little-endian fields into the block and remembers whether
// everything fitted.
struct TemplateWriter {
    uint8_t *block;
    size_t size;
    size_t at;
    int overflow;

    void Bytes(const void *src, size_t n)
    {
        if (overflow || n > size - at) {
            overflow = 1;
            return;
        }
        memcpy(block + at, src, n);
        at += n;
    }
    void Word(uint16_t v)
    {
        uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        Bytes(b, 2);
    }
    void Short(int v) { Word((uint16_t)(int16_t)v); }
    void Dword(uint32_t v)
    {
        Word((uint16_t)v);
        Word((uint16_t)(v >> 16));
    }
    void AlignDword()
    {
        while (!overflow && at % 4 != 0)
            Bytes("", 1);
    }
    // The text as NUL-terminated UTF-16. Bytes that are not UTF-8 become
    // U+FFFD so that a damaged name cannot break the template.
    void Text(const char *text)
    {
        const unsigned char *p = (const unsigned char *)(text ? text : "");
        while (*p) {
            uint32_t c = 0xFFFD;
            int extra = *p >= 0xF0 ? 3 : *p >= 0xE0 ? 2 : *p >= 0xC0 ? 1 : 0;
            if (*p < 0x80) {
                c = *p;
            } else if (*p >= 0xC2 && *p <= 0xF4) {
                uint32_t v = *p & (0x3F >> extra);
                int ok = 1;
                for (int i = 1; i <= extra && ok; ++i)
                    ok = (p[i] & 0xC0) == 0x80;
                if (ok) {
                    for (int i = 1; i <= extra; ++i)
                        v = (v << 6) | (p[i] & 0x3F);
                    int minimum[] = {0, 0x80, 0x800, 0x10000};
                    if (v >= (uint32_t)minimum[extra] && v <= 0x10FFFF &&
                        !(v >= 0xD800 && v <= 0xDFFF)) {
                        c = v;
                        p += extra;
                    }
                }
            }
            ++p;
            if (c > 0xFFFF) {
                c -= 0x10000;
                Word((uint16_t)(0xD800 + (c >> 10)));
                Word((uint16_t)(0xDC00 + (c & 0x3FF)));
            } else {
                Word((uint16_t)c);
            }
        }
        Word(0);
    }

    // One item record: DWORD-aligned, class given by its atom, no creation data.
    void Item(uint32_t style, int x, int y, int width, int height, int id, uint16_t classAtom,
              const char *text)
    {
        AlignDword();
        Dword(style);
        Dword(0);
        Short(x);
        Short(y);
        Short(width);
        Short(height);
        Word((uint16_t)id);
        Word(0xFFFF);
        Word(classAtom);
        Text(text);
        Word(0);
    }
};

} // namespace

size_t WriteDialogTemplate(TabDialogSpec *desc, uint8_t *block, size_t size)
{
    memset(block, 0, size);
    desc->buttonHeight = desc->textHeight;
    desc->buttonWidth = (int)(desc->buttonHeight * 3.6);
    const int BH = desc->buttonHeight, BW = desc->buttonWidth;
    const int width = desc->dialogWidth;
    const int x0 = (width - 2 * BW) / 3;
    const int y0 = (int)(desc->dialogHeight - 1.5 * BH);
    const int go = desc->goButton != 0;
    const int items = 6 + go + MAX_CHOICE_GROUPS * (1 + MAX_CHOICES);

    TemplateWriter w = {block, size, 0, 0};
    w.Dword(TEMPLATE_DIALOG_STYLE);
    w.Dword(0);
    w.Word((uint16_t)items);
    w.Short(desc->dialogX);
    w.Short(desc->dialogY);
    w.Short(desc->dialogWidth);
    w.Short(desc->dialogHeight);
    w.Word(0);      // no menu
    w.Word(0);      // the default dialog class
    w.Text(desc->title);
    w.Word(8);      // the template's own font; the dialog gives its controls desc->font
    w.Text("MS Sans Serif");

    w.Item(STYLE_DEFAULT_BUTTON, x0, y0, BW, BH, go ? CMD_GO : CMD_OK, TEMPLATE_CLASS_BUTTON,
           go ? "&Go" : "OK");
    if (go)
        w.Item(STYLE_PUSH_BUTTON, x0, y0, BW, BH, CMD_OK, TEMPLATE_CLASS_BUTTON, "OK");
    w.Item(STYLE_PUSH_BUTTON, BW + 2 * x0, y0, BW, BH, CMD_CANCEL, TEMPLATE_CLASS_BUTTON,
           "Cancel");
    w.Item(STYLE_HIDDEN_BUTTON, 1, 1, 20, 20, CMD_EXIT, TEMPLATE_CLASS_BUTTON, "E&xit");
    w.Item(STYLE_HIDDEN_BUTTON, 1, 1, 20, 20, CMD_OPEN, TEMPLATE_CLASS_BUTTON, "&Open");
    w.Item(STYLE_HIDDEN_BUTTON, 1, 1, 20, 20, CMD_MINIMIZE, TEMPLATE_CLASS_BUTTON, "Minimi&ze");
    w.Item(STYLE_TITLE_LINE, (int)(width * 0.1), (int)(desc->textHeight * 0.4), (int)(width * 0.8),
           desc->textHeight, ID_TITLE_LINE, TEMPLATE_CLASS_STATIC, desc->title);
    for (int g = 0; g < MAX_CHOICE_GROUPS; ++g) {
        w.Item(STYLE_GROUP_BOX, 10, 30, width - 20, 8 * BH, ID_GROUP_BASE + g,
               TEMPLATE_CLASS_BUTTON, "empty");
        for (int k = 0; k < MAX_CHOICES; ++k)
            w.Item(STYLE_RADIO_BUTTON, (int)(k * BW * 1.5 + 20), 42, (int)(BW * 1.3), BH,
                   ChoiceButtonId(g, k), TEMPLATE_CLASS_BUTTON, "mt");
    }
    if (w.overflow) {
        memset(block, 0, size);
        return 0;
    }
    return w.at;
}

// ---- page layout ---------------------------------------------------------

static uint32_t KindOf(const ParamItem *item)
{
    return item->flags & PARAM_KIND_MASK;
}

// Cuts the choice row's label into the group title and the radio captions.
static void SplitChoiceLabel(ChoicePlacement *group, const char *label)
{
    TextCopy(group->captions, label);
    group->title = group->captions;
    group->count = 0;
    char *colon = strchr(group->captions, ':');
    if (colon == nullptr)
        return;
    *colon = '\0';
    char *p = colon + 1;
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
            group->box = {vx, y, span, step - T / 2};
        }
        group->radio[k] = {x, lineY, width, h};
        x += width + desc->choiceGap;
    }
    const char value = *(const char *)item->value;
    const char *letters = item->letters ? item->letters : "";
    for (int k = 0; k < MAX_CHOICES; ++k)
        group->checked[k] = 0;
    for (int l = 0; letters[l] && l < MAX_CHOICES; ++l)
        group->checked[l] = value == letters[l];
    return step;
}

void LayoutPage(TabDialogSpec *desc, int pageWidth, TextMeasure measure, PageLayout *layout)
{
    const int T = desc->textHeight;
    const int W = pageWidth;
    const int top = desc->tabHeaderHeight + (int)(T * 0.6) + desc->tabTop;
    const int vx = (int)(W * 0.01 * desc->valueColumnX);
    const int vw = (int)(W * 0.01 * desc->valueColumnWidth);
    const int lx = (int)(W * 0.01 * desc->labelColumnX);
    const int lw = (int)(W * 0.01 * desc->labelColumnWidth);
    const int h = (int)(T * 1.3);
    const int lineStep = (int)(T * 1.2);
    const int rowStep = (int)(h * 1.3);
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
            row->value.width = vw + lw;
            row->labelText = " ";
            row->labelVisible = 0;
            row->isCheckBox = 1;
            char text[PARAM_TEXT_CAP];
            FormatValue(desc, text, sizeof text, r);
            row->checked = KindOf(item) == PARAM_YES_NO ? *(const char *)item->value == 'Y'
                                                        : text[0] != '0';
            break;
        }
        default:
            break;
        }
        row->label = {lx, y + T / 4, lw, row->value.height};
        y += step;
    }
    layout->bottom = y;
}
