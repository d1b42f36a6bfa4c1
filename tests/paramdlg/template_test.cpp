/*
 * Reads dialog templates back from their bytes and checks where a page layout puts its rows, both
 * against numbers worked out by hand. In the first half WriteDialogTemplate fills a block from a
 * TabDialogSpec, and Parse moves a Reader through it to build a ParsedTemplate for comparison. In
 * the second half SmallDialog wraps hand-made rows in a one-page spec, and LayoutPage places them
 * using MeasureEight, so text widths do not depend on a real font.
 */
#include "paramdlg/template.h"

#include "analysis/param_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- reading a dialog template back --------------------------------------

struct TemplateItem {
    // The order matters twice: Parse reads an item in it, and the expected rows in the first test
    // are filled in by position.
    uint32_t style, exStyle;
    int x, y, width, height, id;
    uint16_t classAtom;
    std::string text;
    // Only the size word. Parse skips no data after it, so a nonzero size would put the next item
    // out of step.
    int creationData;
};

struct ParsedTemplate {
    uint32_t style, exStyle;
    int count, x, y, width, height, menu, windowClass;
    std::string title;
    int pointSize;
    std::string face;
    std::vector<TemplateItem> items;
};

class Reader {
public:
    Reader(const uint8_t *b, size_t n) : bytes(b), size(n) {}
    uint16_t Word()
    {
        EXPECT_LE(at + 2, size);
        uint16_t v = (uint16_t)(bytes[at] | bytes[at + 1] << 8);
        at += 2;
        return v;
    }
    // The cast to 16 signed bits keeps negative coordinates: 0xFFFF becomes -1, not 65535.
    int Short() { return (int16_t)Word(); }
    uint32_t Dword()
    {
        // The low half is read in a statement of its own because C++ leaves the order of the two
        // operands of | open; two Word() calls in one expression could swap the halves.
        uint32_t lo = Word();
        return lo | (uint32_t)Word() << 16;
    }
    // UTF-16 back to UTF-8 (the basic plane is enough for the tests).
    std::string Text()
    {
        std::string s;
        // The terminating zero is read too, so at ends up just past the text; an empty text uses
        // up one word.
        for (uint16_t c = Word(); c != 0; c = Word()) {
            if (c < 0x80) {
                s += (char)c;
            } else if (c < 0x800) {
                s += (char)(0xC0 | c >> 6);
                s += (char)(0x80 | (c & 0x3F));
            } else {
                // Three bytes from U+0800 on: U+20AC gives E2 82 AC.
                s += (char)(0xE0 | c >> 12);
                s += (char)(0x80 | ((c >> 6) & 0x3F));
                s += (char)(0x80 | (c & 0x3F));
            }
        }
        return s;
    }
    // Rounds up to a multiple of four counted from the start of the block, not from a memory
    // address: 22 becomes 24, and 24 stays 24.
    void Align() { at = (at + 3) & ~(size_t)3; }
    size_t at = 0;

private:
    const uint8_t *bytes;
    size_t size;
};

// The fields have no tags, so each one is found only by having read those before it; the order of
// the statements is the format. The count in the header decides how many items are read.
ParsedTemplate Parse(const uint8_t *block, size_t size)
{
    Reader r(block, size);
    ParsedTemplate t;
    t.style = r.Dword();
    t.exStyle = r.Dword();
    t.count = r.Word();
    t.x = r.Short();
    t.y = r.Short();
    t.width = r.Short();
    t.height = r.Short();
    t.menu = r.Word();
    t.windowClass = r.Word();
    t.title = r.Text();
    t.pointSize = r.Word();
    t.face = r.Text();
    for (int i = 0; i < t.count; ++i) {
        // Texts vary in length and can leave the cursor two bytes short of the four-byte boundary
        // on which an item starts.
        r.Align();
        TemplateItem item;
        item.style = r.Dword();
        item.exStyle = r.Dword();
        item.x = r.Short();
        item.y = r.Short();
        item.width = r.Short();
        item.height = r.Short();
        item.id = r.Word();
        // This read also moves past the marker word, so it must stay even if the check is dropped.
        EXPECT_EQ(r.Word(), 0xFFFF) << "item " << i << ": class given by atom";
        item.classAtom = r.Word();
        item.text = r.Text();
        item.creationData = r.Word();
        t.items.push_back(item);
    }
    return t;
}

// The analysis dialog as the main window sets it up, with a 16-pixel font.
struct AnalysisDialog {
    AnalysisDialog(char mode)
    {
        SpikeParamsSetDefaults(&params);
        TabDialogSetDefaults(&desc);
        RegisterAnalysisParameters(&desc, &params);
        desc.title = "Spike Detector";
        desc.dialogX = 70;
        desc.dialogY = 10;
        desc.dialogWidth = 218;
        desc.dialogHeight = 258;
        desc.goButton = 1;
        desc.openButton = 1;
        desc.mainWindowMode = mode;
        desc.textHeight = 16;
    }
    SpikeParams params;
    TabDialogSpec desc;
};

TEST(DialogTemplate, HeaderAndItemsOfTheAnalysisDialog)
{
    for (char mode : {'N', 'O'}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        AnalysisDialog dialog(mode);
        uint8_t block[DIALOG_TEMPLATE_SIZE];
        size_t used = WriteDialogTemplate(&dialog.desc, block, sizeof block);
        ASSERT_GT(used, 0u);
        EXPECT_EQ(dialog.desc.buttonHeight, 16);
        EXPECT_EQ(dialog.desc.buttonWidth, 57);
        ParsedTemplate t = Parse(block, sizeof block);

        EXPECT_EQ(t.style, 0x808800C0u);
        EXPECT_EQ(t.exStyle, 0u);
        // Seven fixed items plus ten groups of one box and fifteen radio buttons: 7 + 10 x 16 =
        // 167.
        EXPECT_EQ(t.count, 167);
        EXPECT_EQ(t.x, 70);
        EXPECT_EQ(t.y, 10);
        EXPECT_EQ(t.width, 218);
        EXPECT_EQ(t.height, 258);
        EXPECT_EQ(t.menu, 0);
        EXPECT_EQ(t.windowClass, 0);
        EXPECT_EQ(t.title, "Spike Detector");
        EXPECT_EQ(t.pointSize, 8);
        EXPECT_EQ(t.face, "MS Sans Serif");
        // This has to stop the test, because the loops below index items up to 166 without a
        // further check.
        ASSERT_EQ(t.items.size(), 167u);

        // X0 = (218 - 2 x 57) / 3 = 34, Y0 = 258 - 1.5 x 16 = 234.
        const TemplateItem fixed[] = {
            {0x50010001, 0, 34, 234, 57, 16, 50004, 0x80, "&Go", 0},
            {0x50010000, 0, 34, 234, 57, 16, 50003, 0x80, "OK", 0},
            {0x50010000, 0, 125, 234, 57, 16, 50002, 0x80, "Cancel", 0},
            {0x40000000, 0, 1, 1, 20, 20, 50015, 0x80, "E&xit", 0},
            {0x40000000, 0, 1, 1, 20, 20, 50012, 0x80, "&Open", 0},
            {0x40000000, 0, 1, 1, 20, 20, 50016, 0x80, "Minimi&ze", 0},
            {0x50000001, 0, 21, 6, 174, 16, 51011, 0x82, "Spike Detector", 0},
        };
        for (size_t i = 0; i < std::size(fixed); ++i) {
            const TemplateItem &e = fixed[i], &a = t.items[i];
            SCOPED_TRACE("item " + std::to_string(i + 1) + " " + e.text);
            EXPECT_EQ(a.style, e.style);
            EXPECT_EQ(a.exStyle, 0u);
            EXPECT_EQ(std::vector<int>({a.x, a.y, a.width, a.height}),
                      std::vector<int>({e.x, e.y, e.width, e.height}));
            EXPECT_EQ(a.id, e.id);
            EXPECT_EQ(a.classAtom, e.classAtom);
            EXPECT_EQ(a.text, e.text);
            EXPECT_EQ(a.creationData, 0);
        }
        // Ten groups, each followed by its fifteen radio buttons.
        size_t i = std::size(fixed);
        // The index i runs on from the fixed items, so the box of group g sits at 7 + 16g; for
        // group 1 that is 23.
        for (int g = 0; g < 10; ++g) {
            const TemplateItem &box = t.items[i++];
            EXPECT_EQ(box.style, 0x50020007u) << "group " << g;
            EXPECT_EQ(std::vector<int>({box.x, box.y, box.width, box.height, box.id}),
                      std::vector<int>({10, 30, 198, 128, 41000 + g}))
                << "group " << g;
            EXPECT_EQ(box.text, "empty");
            for (int k = 0; k < 15; ++k) {
                const TemplateItem &radio = t.items[i++];
                EXPECT_EQ(radio.style, 0x50000009u);
                // The x value is cut to an integer: button 1 is at 57 x 1.5 + 20 = 105.5, so 105.
                // Ids run on across groups without gaps; group 1 starts at 41011 + 15 = 41026.
                EXPECT_EQ(std::vector<int>({radio.x, radio.y, radio.width, radio.height, radio.id}),
                          std::vector<int>({(int)(k * 57 * 1.5 + 20), 42, 74, 16,
                                            41011 + 15 * g + k}))
                    << "group " << g << " radio " << k;
                EXPECT_EQ(radio.text, "mt");
                EXPECT_EQ(radio.classAtom, 0x80);
            }
        }
        // Everything after the last item stays zero.
        for (size_t b = used; b < sizeof block; ++b)
            ASSERT_EQ(block[b], 0) << "byte " << b;
    }
}

// Leaving out Go moves the later items up by one: OK takes index 0 along with the style that Go
// had, and the item that repeats the title moves from 6 to 5.
TEST(DialogTemplate, WithoutGoTheFirstButtonIsTheDefaultOk)
{
    AnalysisDialog dialog('O');
    dialog.desc.goButton = 0;
    dialog.desc.title = "Caf\xc3\xa9 \xe2\x82\xac";   // UTF-8 stored as UTF-16
    uint8_t block[DIALOG_TEMPLATE_SIZE];
    ASSERT_GT(WriteDialogTemplate(&dialog.desc, block, sizeof block), 0u);
    ParsedTemplate t = Parse(block, sizeof block);
    EXPECT_EQ(t.count, 166);
    EXPECT_EQ(t.title, "Caf\xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(t.items[0].style, 0x50010001u);
    EXPECT_EQ(t.items[0].id, 50003);
    EXPECT_EQ(t.items[0].text, "OK");
    EXPECT_EQ(t.items[1].id, 50002);
    EXPECT_EQ(t.items[5].text, "Caf\xc3\xa9 \xe2\x82\xac");
}

// Each character takes two bytes in the template, so 3000 of them need 6002 bytes with the
// terminator. The test does not initialise the block, so the zeros it looks for must have been
// written by WriteDialogTemplate although it failed.
TEST(DialogTemplate, ATitleThatDoesNotFitLeavesAnEmptyBlock)
{
    AnalysisDialog dialog('O');
    std::string title(3000, 'x');
    dialog.desc.title = title.c_str();
    uint8_t block[DIALOG_TEMPLATE_SIZE];
    EXPECT_EQ(WriteDialogTemplate(&dialog.desc, block, sizeof block), 0u);
    for (uint8_t b : block)
        ASSERT_EQ(b, 0);
}

// ---- page layout ---------------------------------------------------------

// Eight pixels a character, a line of 16.
void MeasureEight(const TabDialogSpec *, const char *text, int *width, int *height)
{
    *width = 8 * (int)strlen(text);
    *height = 16;
}

// A one-page table of any rows, with a 16-pixel font.
struct SmallDialog {
    // The pointers in desc are taken only after the rows have moved into items. A copy of this
    // object would still point at the rows and page sizes of the first one.
    explicit SmallDialog(std::vector<ParamItem> rows) : items(std::move(rows))
    {
        TabDialogSetDefaults(&desc);
        // The first entry is the number of pages, the next the number of rows on that page.
        pages[0] = 1;
        pages[1] = (uint32_t)items.size();
        desc.items = items.data();
        desc.pageSizes = pages;
        desc.textHeight = 16;
        desc.tabTop = 38;
        desc.tabHeaderHeight = 0;
    }
    std::vector<ParamItem> items;
    uint32_t pages[2];
    TabDialogSpec desc;
};

TEST(PageLayout, EditRowsFollowTheTextHeight)
{
    int values[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<ParamItem> rows;
    const char *labels[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (int i = 0; i < 8; ++i)
        rows.push_back({&values[i], nullptr, PARAM_INT, labels[i], 0, 0, 0});
    SmallDialog dialog(rows);
    PageLayout layout;
    LayoutPage(&dialog.desc, 400, MeasureEight, &layout);

    // T 16: control height 20, row step 26, line step 19, choiceTop 14;
    // top = 0 + 9 + 38.
    const int top = 47;
    EXPECT_EQ(dialog.desc.choiceTop, 14);
    ASSERT_EQ(layout.rowCount, 8);
    EXPECT_EQ(layout.bottom - top, 208);
    for (int p = 0; p < 8; ++p) {
        const RowPlacement &row = layout.rows[p];
        SCOPED_TRACE("row " + std::to_string(p));
        EXPECT_EQ(row.row, p);
        EXPECT_STREQ(row.valueClass, "EDIT");
        EXPECT_EQ(row.valueText, std::to_string(p));
        EXPECT_EQ(row.valueStyle, 0x50010080u);
        EXPECT_EQ(row.valueExStyle, 0x200u);
        // Columns 5, 25, 31 and 64 percent of 400.
        EXPECT_EQ(std::vector<int>({row.value.x, row.value.y, row.value.width, row.value.height}),
                  std::vector<int>({20, top + 26 * p, 100, 20}));
        EXPECT_EQ(std::vector<int>({row.label.x, row.label.y, row.label.width, row.label.height}),
                  std::vector<int>({124, top + 26 * p + 4, 256, 20}));
        EXPECT_STREQ(row.labelText, labels[p]);
        EXPECT_TRUE(row.valueVisible && row.labelVisible);
    }
}

TEST(PageLayout, ChoiceGroupsWrapAndCheckTheirLetter)
{
    char method = 'R', epoch = 'C', odd = 'Z';
    char yes = 'Y';
    int flag = 1;
    float real = 0.5f;
    // The text before the colon is the group's title, and the comma-separated rest its captions.
    // The caption with the index of the stored letter is checked: 'R' is at index 1 of "TR", so
    // "RMS noise" is.
    SmallDialog dialog({
        {&method, "TR", PARAM_CHOICE, "Detection method:Threshold,RMS noise", 0, 0, 0},
        {&epoch, "ABCDEFN", PARAM_CHOICE, "Stimulus Epoch for counting:A,B,C,D,E,F,None", 0, 0, 0},
        {&odd, "TR", PARAM_CHOICE, "Odd:One,Two", 0, 0, 0},
        {&yes, nullptr, PARAM_YES_NO, "Export Amplitudes", 0, 0, 0},
        {&flag, nullptr, PARAM_FLAG, "Flag", 0, 0, 0},
        {&real, nullptr, PARAM_REAL, "Real", 0, 0, 0},
    });
    PageLayout layout;
    // 300 pixels: VX 15, VW + LW 267, radio lines end at 267 + 10.
    LayoutPage(&dialog.desc, 300, MeasureEight, &layout);
    const int top = 47;
    ASSERT_EQ(layout.groupCount, 3);
    EXPECT_EQ(layout.tooManyGroups, 0);

    // Two captions on one line; the second one checked.
    const ChoicePlacement &g0 = layout.groups[0];
    EXPECT_STREQ(g0.title, "Detection method");
    ASSERT_EQ(g0.count, 2);
    EXPECT_STREQ(g0.caption[1], "RMS noise");
    EXPECT_EQ(std::vector<int>({g0.box.x, g0.box.y, g0.box.width, g0.box.height}),
              std::vector<int>({15, top, 267, 44 - 8}));
    // A radio button is its caption plus 24 pixels wide: 9 letters give 72 + 24 = 96. The next one
    // follows after a gap of 1, at 122.
    EXPECT_EQ(std::vector<int>({g0.radio[0].x, g0.radio[0].y, g0.radio[0].width}),
              std::vector<int>({25, top + 14, 72 + 24}));
    EXPECT_EQ(g0.radio[1].x, 25 + 96 + 1);
    EXPECT_EQ(std::vector<int>({g0.checked[0], g0.checked[1]}), std::vector<int>({0, 1}));

    // Six captions of 32 pixels fit a line (x 25 .. 222); "None" wraps.
    const ChoicePlacement &g1 = layout.groups[1];
    int y1 = top + 44;
    ASSERT_EQ(g1.count, 7);
    EXPECT_EQ(std::vector<int>({g1.radio[5].x, g1.radio[5].y}), std::vector<int>({190, y1 + 14}));
    EXPECT_EQ(std::vector<int>({g1.radio[6].x, g1.radio[6].y, g1.radio[6].width}),
              std::vector<int>({25, y1 + 33, 4 * 8 + 24}));
    EXPECT_EQ(g1.box.height, 44 + 19 - 8);
    EXPECT_EQ(g1.checked[2], 1);

    // A letter that is not in letters checks nothing.
    const ChoicePlacement &g2 = layout.groups[2];
    int y2 = y1 + 44 + 19;
    EXPECT_EQ(g2.box.y, y2);
    EXPECT_EQ(std::vector<int>({g2.checked[0], g2.checked[1]}), std::vector<int>({0, 0}));

    // Placeholders are hidden; check boxes show their label as caption.
    const RowPlacement &placeholder = layout.rows[1];
    EXPECT_STREQ(placeholder.valueClass, "STATIC");
    EXPECT_EQ(placeholder.valueStyle, 0x50030000u);
    EXPECT_EQ(placeholder.valueExStyle, 0x20000u);
    EXPECT_EQ(placeholder.value.height, 40);
    EXPECT_EQ(placeholder.group, 1);
    EXPECT_FALSE(placeholder.valueVisible || placeholder.labelVisible);
    const RowPlacement &check = layout.rows[3];
    // The first row after the groups starts where they end, at 154 + 44 = 198; the placeholders
    // take no height.
    EXPECT_EQ(check.value.y, y2 + 44);
    EXPECT_STREQ(check.valueClass, "BUTTON");
    EXPECT_STREQ(check.valueText, "Export Amplitudes");
    EXPECT_EQ(check.valueStyle, 0x50010003u);
    EXPECT_EQ(check.value.width, 267);
    EXPECT_TRUE(check.checked && check.valueVisible && !check.labelVisible);
    EXPECT_TRUE(layout.rows[4].checked);
    EXPECT_STREQ(layout.rows[5].valueText, "0.5");
    EXPECT_EQ(layout.bottom, y2 + 44 + 26 * 3);
}

// There is room for ten groups. The eleventh choice row sets tooManyGroups, gets -1 instead of a
// group index (0 is a valid one) and adds no height, so the page ends at 47 + 440 = 487.
TEST(PageLayout, AnEleventhChoiceRowFindsNoGroup)
{
    char letters[11];
    std::vector<ParamItem> rows;
    for (int i = 0; i < 11; ++i) {
        letters[i] = 'A';
        rows.push_back({&letters[i], "AB", PARAM_CHOICE, "Pick:A,B", 0, 0, 0});
    }
    SmallDialog dialog(rows);
    PageLayout layout;
    LayoutPage(&dialog.desc, 300, MeasureEight, &layout);
    EXPECT_EQ(layout.groupCount, 10);
    EXPECT_EQ(layout.tooManyGroups, 1);
    EXPECT_EQ(layout.rows[10].group, -1);
    EXPECT_EQ(layout.bottom, 47 + 10 * 44);
}

} // namespace
