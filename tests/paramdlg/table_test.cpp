/*
 * Checks the layout of parameter tables: the rows of the analysis table, how page end flags divide
 * rows into pages, and the defaults a descriptor starts with. Page sizes are an array whose first
 * entry is the number of pages, followed by the row count of each. Table errors appear as message
 * boxes, which the scripted services write to a log that the tests read as text.
 */
#include "analysis/param_table.h"
#include "paramdlg/paramdlg.h"
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Tables : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Replaces the services for the whole process and empties the log, so boxes from an
        // earlier test cannot be counted here. TearDown puts the old set back.
        previousUi = PfSetUi(PfScriptedUi());
        PfScriptedReset();
    }
    void TearDown() override { PfSetUi(previousUi); }
    const PfUiServices *previousUi = nullptr;
};

TEST_F(Tables, AnalysisTableHas34RowsOnFourNamedPages)
{
    SpikeParams params;
    SpikeParamsSetDefaults(&params);
    TabDialogSpec desc;
    TabDialogSetDefaults(&desc);
    RegisterAnalysisParameters(&desc, &params);

    // Entry 0 must be right before the others mean anything, hence the assertion. The page sizes
    // 8, 9, 8 and 9 add up to the 34 rows.
    ASSERT_EQ(desc.pageSizes[0], 4u);
    EXPECT_EQ(desc.pageSizes[1], 8u);
    EXPECT_EQ(desc.pageSizes[2], 9u);
    EXPECT_EQ(desc.pageSizes[3], 8u);
    EXPECT_EQ(desc.pageSizes[4], 9u);
    EXPECT_EQ(TableRowCount(&desc), 34u);
    const char *names[] = {"Main", "Intracellular", "Output", "Extracellular"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(desc.pageNames[i], names[i]);
    EXPECT_EQ(std::string(PfScriptedLog()), "");

    // Spot checks of the combined codes and the bounds' order.
    EXPECT_EQ(desc.items[2].flags, 66u);
    EXPECT_EQ(desc.items[2].upperBound, 15);
    EXPECT_EQ(desc.items[2].lowerBound, 0);
    EXPECT_EQ(desc.items[9].flags, 68u);
    EXPECT_EQ(desc.items[9].lowerBound, -60);
    EXPECT_EQ(desc.items[9].upperBound, 50);
    EXPECT_EQ(desc.items[16].flags, 516u);
    EXPECT_EQ(desc.items[24].flags, 528u);
    EXPECT_STREQ(desc.items[8].letters, "ABCDEFN");
    // Rows refer to the caller's structure itself, not to a copy of its values.
    EXPECT_EQ(desc.items[8].value, &params.stimulusEpoch);
    EXPECT_EQ(desc.items[33].value, &params.noiseUsePretrigger);

    // Pages count from 0 here while their sizes start at entry 1. Page 2 begins after 8 + 9 = 17
    // rows and takes its count of 8 from entry 3.
    desc.currentPage = 2;
    uint32_t first = 0, count = 0;
    PageRowRange(&desc, &first, &count);
    EXPECT_EQ(first, 17u);
    EXPECT_EQ(count, 8u);
    // A page beyond the last has no rows, so a loop over the range does nothing.
    desc.currentPage = 9;
    PageRowRange(&desc, &first, &count);
    EXPECT_EQ(count, 0u);
}

// Makes one integer row per flag value and returns the page sizes alone. The array has one slot
// more than MAX_PAGES, because entry 0 is not a page size and is left out of the result.
std::vector<uint32_t> Pages(const std::vector<uint32_t> &flags)
{
    std::vector<ParamItem> rows(flags.size());
    for (size_t i = 0; i < flags.size(); ++i)
        rows[i] = ParamItem{nullptr, nullptr, PARAM_INT | flags[i], "row", 0, 0, 0};
    uint32_t sizes[MAX_PAGES + 1] = {};
    int n = BuildPageSizes(rows.data(), (uint32_t)rows.size(), sizes);
    return std::vector<uint32_t>(sizes + 1, sizes + 1 + n);
}

// A flagged row is the last of its page. In {0, E, 0, E} the pages have two rows each, and the
// closing flag does not open an empty third page. An empty table still has one page, of size 0.
TEST_F(Tables, PageRule)
{
    const uint32_t E = PARAM_PAGE_END;
    struct Case {
        const char *name;
        std::vector<uint32_t> flags;
        std::vector<uint32_t> pages;
    } cases[] = {
        {"no page end is one page", {0, 0, 0}, {3}},
        {"last row ends its page once", {0, E, 0, E}, {2, 2}},
        {"rows after the last end form a page", {E, 0, 0}, {1, 2}},
        {"empty table", {}, {0}},
        {"six pages fit", {E, E, E, E, E, E}, {1, 1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Pages(c.flags), c.pages) << c.name;
    EXPECT_EQ(std::string(PfScriptedLog()), "");

    // A seventh page is too many: the error is reported and the first six pages stay as they were
    // counted.
    EXPECT_EQ(Pages({E, E, E, E, E, E, E}), (std::vector<uint32_t>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(std::string(PfScriptedLog()),
              "box|Exiting on error|Error in Dialog Preparation, pagesizes|0\n");
}

TEST_F(Tables, StandardDefaultsAndErrorBox)
{
    TabDialogSpec desc;
    TabDialogSetDefaults(&desc);
    EXPECT_EQ(desc.fontSize, 16);
    EXPECT_STREQ(desc.title, "FancyDialog");
    EXPECT_STREQ(desc.fontName, "MS Sans Serif");
    EXPECT_STREQ(desc.fileExtension, "prm");
    EXPECT_STREQ(desc.fileTypeName, "Param.");
    EXPECT_EQ(desc.beepOnError, 1);
    EXPECT_EQ(desc.mainWindowMode, 'O');
    EXPECT_EQ(desc.dialogWidth, 250);
    EXPECT_EQ(desc.dialogHeight, 350);
    EXPECT_EQ(desc.labelColumnX, 31);
    // The defaults supply no rows, so a caller has to set them before using the table.
    EXPECT_EQ(desc.items, nullptr);

    ShowErrorBox("Couln't find the data path");
    EXPECT_EQ(std::string(PfScriptedLog()),
              "box|Exiting on error|Couln't find the data path|0\n");
}

} // namespace
