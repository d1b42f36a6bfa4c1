// The progress window on the real toolkit: its template, its lines and
// button, and the two-colour bar.
#include "gui_support.h"

#include "analysis/progress.h"
#include "platform/dlgtemplate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<PfTemplateItem> gItems;
// Items are appended as the reader meets them, so an index in gItems is a position in the
// template. The list has to be emptied before each read.
void Collect(const PfTemplateItem *item, void *) { gItems.push_back(*item); }

// TearDown destroys the window even when the test never opened one or has already closed it, so
// DestroyProgressWindow has to accept both.
class ProgressWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = PfSetUi(PfDesktopScriptedUi());
        PfScriptedReset();
        ProgressInfoSetDefaults(&info);
        info.fontHeight = 10;
        info.headingText = "Detecting Spikes";
        info.statusText = "Episode   5, Electrode   0, Total Spikes    12";
        info.showStatus = 1;
        info.showCancel = 0;
    }
    void TearDown() override
    {
        DestroyProgressWindow(&info);
        PfSetUi(previous_);
    }
    ProgressInfo info;
    const PfUiServices *previous_ = nullptr;
};

TEST_F(ProgressWindow, TheTemplateHoldsSevenItemsInTheirOrder)
{
    // Set by hand because no window is opened here to measure the font. The button's size and
    // place follow from it: 57.6 is cut to 57, and 70 - 24 gives 46.
    info.textHeight = 16;
    static uint8_t block[PROGRESS_TEMPLATE_SIZE];
    size_t size = BuildProgressTemplate(&info, block, sizeof block);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(info.buttonHeight, 16);
    EXPECT_EQ(info.buttonWidth, 57);   // 16 x 3.6
    EXPECT_EQ(info.buttonTop, 46);     // 70 - 1.5 x 16
    PfTemplateHeader header;
    gItems.clear();
    ASSERT_EQ(PfTemplateRead(block, size, &header, Collect, nullptr), 1);
    EXPECT_STREQ(header.title, "Progress");
    EXPECT_EQ(header.itemCount, 7);
    EXPECT_EQ(header.width, 220);
    EXPECT_EQ(header.height, 70);
    EXPECT_EQ(header.pointSize, 8);
    EXPECT_STREQ(header.faceName, "MS Sans Serif");
    // The expected items by position. All five buttons stand before the two text lines, although
    // the text lines have the lower ids.
    struct Row {
        int id;
        const char *className, *text;
        int y;
    } rows[] = {
        {33004, "button", "", 46}, {33005, "button", "", 46}, {33006, "button", "", 46},
        {33007, "button", "", 46}, {33008, "button", "&Cancel", 46},
        {33000, "static", "Detecting Spikes", 6},
        {33001, "static", "Episode   5, Electrode   0, Total Spikes    12", 23},
    };
    // Fatal because the loop below indexes seven items.
    ASSERT_EQ(gItems.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(gItems[i].id, rows[i].id);
        EXPECT_STREQ(gItems[i].className, rows[i].className);
        EXPECT_STREQ(gItems[i].text, rows[i].text);
        EXPECT_EQ(gItems[i].y, rows[i].y);
    }
    // The low four bits of a button's style hold its type; the remaining bits are flags that do
    // not matter here.
    EXPECT_EQ(gItems[4].style & 0xF, (uint32_t)PF_BS_DEFPUSHBUTTON);
    // Centred with whole numbers: 163 / 2 gives 81.
    EXPECT_EQ(gItems[4].x, (220 - 57) / 2);
}

TEST_F(ProgressWindow, TheShowFlagsDecideWhatIsVisible)
{
    // Each row hides a different one of the three parts, so a flag wired to the wrong control
    // shows up.
    struct Row {
        int showHeading, showStatus, showCancel;
    } rows[] = {{1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    for (const Row &row : rows) {
        // Gives the three flags as digits, so 101 means heading and button without status.
        SCOPED_TRACE(row.showHeading * 100 + row.showStatus * 10 + row.showCancel);
        info.showHeading = row.showHeading;
        info.showStatus = row.showStatus;
        info.showCancel = row.showCancel;
        ShowProgressWindow(nullptr, &info);
        ASSERT_NE(info.window, nullptr);
        EXPECT_EQ(info.windowOpen, 1);
        EXPECT_EQ(info.percent, 1);
        EXPECT_EQ(PfIsWindowVisible(info.window), 1);
        EXPECT_EQ(PfIsWindowVisible(PfGetDlgItem(info.window, PROGRESS_ID_HEADING)), row.showHeading);
        EXPECT_EQ(PfIsWindowVisible(PfGetDlgItem(info.window, PROGRESS_ID_STATUS)), row.showStatus);
        EXPECT_EQ(PfIsWindowVisible(PfGetDlgItem(info.window, PROGRESS_ID_CANCEL)), row.showCancel);
        for (int id = PROGRESS_ID_SPARE_FIRST; id <= PROGRESS_ID_SPARE_LAST; ++id)
            EXPECT_EQ(PfIsWindowVisible(PfGetDlgItem(info.window, id)), 0);
        EXPECT_EQ(PfIsWindowVisible(info.bar), 1);
        // The status text is set even while its line is hidden.
        info.statusText = "changed";
        // A changed field reaches the window only through this call.
        UpdateProgress(&info);
        char text[64];
        PfGetWindowText(PfGetDlgItem(info.window, PROGRESS_ID_STATUS), text, sizeof text);
        EXPECT_STREQ(text, "changed");
        // Copied first, so the check after closing does not depend on what DestroyProgressWindow
        // leaves in info.window.
        PfWindow window = info.window;
        DestroyProgressWindow(&info);
        EXPECT_EQ(PfIsWindow(window), 0);
        EXPECT_EQ(info.windowOpen, 0);
        // Put back so that the next row opens with another text. Otherwise its "changed" could
        // already be there before UpdateProgress runs.
        info.statusText = "";
    }
}

TEST_F(ProgressWindow, TheBarIsFilledToThePercentageInTwoColours)
{
    ShowProgressWindow(nullptr, &info);
    PfRect bar;
    PfGetClientRect(info.bar, &bar);
    // Keeps the two sample points, at 1 and at right - 2, well apart.
    ASSERT_GT(bar.right, 20);
    const uint32_t green = 0x0000FF00, white = 0x00FFFFFF;
    struct Row {
        int percent;
        uint32_t left, right;   // colours at the bar's two ends, clear of the text
    } rows[] = {{0, white, white}, {50, green, white}, {100, green, green}};
    // One window serves all the rows, so the bar must repaint correctly from white to half and
    // then to full.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.percent);
        info.percent = row.percent;
        UpdateProgress(&info);
        uint32_t left = 0, right = 0;
        ASSERT_EQ(PfGetWindowPixel(info.bar, 1, 1, &left), 1);
        ASSERT_EQ(PfGetWindowPixel(info.bar, bar.right - 2, 1, &right), 1);
        EXPECT_EQ(left, row.left);
        EXPECT_EQ(right, row.right);
    }
    // The text straddles the edge at 50 %: white on green to its left, green
    // on white to its right, so both colours appear in the middle rows.
    info.percent = 50;
    UpdateProgress(&info);
    // Each counts the pixels that differ from the background of their half, which are those of the
    // text, blended edges included.
    int greenOnRight = 0, whiteOnLeft = 0;
    for (int y = 0; y < bar.bottom; ++y) {
        for (int x = 0; x < bar.right; ++x) {
            uint32_t c = 0;
            PfGetWindowPixel(info.bar, x, y, &c);
            // The columns next to the edge are left out, as rounding may give them either colour.
            // With a bar 200 wide, the right side starts at 101 and the left side ends at 98.
            if (x >= bar.right / 2 + 1 && c != white)
                ++greenOnRight;
            if (x < bar.right / 2 - 1 && c != green)
                ++whiteOnLeft;
        }
    }
    EXPECT_GT(greenOnRight, 0);
    EXPECT_GT(whiteOnLeft, 0);
}

TEST_F(ProgressWindow, ItIsDraggedByAnyPointAndKeepsTheLastButton)
{
    info.showCancel = 1;
    ShowProgressWindow(nullptr, &info);
    PfRect before, after;
    PfGetWindowRect(info.window, &before);
    // Pressed at (3, 3) and moved to (13, 8), the window must shift by the difference of 10 and 5,
    // not jump to the pointer.
    PfSimulateMouse(info.window, PF_MSG_LBUTTONDOWN, 3, 3);
    PfSimulateMouse(info.window, PF_MSG_MOUSEMOVE, 13, 8);
    PfSimulateMouse(info.window, PF_MSG_LBUTTONUP, 13, 8);
    PfGetWindowRect(info.window, &after);
    EXPECT_EQ(after.left - before.left, 10);
    EXPECT_EQ(after.top - before.top, 5);
    // The button's command is sent directly, so this tests how it is recorded and not the click
    // itself. TearDown closes the window.
    PfSendMessage(info.window, PF_MSG_COMMAND, PfMakeLong(PROGRESS_ID_CANCEL, 0), 0);
    EXPECT_EQ(info.lastButton, PROGRESS_ID_CANCEL);
}

} // namespace
