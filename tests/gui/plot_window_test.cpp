// The plot window on the real window system, offscreen, with the scripted
// popup menu and file dialog: the window's rectangle, its menu, each command,
// the auto-close timer and a quit that arrives while it is open.
#include "gui_support.h"

#include "plot/plot.h"
#include "support/test_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Steps run one by one from the plot window's loop, each from a message
// posted to a driver window, so the test acts on the open window in order.
std::vector<std::function<void(PfWindow plot)>> gSteps;
// The wParam of this message is the index of the step to run, so a single post with index 0 starts
// the whole chain.
constexpr unsigned NEXT_STEP = PF_MSG_USER + 40;
constexpr int WATCH_TIMER = 8;
// Filled by DriverProc at each tick of WATCH_TIMER. It is global because a window procedure cannot
// reach the locals of a test, so a test that reads it clears it first.
std::vector<std::pair<bool, bool>> gShown;   // (first, second) plot window there, at each look

// Runs a step and posts the message for the next one only after the step has returned. A step that
// runs a loop of its own therefore holds back the steps behind it until that loop ends.
PfResult DriverProc(PfWindow window, unsigned message, PfWParam wParam, PfLParam lParam)
{
    if (message == PF_MSG_TIMER && wParam == WATCH_TIMER) {
        gShown.push_back({PfFindWindow("cell.abf") != nullptr, PfFindWindow("second.abf") != nullptr});
        return 0;
    }
    if (message != NEXT_STEP)
        return PfDefWindowProc(window, message, wParam, lParam);
    size_t step = wParam;
    // This bound ends the chain: with two steps, the message for index 2 finds nothing to run and
    // posts no further one. With no steps at all, the first message already does nothing.
    if (step < gSteps.size()) {
        // The plot window is looked up by its title again for each step, so a step that comes
        // after the window has closed gets null and not an old handle.
        gSteps[step](PfFindWindow("cell.abf"));
        PfPostMessage(window, NEXT_STEP, step + 1, 0);
    }
    return 0;
}

// ---- a look into a printed PDF file ----------------------------------------

int PdfPageCount(const std::string &file)
{
    int pages = 0;
    // The search text is also the beginning of "/Type /Pages", which marks a node of the page
    // tree. The comparison over 12 characters leaves those nodes out, so only real pages are
    // counted.
    for (size_t at = file.find("/Type /Page"); at != std::string::npos; at = file.find("/Type /Page", at + 1))
        if (file.compare(at, 12, "/Type /Pages") != 0)
            ++pages;
    return pages;
}

// The inflated content of every compressed stream of the file, one after another.
std::string PdfContent(const std::string &file)
{
    std::string content;
    for (size_t at = file.find("stream\n"); at != std::string::npos; at = file.find("stream\n", at + 1)) {
        size_t begin = at + 7, end = file.find("endstream", begin);
        // A stream without its end mark ends the scan, and what was collected so far is returned.
        if (end == std::string::npos)
            break;
        std::vector<unsigned char> out(1 << 22);
        // An in and out value: uncompress reads the room in the buffer from it (4 MiB here) and
        // writes back the inflated length.
        uLongf size = out.size();
        // A stream that is not zlib data, or that inflates to more than the buffer holds, does not
        // give Z_OK and is left out. Bytes after the end of the zlib data, such as a line end
        // before "endstream", do no harm.
        if (uncompress(out.data(), &size, reinterpret_cast<const Bytef *>(file.data() + begin), end - begin) == Z_OK)
            content.append(reinterpret_cast<const char *>(out.data()), size);
        at = end;
    }
    return content;
}

// The glyphs of each text object (BT ... ET) of the content, in order.
std::vector<std::string> PdfTexts(const std::string &content)
{
    std::vector<std::string> texts;
    for (size_t at = content.find("BT\n"); at != std::string::npos; at = content.find("BT\n", at + 1)) {
        size_t end = content.find("ET\n", at);
        std::string glyphs;
        // Each glyph string keeps its angle brackets, so <01><02> and <0102> stay different. The
        // results are glyph codes, meant to be compared with each other and not read as
        // characters.
        for (size_t g = content.find('<', at); g != std::string::npos && g < end; g = content.find('<', g + 1))
            glyphs += content.substr(g, content.find('>', g) - g + 1);
        texts.push_back(glyphs);
    }
    return texts;
}

// Holds a graph of three panels and the driver window that runs the steps. The graph works with
// style_ through its address, which is why tests can read the surface size back from style_ while
// the plot window is open.
class PlotWindow : public testing::Test {
protected:
    void SetUp() override
    {
        // The static initializer runs once in the process although SetUp runs for each test, so
        // neither window class is registered twice. The comma makes both calls run and keeps the
        // result of the second.
        static int registered = (PlotRegisterClass(nullptr, "gicon"),
                                 PfRegisterClass("PlotTestDriver", DriverProc, nullptr));
        (void)registered;
        previous_ = PfSetUi(PfDesktopScriptedUi());
        // The tests count lines in the scripted log, so the log and the queued answers must not
        // carry over from an earlier test.
        PfScriptedReset();
        // The driver lives until TearDown, so a step posted after the plot window has closed still
        // has a window to go to.
        driver_ = PfCreateWindow("PlotTestDriver", "driver", PF_WS_OVERLAPPEDWINDOW, 0, 0, 0, 100, 100,
                                 nullptr, 0, nullptr);
        PlotStyleSetAnalysisPreset(&style_);
        memset(&graph_, 0, sizeof graph_);
        // The order matters: set before the memset, the height would be wiped. PlotGraphInit
        // leaves it alone, as the window height of 700 in the first test shows.
        graph_.windowHeight = 700;
        PlotGraphInit(&graph_, "cell.abf", 3, nullptr, nullptr, &style_);
        // Panels are numbered from 1, and all three get the same three points.
        for (int p = 1; p <= 3; ++p) {
            PlotAddCurve(&graph_, p, 3, x_, "Stimulus current", y_, "Frequency (Hz)", "first Intvl", "M",
                         "N", "N", 0, 0, 0, 0, 1, 1);
            PlotAddOverlay(&graph_, p, y_, "f/I slope 0.10", "L");
        }
        graph_.contentReady = 1;
        graph_.panelLayout = 1;
        // Steps left from an earlier test hold references to locals that no longer exist, so they
        // must not run again.
        gSteps.clear();
    }
    void TearDown() override
    {
        // The previous services come back last, so that freeing the graph and destroying the
        // driver still run under the scripted ones.
        PlotGraphFree(&graph_);
        PfDestroyWindow(driver_);
        PfSetUi(previous_);
    }
    // Shows the graph with the steps queued; returns PlotShow's result.
    int32_t Show(int32_t autoCloseMs)
    {
        // Posted before PlotShow because that call does not return until the window has closed.
        // The message waits in the queue until PlotShow's own loop takes it.
        PfPostMessage(driver_, NEXT_STEP, 0, 0);
        return PlotShow(&graph_, autoCloseMs);
    }
    static void Click(PfWindow plot, unsigned message)
    {
        // Sent and not posted, so the window has handled the click by the time this returns.
        PfSendMessage(plot, message, 0, (PfLParam)PfMakeLong(100, 100));
    }

    float x_[3] = {100, 200, 300};
    float y_[3] = {10, 20, 31};
    PlotStyle style_;
    PlotGraph graph_;
    PfWindow driver_ = nullptr;
    const PfUiServices *previous_ = nullptr;
    test_files::ScratchFolder folder_;
};

TEST_F(PlotWindow, OpensAtItsRectangleWithTheMenuAndClosesByItsButton)
{
    PfRect rect = {}, client = {};
    std::string captions;
    graph_.menuCaptions[1][0] = 'K';  // "K" replaces "&Copy", keeping its id
    gSteps = {[&](PfWindow plot) {
                  // A fatal assertion inside a lambda leaves only that step. The test itself goes
                  // on, and so does the chain of steps.
                  ASSERT_NE(plot, nullptr);
                  PfGetWindowRect(plot, &rect);
                  PfGetClientRect(plot, &client);
                  char text[32];
                  // Items are fetched by id, so the order of this list decides the order of the
                  // joined text. An item that is missing makes the text shorter and fails the
                  // comparison below.
                  for (int id : {PLOT_CMD_STOP, PLOT_CMD_COPY, PLOT_CMD_PRINT, PLOT_CMD_WRITE_FILE})
                      if (PfGetMenuItemText(PlotPopupMenu(), id, text, sizeof text))
                          captions += std::string(text) + "|";
              },
              [](PfWindow plot) { PfSendMessage(plot, PF_MSG_CLOSE, 0, 0); }};
    EXPECT_EQ(Show(0), 0);
    EXPECT_EQ(rect.left, 200);
    EXPECT_EQ(rect.top, 200);
    EXPECT_EQ(rect.right - rect.left, 800);
    EXPECT_EQ(rect.bottom - rect.top, 700);
    EXPECT_EQ(style_.surfaceWidth, client.right) << "the surface is the client area";
    EXPECT_EQ(style_.screenFonts, 1);
    EXPECT_EQ(captions, "&Stop Plotting|K|&Print|&Write Plot File|");
    EXPECT_EQ(PfIsWindow(graph_.window), 0);
    EXPECT_EQ(PlotPopupMenu(), nullptr) << "the menu goes with the window";
}

TEST_F(PlotWindow, StopPlottingFromThePopupMenuReturns99)
{
    // The answer must be queued before Show, since the clicks that open the menu happen inside
    // that call.
    PfScriptedQueueMenu(PLOT_CMD_STOP);
    gSteps = {[](PfWindow plot) { Click(plot, PF_MSG_RBUTTONDOWN); },
              [](PfWindow plot) { Click(plot, PF_MSG_RBUTTONUP); }};
    EXPECT_EQ(Show(0), PLOT_RESULT_STOPPED);
    // Press and release together open one menu, not one each.
    EXPECT_EQ(CountLogLines(PfScriptedLog(), "popup|"), 1) << PfScriptedLog();
}

TEST_F(PlotWindow, TheTimerClosesTheWindowUnlessTheRightButtonWasPressed)
{
    // No steps are set here, so nothing but the 30 ms timer can close the window.
    EXPECT_EQ(Show(30), 0) << "closed by the timer";
    EXPECT_EQ(PfIsWindow(graph_.window), 0);

    bool openAfterTimer = false;
    gSteps = {[](PfWindow plot) { Click(plot, PF_MSG_RBUTTONDOWN); },
              [&](PfWindow plot) {
                  // Well past the auto-close time, the window is still there.
                  for (int i = 0; i < 20; ++i) {
                      // Twenty rounds of 5 ms make 100 ms, over three times the 30 ms limit. This
                      // step blocks the plot window's loop, so pending messages are handled by
                      // hand; without that, a timer still running could not fire and the check
                      // would prove nothing.
                      usleep(5000);
                      PfProcessPending();
                  }
                  openAfterTimer = PfIsWindow(plot);
                  PfSendMessage(plot, PF_MSG_CLOSE, 0, 0);
              }};
    // Closing by message gives 0 just as the timer does, so only openAfterTimer tells the two
    // apart.
    EXPECT_EQ(Show(30), 0);
    EXPECT_TRUE(openAfterTimer);
}

TEST_F(PlotWindow, ShiftF10OpensTheMenuAndKeepsTheWindowEscapeClosesIt)
{
    bool openAfterTimer = false;
    // No menu command is queued, so the menu opens and the window stays, and Show returns 0 and
    // not the stopped result.
    gSteps = {[](PfWindow plot) { PfSimulateKey(plot, PF_KEY_F10, PF_ACCEL_SHIFT); },
              [&](PfWindow plot) {
                  for (int i = 0; i < 20; ++i) {
                      usleep(5000);
                      PfProcessPending();
                  }
                  openAfterTimer = PfIsWindow(plot);
              },
              [](PfWindow plot) { PfSimulateKey(plot, PF_KEY_ESCAPE, 0); }};
    EXPECT_EQ(Show(30), 0);
    EXPECT_TRUE(openAfterTimer) << "the keyboard's menu stops the timer as a right click does";
    EXPECT_EQ(CountLogLines(PfScriptedLog(), "popup|"), 1) << PfScriptedLog();
    EXPECT_EQ(PfIsWindow(graph_.window), 0) << "Escape closed the window";
}

TEST_F(PlotWindow, CopyPrintAndWriteLeaveTheWindowAsItWas)
{
    std::string pdf = folder_.File("page.pdf"), txt = folder_.File("graph.txt");
    PfPrinterUsePdf(pdf.c_str());
    const char *files[] = {txt.c_str()};
    PfScriptedQueueFiles(files, 1);
    int width = 0;
    gSteps = {[&](PfWindow plot) {
                  // The width is noted before the three commands are sent, since each may draw on
                  // a surface of another size through the same style. The next step compares it.
                  width = style_.surfaceWidth;
                  for (int id : {PLOT_CMD_COPY, PLOT_CMD_PRINT, PLOT_CMD_WRITE_FILE})
                      PfSendMessage(plot, PF_MSG_COMMAND, PfMakeLong(id, 0), 0);
              },
              [&](PfWindow plot) {
                  EXPECT_EQ(style_.surfaceWidth, width) << "surface size restored";
                  EXPECT_TRUE(PfIsWindowEnabled(plot));
                  PfSendMessage(plot, PF_MSG_CLOSE, 0, 0);
              }};
    EXPECT_EQ(Show(0), 0);
    // This setting is not part of the fixture, so it is undone here, before another test asks
    // whether there is a printer.
    PfPrinterUsePdf(nullptr);
    EXPECT_EQ(CountLogLines(PfScriptedLog(), "clip-picture|emf "), 1) << PfScriptedLog();
    EXPECT_EQ(test_files::ReadFile(pdf).substr(0, 4), "%PDF");
    // "Stimulus current" has 16 characters and the tab is the 17th, so this checks the title of
    // the first column and its separator.
    EXPECT_EQ(test_files::ReadFile(txt).substr(0, 17), "Stimulus current\t");
}

TEST_F(PlotWindow, WithoutAPrinterABoxSaysSoAndThePageGoesToAPdfFile)
{
    // Only a probe. With a real printer no box would appear and a page would be printed, so the
    // test is skipped.
    PfCanvas printer = PfCanvasCreateDefaultPrinter();
    if (printer) {
        PfCanvasRelease(printer);
        GTEST_SKIP() << "this system has a printer";
    }
    std::string pdf = folder_.File("graph.pdf");
    const char *files[] = {pdf.c_str()};
    PfScriptedQueueFiles(files, 1);
    // Called directly, without an open plot window. The queued file name answers the save dialog
    // that follows the box.
    EXPECT_EQ(PlotPrint(&graph_), 1);
    EXPECT_EQ(CountLogLines(PfScriptedLog(), "box|Graph Window: Printing|No printer is available.|"), 1)
        << PfScriptedLog();
    std::string file = test_files::ReadFile(pdf);
    ASSERT_EQ(file.substr(0, 4), "%PDF");
    EXPECT_EQ(PdfPageCount(file), 1);
    // Each panel writes its axis titles: the first text of the page comes
    // once for each of the three panels.
    std::vector<std::string> texts = PdfTexts(PdfContent(file));
    // Fatal because front() on an empty vector below would be undefined.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), texts.front()), 3);
}

TEST_F(PlotWindow, ThePlotFileDialogStartsInTheDataFilesFolder)
{
    // The fixture's graph is named by a bare file name, so this test builds its own, whose data
    // file lies in a known folder.
    PlotGraph g;
    memset(&g, 0, sizeof g);
    PlotGraphInit(&g, (folder_.Path() + "/cell.abf").c_str(), 1, nullptr, nullptr, &style_);
    std::string txt = folder_.File("graph.txt");
    const char *files[] = {txt.c_str()};
    PfScriptedQueueFiles(files, 1);
    PlotWriteFile(&g);
    PlotGraphFree(&g);
    EXPECT_EQ(CountLogLines(PfScriptedLog(), ("save|" + folder_.Path() + "\n").c_str()), 1) << PfScriptedLog();
}

TEST_F(PlotWindow, ASecondGraphWaitsUntilTheFirstWindowIsGoneAndBothReturn)
{
    // Must outlive the step that shows it, so it is freed only after Show has returned.
    PlotGraph second;
    memset(&second, 0, sizeof second);
    PlotGraphInit(&second, "second.abf", 1, nullptr, nullptr, &style_);
    second.contentReady = 1;
    int32_t secondResult = -1;
    gShown.clear();
    // The driver's timer ticks in the loop of either plot window, as both run on this thread. At 5
    // ms a tick, a window open for 60 ms is seen several times.
    PfSetTimer(driver_, WATCH_TIMER, 5);
    // A run started from the first window's loop shows its graph.
    gSteps = {[&](PfWindow) { secondResult = PlotShow(&second, 60); }};
    EXPECT_EQ(Show(60), 0);
    PfKillTimer(driver_, WATCH_TIMER);
    PlotGraphFree(&second);
    EXPECT_EQ(secondResult, 0);
    EXPECT_EQ(PfIsWindow(graph_.window), 0);
    bool both = false, secondSeen = false;
    for (auto [first, other] : gShown) {
        both = both || (first && other);
        // Without this, the test would also pass if the second window had never appeared, since
        // then no look could find both.
        secondSeen = secondSeen || other;
    }
    EXPECT_TRUE(secondSeen) << "the second window was shown";
    EXPECT_FALSE(both) << "never two plot windows at once";
}

TEST_F(PlotWindow, AQuitWhileOpenClosesTheWindowAndReachesTheOuterLoop)
{
    gSteps = {[](PfWindow) { PfPostQuitMessage(7); }};
    EXPECT_EQ(Show(0), 0);
    EXPECT_EQ(PfIsWindow(graph_.window), 0) << "the window does not outlive its graph copy";
    // Returns the code of the pending quit, which also takes it off the queue so that the next
    // test does not meet it.
    EXPECT_EQ(PfRunMessageLoop(), 7) << "the quit is passed on";
}

} // namespace
