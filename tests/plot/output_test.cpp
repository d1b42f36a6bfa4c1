// Where a graph goes: the plot file, the clipboard picture, the printer.
#include "plot/plot.h"
#include "plot_support.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using test_files::ReadFile;
using test_files::ScratchFolder;

namespace {

// Reads four bytes as a little-endian number, so 10 03 00 00 in hex gives 784. The last byte is
// cast before its shift because a byte of 0x80 or more, promoted to a signed int, would reach the
// sign bit.
uint32_t U32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

TEST(PlotFile, NumbersHaveThreeDigitsAndAThreeDigitExponent)
{
    // Three significant digits decide the form: 100 still fits and stays plain, while 999.5 rounds
    // up to 1000, needs a fourth digit and turns into 1e+003.
    const struct {
        float value;
        const char *text;
    } CASES[] = {
        {0.5f, "0.5"},       {100, "100"},           {12345, "1.23e+004"}, {0, "0"},
        {-2.25f, "-2.25"},   {999.5f, "1e+003"},     {0.000123f, "0.000123"},
        {0.00001f, "1e-005"}, {1.5e20f, "1.5e+020"}, {33.333f, "33.3"},
    };
    for (const auto &c : CASES) {
        char text[32];
        PlotFormatNumber(c.value, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

// Each test gets a fresh graph tied to style_ by pointer, so a test can change style_ after SetUp
// and read back what copying or printing left in it.
class PlotOutput : public testing::Test {
protected:
    void SetUp() override
    {
        SetWindowStyle(&style_, nullptr);
        memset(&graph_, 0, sizeof graph_);
        PlotGraphInit(&graph_, "cell.abf", 3, nullptr, nullptr, &style_);
        graph_.contentReady = 1;
    }
    void TearDown() override { PlotGraphFree(&graph_); }
    // Gives panels 1 to 3 one curve and one overlay each, all from the same arrays. points may be
    // at most 3, the arrays' length.
    void AddAnalysisPanels(int points)
    {
        const char *names[] = {"first Intvl", "middle Intvl", "last Intvl"};
        for (int p = 1; p <= 3; ++p) {
            PlotAddCurve(&graph_, p, points, x_, "Stimulus current", y_, "Frequency (Hz)", names[p - 1],
                         "M", "N", "N", 0, 0, 0, 0, 1, 1);
            PlotAddOverlay(&graph_, p, fit_, "f/I slope 0.08", "L");
        }
    }
    // Every call writes to the same path, so a second call in one test also shows that the earlier
    // content is replaced.
    std::string WriteAndRead()
    {
        std::string path = folder_.File("plot.txt");
        EXPECT_EQ(PlotWriteFileTo(&graph_, path.c_str()), 1);
        return ReadFile(path);
    }

    float x_[3] = {100, 150, 12345};
    float y_[3] = {0.5f, 10, 20};
    float fit_[3] = {1, 11, 21};
    PlotStyle style_;
    PlotGraph graph_;
    ScratchFolder folder_;
};

TEST_F(PlotOutput, AnalysisGraphGivesNineColumns)
{
    AddAnalysisPanels(2);
    // The %s is a plain marker replaced below, not a printf format. Three panels of x, curve and
    // overlay make the nine columns.
    const std::string column =
        "Stimulus current\tFrequency (Hz)-%s\tFrequency (Hz)-f/I slope 0.08";
    std::string header;
    for (const char *name : {"first Intvl", "middle Intvl", "last Intvl"}) {
        std::string c = column;
        c.replace(c.find("%s"), 2, name);
        header += (header.empty() ? "" : "\t") + c;
    }
    EXPECT_EQ(WriteAndRead(), header + "\r\n" +
                                  "100\t0.5\t1\t100\t0.5\t1\t100\t0.5\t1\r\n"
                                  "150\t10\t11\t150\t10\t11\t150\t10\t11\r\n");
}

TEST_F(PlotOutput, ShorterCurvesLeaveEmptyCellsWithEqualTabs)
{
    graph_.panelCount = 1;
    PlotAddCurve(&graph_, 1, 3, x_, "x", y_, "y", "long", "M", "", "", 0, 0, 0, 0, 1, 1);
    PlotAddCurve(&graph_, 1, 1, x_, "x", y_, "y", "short", "M", "", "", 0, 0, 0, 0, 1, 1);
    graph_.heading = "Cell 7";
    // The short curve ends after one point, yet every row keeps three tabs, so later cells stay
    // under their headers.
    EXPECT_EQ(WriteAndRead(), "Cell 7\r\n"
                              "x\ty-long\tx\ty-short\r\n"
                              "100\t0.5\t100\t0.5\r\n"
                              "150\t10\t\t\r\n"
                              "1.23e+004\t20\t\t\r\n");
}

TEST_F(PlotOutput, GraphWithoutCurvesWritesAnEmptyHeaderLine)
{
    EXPECT_EQ(WriteAndRead(), "\r\n");
    graph_.heading = "h";
    EXPECT_EQ(WriteAndRead(), "h\r\n\r\n");
}

TEST_F(PlotOutput, DefaultFileName)
{
    char name[260];
    PlotDefaultFileName(&graph_, name, sizeof name);
    // Without a heading the fixed name is used, not the cell.abf given in SetUp.
    EXPECT_STREQ(name, "plotfile.TXT");
    graph_.heading = "Cell 7";
    PlotDefaultFileName(&graph_, name, sizeof name);
    EXPECT_STREQ(name, "Cell 7.TXT");
}

TEST_F(PlotOutput, CopyPutsAMetafileSvgAndPngOnTheClipboard)
{
    AddAnalysisPanels(3);
    PfCanvas window = PfCanvasCreateImage(784, 662);
    style_.dc = window;
    const PfUiServices *previous = PfSetUi(PfScriptedUi());
    PfScriptedReset();
    PfToolCountsReset();
    // Read after the window's canvas exists and before the copy, so the later comparison sees just
    // what the copy left behind.
    int live = PfToolCountsNow().live;

    EXPECT_EQ(PlotCopyToClipboard(&graph_), 1);

    EXPECT_EQ(style_.dc, window) << "the window's canvas is given back";
    EXPECT_EQ(style_.surfaceWidth, 784);
    EXPECT_EQ(PfToolCountsNow().live, live) << "no tool of the copies is left";
    EXPECT_EQ(std::string(PfScriptedLog()).rfind("clip-picture|emf ", 0), 0u) << PfScriptedLog();
    PfPicture picture = PfScriptedClipboardPicture();
    ASSERT_NE(picture.emf, nullptr);
    ASSERT_NE(picture.svg, nullptr);
    ASSERT_NE(picture.png, nullptr);
    const unsigned char *emf = picture.emf;
    // Left, top, right and bottom in hundredths of a millimetre: 200 by 100 mm.
    const int32_t frame[4] = {0, 0, 20000, 10000};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<int32_t>(U32(emf + 24 + 4 * i)), frame[i]) << "frame";
    EXPECT_EQ(U32(emf + 48), picture.emfSize);
    std::string description;
    // The count at offset 60 includes two closing nulls: 21 for these 19 letters. Adding 2 to i,
    // rather than subtracting it from the unsigned count, keeps a count of 0 from wrapping. The
    // text is UTF-16, and for ASCII the low byte is enough.
    for (uint32_t i = 0; i + 2 < U32(emf + 60); ++i)
        description.push_back(static_cast<char>(emf[U32(emf + 64) + 2 * i]));
    EXPECT_EQ(description, "Queldo Graph output");
    EXPECT_EQ(U32(emf + 72), 784u) << "the window's surface maps onto the frame";
    EXPECT_EQ(U32(emf + 76), 662u);
    EXPECT_EQ(memcmp(picture.png, "\x89PNG", 4), 0);
    EXPECT_NE(std::string(reinterpret_cast<const char *>(picture.svg), picture.svgSize).find("<svg"),
              std::string::npos);
    PfSetUi(previous);
    // style_.dc still names the window's canvas here, so the drawing is released before the canvas
    // itself.
    PlotReleaseDrawing(&style_);
    PfCanvasRelease(window);
}

TEST_F(PlotOutput, PrintsOnTheTopHalfOfAPdfPage)
{
    AddAnalysisPanels(3);
    std::string path = folder_.File("printed.pdf");
    PfPrinterUsePdf(path.c_str());
    const PfUiServices *previous = PfSetUi(PfScriptedUi());
    PfScriptedReset();

    EXPECT_EQ(PlotPrint(&graph_), 1);

    EXPECT_STREQ(PfScriptedLog(), "") << "no message";
    EXPECT_EQ(style_.surfaceWidth, 784) << "surface size restored";
    EXPECT_EQ(style_.surfaceHeight, 662);
    EXPECT_EQ(style_.dc, nullptr);
    EXPECT_EQ(ReadFile(path).substr(0, 4), "%PDF");
    PfSetUi(previous);
    // Clears the PDF path so that later tests do not print into this test's scratch folder.
    PfPrinterUsePdf(nullptr);
}

TEST_F(PlotOutput, WithoutAPrinterABoxSaysSoAndACancelledPdfChoicePrintsNothing)
{
    PfPrinterUsePdf(nullptr);
    PfCanvas printer = PlotDefaultPrinterDC();
    // A real printer would receive the page, so the test stops here, before the scripted UI is
    // installed and would need restoring. The canvas goes first because GTEST_SKIP returns at
    // once.
    if (printer) {
        PfCanvasRelease(printer);
        GTEST_SKIP() << "this machine has a default printer";
    }
    const PfUiServices *previous = PfSetUi(PfScriptedUi());
    PfScriptedReset();
    EXPECT_EQ(PlotPrint(&graph_), 0);
    std::string log = PfScriptedLog();
    EXPECT_EQ(log.substr(0, log.find('\n')), "box|Graph Window: Printing|No printer is available.|64");
    // The leading newline requires the print entry to come after the box's line, not in its place.
    EXPECT_NE(log.find("\nprint|"), std::string::npos) << log;
    PfSetUi(previous);
}

} // namespace
