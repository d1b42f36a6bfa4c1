/*
 * Checks the progress record and its functions against a scripted user interface that logs service
 * calls as lines of text. The fixture installs that interface, clears its log and resets a record.
 * The tests then open the window, update it and close it, and compare the complete log with the
 * expected text, so an extra or missing call fails them as well.
 */
#include "analysis/progress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ProgressInfo, StartValues)
{
    ProgressInfo a;
    // The pattern makes a field that the defaults leave unset show up as a wrong value instead of
    // passing as a lucky zero.
    memset(&a, 0x5A, sizeof a);
    ProgressInfoSetDefaults(&a);
    // The global starts the same, but other tests of this program change it.
    {
        const ProgressInfo *info = &a;
        EXPECT_EQ(info->fontHeight, 16);
        EXPECT_EQ(info->showHeading, 1);
        EXPECT_EQ(info->showStatus, 0);
        EXPECT_EQ(info->windowOpen, 0);
        EXPECT_EQ(info->showCancel, 1);
        EXPECT_EQ(info->dialogX, 15);
        EXPECT_EQ(info->dialogY, 15);
        EXPECT_EQ(info->dialogWidth, 220);
        EXPECT_EQ(info->dialogHeight, 70);
        EXPECT_EQ(info->barMargin, 0.1f);
        EXPECT_EQ(info->barTop, 0.5f);
        EXPECT_STREQ(info->fontName, "MS Sans Serif");
        EXPECT_EQ(info->fillColor, 0x0000FF00u);
        EXPECT_EQ(info->emptyColor, 0x00FFFFFFu);
        EXPECT_EQ(info->lastButton, 0);
        EXPECT_EQ(info->percent, 0);
        EXPECT_EQ(info->headingText, nullptr);
        EXPECT_EQ(info->resultText, nullptr);
        EXPECT_EQ(info->window, nullptr);
    }
}

class Progress : public ::testing::Test {
protected:
    void SetUp() override
    {
        PfSetUi(PfScriptedUi());
        PfScriptedReset();
        ProgressInfoSetDefaults(&info);
        info.headingText = "Detecting Spikes";
    }
    // The scripted interface must not stay installed for the tests that follow in the same
    // program.
    void TearDown() override { PfSetUi(nullptr); }
    ProgressInfo info;
};

TEST_F(Progress, ShowUpdateDestroyGoThroughTheProgressServices)
{
    info.showStatus = 1;
    ShowProgressWindow(nullptr, &info);
    EXPECT_EQ(info.windowOpen, 1);
    // Opening moves the percentage from its default 0 to 1.
    EXPECT_EQ(info.percent, 1);
    info.percent = 42;
    info.statusText = "Episode   3, Electrode   0, Total Spikes     7";
    UpdateProgress(&info);
    DestroyProgressWindow(&info);
    EXPECT_EQ(info.windowOpen, 0);
    // Gone already: a second destroy (the run driver's, after the graph) is silent.
    DestroyProgressWindow(&info);
    // An update on a closed window adds no line to the log either.
    UpdateProgress(&info);
    EXPECT_STREQ(PfScriptedLog(),
                 "progress-open|Detecting Spikes\n"
                 "progress|42|Detecting Spikes|Episode   3, Electrode   0, Total Spikes     7\n"
                 "progress-close\n");
}

TEST_F(Progress, HiddenLinesStayEmptyAlthoughTheirTextsAreSet)
{
    // The status line is hidden too: showStatus keeps its default 0, so both text cells of the
    // progress line are empty.
    info.showHeading = 0;
    ShowProgressWindow(nullptr, &info);
    info.percent = 100;
    info.statusText = "status";
    UpdateProgress(&info);
    DestroyProgressWindow(&info);
    EXPECT_STREQ(PfScriptedLog(), "progress-open|\nprogress|100||\nprogress-close\n");
}

TEST_F(Progress, ReportSetsThePercentageAndTheStatusLine)
{
    struct Case {
        int sweep, sweepCount;
        const char *line;
    };
    // The percentage is 100 * sweep / sweepCount plus 0.9, cut to an integer: 3 of 3 gives 100.9
    // and so 100. A count of zero reports 100.
    const Case cases[] = {
        {1, 4, "progress|25|Detecting Spikes|sweep   1 of 4\n"},    // 25.9 is cut
        {1, 3, "progress|34|Detecting Spikes|sweep   1 of 3\n"},    // 33.3 + 0.9
        {3, 3, "progress|100|Detecting Spikes|sweep   3 of 3\n"},
        {2, 0, "progress|100|Detecting Spikes|sweep   2 of 0\n"},   // no sweep count
    };
    info.showStatus = 1;
    ShowProgressWindow(nullptr, &info);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The window stays open over all cases; clearing the log leaves just the line of this
        // report to compare.
        PfScriptedReset();
        ReportProgress(&info, c.sweep, c.sweepCount, "sweep %3d of %d", c.sweep, c.sweepCount);
        EXPECT_STREQ(PfScriptedLog(), c.line);
    }
    DestroyProgressWindow(&info);
}

} // namespace
