/*
 * Draws through one canvas interface onto several targets (a recording log, an enhanced metafile,
 * a pixel image, SVG, PDF and the default printer) and checks what arrived there. A test creates a
 * canvas, selects tools into it, draws, and then reads back the log, the bytes or the pixels.
 * Tools made by a test stay its own: a canvas must let go of one, by another selection, a release
 * or a finish, before it can be deleted. Byte buffers handed out by the finish and encode calls
 * are released here with free. The tool counts and the printer's PDF path belong to no canvas, so
 * the tests that use them reset or clear them.
 */
#include "platform/draw.h"
#include "platform/text.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using test_files::ReadFile;
using test_files::ScratchFolder;

namespace {

// Puts the value together low byte first, so neither the host's byte order nor the alignment of p
// matters; four bytes must be readable. The top byte is widened to unsigned first, since 0x80 or
// more shifted by 24 does not fit a signed int. The bytes 20 45 4D 46 give 0x464D4520.
uint32_t U32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The records of an enhanced metafile: type and size of each, in order.
struct EmfRecord {
    // The offset counts bytes from the start of the metafile, so a test can go back from a record
    // to its body.
    uint32_t type, size, offset;
};
std::vector<EmfRecord> Records(const unsigned char *bytes, size_t size)
{
    std::vector<EmfRecord> records;
    // Each record's length leads to the next record, and fewer than 8 bytes left cannot hold a
    // type and a length. The length is not compared with size here, so a last record that claims
    // too much is still listed; the test compares its end with the file's size.
    for (size_t at = 0; at + 8 <= size;) {
        uint32_t type = U32(bytes + at), length = U32(bytes + at + 4);
        records.push_back({type, length, static_cast<uint32_t>(at)});
        // A length below 8 would not get past the record's own head, and 0 would keep the walk in
        // place for good. The record is already in the list by now, so a malformed one shows up as
        // the last entry.
        if (length < 8 || length % 4 != 0)
            break;
        at += length;
    }
    return records;
}

TEST(DrawTools, SelectingReturnsTheReplacedToolAndSelectedToolsCannotBeDeleted)
{
    // The counts are shared by all canvases, so they are reset before the test compares them with
    // absolute numbers. The count of one pen created below also shows that the canvas's own pen is
    // left out.
    PfToolCountsReset();
    PfCanvas c = PfCanvasCreateRecording(100, 100);
    PfTool red = PfCreatePen(PF_PEN_SOLID, 1, PfRgb(255, 0, 0));
    PfTool own = PfSelectTool(c, red);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(PfDeleteTool(own), 0) << "a canvas's own tool is not the caller's";
    EXPECT_EQ(PfDeleteTool(red), 0) << "selected";
    // Putting the canvas's own pen back hands out red again and ends its selection, which is why
    // the same delete that was refused above now succeeds.
    EXPECT_EQ(PfSelectTool(c, own), red);
    EXPECT_EQ(PfDeleteTool(red), 1);
    PfToolCounts n = PfToolCountsNow();
    EXPECT_EQ(n.pensCreated, 1);
    EXPECT_EQ(n.pensDeleted, 1);
    EXPECT_NE(strstr(PfRecordingLog(c), "select pen 0\n"), nullptr) << "own pen put back";
    PfCanvasRelease(c);
}

TEST(DrawTools, ReleasingACanvasLeavesTheCallersToolsToTheCaller)
{
    PfCanvas c = PfCanvasCreateRecording(10, 10);
    PfTool brush = PfCreateSolidBrush(PfRgb(1, 2, 3));
    PfSelectTool(c, brush);
    // The brush is still selected at this point. The delete that follows succeeds only if the
    // release neither destroyed the brush nor left it marked as selected.
    PfCanvasRelease(c);
    EXPECT_EQ(PfDeleteTool(brush), 1);
}

TEST(Metafile, HeaderFrameDescriptionAndRecordsAreConsistent)
{
    // A metafile frame is left, top, right, bottom in hundredths of a millimetre, so this one is
    // 200 mm wide and 100 mm high.
    const int32_t frame[4] = {0, 0, 20000, 10000};
    PfCanvas m = PfCanvasCreateMetafile(nullptr, 784, 662, frame, "Queldo Graph output");
    PfTool pen = PfCreatePen(PF_PEN_SOLID, 1, PfRgb(0, 0, 255));
    const PfFontRequest request = {22, 0, 900, 0, 0, 0, 0, 0, 0, 0, PF_CLIP_ROTATES, 0, 0, "ARIAL"};
    PfTool font = PfCreateFontTool(&request);
    PfSelectTool(m, pen);
    PfSelectTool(m, font);
    PfMoveTo(m, 10, 20);
    PfLineTo(m, 300, 400);
    const PfPoint triangle[3] = {{5, 5}, {15, 5}, {10, 0}};
    PfPolygon(m, triangle, 3);
    PfSetTextColor(m, PfRgb(0, 255, 0));
    PfTextOut(m, 50, 60, "\xB5V");
    // Runs are drawn as a move and a line each; the format keeps no smoothing.
    EXPECT_EQ(PfSetSmoothEdges(m, 0), 1);
    // A run is a column, a first row and the row after the last. With the move and line drawn
    // above, these two bring the file to three moves and three lines.
    const PfRun runs[2] = {{7, 1, 9}, {8, 3, 4}};
    PfDrawRuns(m, runs, 2);
    // The new pen is held by nothing but the canvas; the next selection returns it as the replaced
    // tool. Selecting the first pen again must not write it a second time, and deleting the other
    // while the metafile is still open must put a delete record into the file.
    PfSelectTool(m, PfCreatePen(PF_PEN_SOLID, 2, 0));
    PfTool second = PfSelectTool(m, pen);
    EXPECT_EQ(PfDeleteTool(second), 1);

    unsigned char *bytes = nullptr;
    size_t size = 0;
    // Finishing also ends the selection of pen and font, which is why both can be deleted at the
    // end without selecting anything in their place.
    ASSERT_EQ(PfMetafileFinish(m, &bytes, &size), 1);
    // The header fields read below lie within these 108 bytes, so a shorter file stops the test
    // before it reads past the buffer.
    ASSERT_GE(size, 108u);
    EXPECT_EQ(U32(bytes), 1u) << "header record";
    EXPECT_EQ(U32(bytes + 40), 0x464D4520u) << "signature";
    EXPECT_EQ(U32(bytes + 48), size) << "bytes";
    const int32_t want[4] = {0, 0, 20000, 10000};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<int32_t>(U32(bytes + 24 + 4 * i)), want[i]) << "frame " << i;
    // The header gives the description's length in 16-bit characters and its place in bytes from
    // the start of the file. The loop takes the low byte of each character, which is enough for
    // ASCII text.
    uint32_t nDescription = U32(bytes + 60), offDescription = U32(bytes + 64);
    std::string description;
    for (uint32_t i = 0; i < nDescription; ++i)
        description.push_back(static_cast<char>(bytes[offDescription + 2 * i]));
    // The length is given because a string built from the literal alone would stop at the first
    // zero: 19 letters and spaces plus two closing zeros make 21.
    EXPECT_EQ(description, std::string("Queldo Graph output\0\0", 21));

    std::vector<EmfRecord> records = Records(bytes, size);
    EXPECT_EQ(records.size(), U32(bytes + 52)) << "record count";
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().type, 14u) << "ends with the end-of-file record";
    // The last record has to end exactly where the file does, with no bytes left over and none
    // missing.
    EXPECT_EQ(records.back().offset + records.back().size, size);
    int creates = 0, deletes = 0, texts = 0, moves = 0, lines = 0;
    for (const EmfRecord &r : records) {
        // Type 38 creates a pen and 82 a font; both enter the object table, so they are counted
        // together.
        creates += r.type == 38 || r.type == 82;
        moves += r.type == 27;
        lines += r.type == 54;
        deletes += r.type == 40;
        if (r.type == 84) {
            ++texts;
            // Offsets inside a text record count from the start of that record, not of the file.
            // The field at 44 is the number of characters and the one at 48 the place of the
            // string.
            const unsigned char *t = bytes + r.offset;
            EXPECT_EQ(U32(t + 44), 2u) << "characters";
            EXPECT_EQ(t[U32(t + 48)], 0xB5) << "micro sign as UTF-16";
        }
    }
    EXPECT_EQ(creates, 3) << "two pens and a font, each written once";
    EXPECT_EQ(deletes, 1) << "the deleted pen leaves the object table";
    EXPECT_EQ(texts, 1);
    EXPECT_EQ(moves, 3);
    EXPECT_EQ(lines, 3);
    free(bytes);
    EXPECT_EQ(PfDeleteTool(pen), 1);
    EXPECT_EQ(PfDeleteTool(font), 1);
}

TEST(QtSurfaces, ImageDrawsPixelsAndEncodesPng)
{
    PfCanvas image = PfCanvasCreateImage(40, 30);
    ASSERT_NE(image, nullptr);
    PfTool red = PfCreatePen(PF_PEN_SOLID, 1, PfRgb(255, 0, 0));
    PfTool own = PfSelectTool(image, red);
    PfMoveTo(image, 0, 10);
    PfLineTo(image, 39, 10);
    EXPECT_EQ(PfImagePixel(image, 20, 10), PfRgb(255, 0, 0));
    EXPECT_EQ(PfImagePixel(image, 20, 20), PfRgb(255, 255, 255));
    int w = 0, h = 0;
    PfTextExtent(image, "Frequency", &w, &h);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    unsigned char *png = nullptr;
    size_t size = 0;
    ASSERT_EQ(PfImageEncodePng(image, &png, &size), 1);
    ASSERT_GT(size, 8u);
    EXPECT_EQ(memcmp(png, "\x89PNG", 4), 0);
    free(png);
    // Red has to leave the image before it can be deleted, so the image's own pen goes back first.
    PfSelectTool(image, own);
    PfCanvasRelease(image);
    PfDeleteTool(red);
}

// A band paints in the image's coordinates and on its own rows only, so
// that bands that do not overlap can be painted at once.
TEST(QtSurfaces, ABandPaintsOnlyItsRowsInTheImagesCoordinates)
{
    PfCanvas image = PfCanvasCreateImage(40, 40);
    ASSERT_NE(image, nullptr);
    // Rows 30 to 40 would be needed and the last one is 39, so the band is refused rather than
    // shortened.
    EXPECT_EQ(PfCanvasImageBand(image, 30, 11), nullptr) << "past the last row";
    PfCanvas band = PfCanvasImageBand(image, 10, 10);
    ASSERT_NE(band, nullptr);
    PfTool black = PfCreateSolidBrush(PfRgb(0, 0, 0));
    PfTool own = PfSelectTool(band, black);
    // The rectangle covers the whole image, but the band holds rows 10 to 19. Rows 9 and 20 are
    // its nearest neighbours and must stay white.
    PfRectangle(band, 0, 0, 40, 40);
    PfSelectTool(band, own);
    PfCanvasRelease(band);
    EXPECT_EQ(PfImagePixel(image, 20, 9), PfRgb(255, 255, 255));
    EXPECT_EQ(PfImagePixel(image, 20, 10), PfRgb(0, 0, 0));
    EXPECT_EQ(PfImagePixel(image, 20, 19), PfRgb(0, 0, 0));
    EXPECT_EQ(PfImagePixel(image, 20, 20), PfRgb(255, 255, 255));
    PfCanvasRelease(image);
    PfDeleteTool(black);
}

// A part paints on its own rectangle only, runs and white ground included,
// so that parts of one band can be painted at once.
TEST(QtSurfaces, APartPaintsOnlyItsRectangle)
{
    PfCanvas image = PfCanvasCreateImage(40, 40);
    ASSERT_NE(image, nullptr);
    // Columns 35 to 40 would be needed and the last one is 39.
    EXPECT_EQ(PfCanvasImagePart(image, 35, 0, 6, 10), nullptr) << "past the last column";
    PfTool black = PfCreatePen(PF_PEN_SOLID, 1, PfRgb(0, 0, 0));
    PfTool ownImage = PfSelectTool(image, black);
    PfRun everyColumn[40];
    for (int x = 0; x < 40; ++x)
        everyColumn[x] = PfRun{x, 0, 40};
    // One run per column over rows 0 to 39 turns the whole image black, so that both the clearing
    // and the red runs of the part stand out.
    PfDrawRuns(image, everyColumn, 40);
    PfCanvas part = PfCanvasImagePart(image, 10, 10, 10, 10);
    ASSERT_NE(part, nullptr);
    // All 40 rows are asked for, yet only the square from 10 to 19 both ways may turn white. It
    // comes before the red runs because it would wipe them out.
    PfImageClearRows(part, 0, 40);
    PfTool red = PfCreatePen(PF_PEN_SOLID, 1, PfRgb(255, 0, 0));
    PfTool ownPart = PfSelectTool(part, red);
    const PfRun across[] = {{15, 0, 40}, {25, 0, 40}};
    PfDrawRuns(part, across, 2);
    PfSelectTool(part, ownPart);
    PfCanvasRelease(part);
    const struct {
        int x, y;
        PfColor color;
    } PIXELS[] = {
        {12, 12, PfRgb(255, 255, 255)},  // cleared inside the part
        {5, 12, PfRgb(0, 0, 0)},         // left of it
        {12, 5, PfRgb(0, 0, 0)},         // above it
        {12, 20, PfRgb(0, 0, 0)},        // below it
        {15, 10, PfRgb(255, 0, 0)},      // a run inside
        {15, 9, PfRgb(0, 0, 0)},         // the same run, cut at the top
        {15, 20, PfRgb(0, 0, 0)},        // and at the bottom
        {25, 12, PfRgb(0, 0, 0)},        // a run right of the part
    };
    for (const auto &p : PIXELS)
        EXPECT_EQ(PfImagePixel(image, p.x, p.y), p.color) << p.x << "," << p.y;
    PfSelectTool(image, ownImage);
    PfCanvasRelease(image);
    PfDeleteTool(black);
    PfDeleteTool(red);
}

// The colours other than pure black and white in a box of an image: what
// smoothed edges leave.
int GreyPixels(PfCanvas image, int left, int top, int right, int bottom)
{
    // The right and bottom edges are left out, so a box ending at column 40 and one starting there
    // share no pixel. A plain red pixel would count too, so the number speaks of smoothing only
    // where black was drawn on white.
    int grey = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            PfColor c = PfImagePixel(image, x, y);
            grey += c != PfRgb(0, 0, 0) && c != PfRgb(255, 255, 255);
        }
    return grey;
}

TEST(QtSurfaces, CrispEdgesDrawLinesWithoutSmoothingAndLeaveTextSmoothed)
{
    // An aslant line in each half of the image, the second with crisp edges;
    // text drawn with crisp edges set is smoothed all the same.
    PfCanvas image = PfCanvasCreateImage(80, 60);
    ASSERT_NE(image, nullptr);
    PfMoveTo(image, 0, 0);
    PfLineTo(image, 30, 11);
    // The return value is the setting that was in force before: 1 here, as a new image smooths its
    // edges, and 0 when smoothing is turned on again at the end.
    EXPECT_EQ(PfSetSmoothEdges(image, 0), 1);
    PfMoveTo(image, 40, 0);
    PfLineTo(image, 70, 11);
    PfTextOut(image, 2, 30, "Frequency");
    EXPECT_GT(GreyPixels(image, 0, 0, 40, 20), 0);
    // The text starts at row 30, below this box, and the upright line at column 75 is not drawn
    // yet, so the second aslant line is all the box can show.
    EXPECT_EQ(GreyPixels(image, 40, 0, 80, 20), 0);
    // Crisp, a line on the grid fills the pixels from its start up to its end.
    PfMoveTo(image, 75, 2);
    // The end point is left out: from row 2 to row 9 fills rows 2 to 8.
    PfLineTo(image, 75, 9);
    for (int y = 0; y < 12; ++y)
        EXPECT_EQ(PfImagePixel(image, 75, y), y >= 2 && y < 9 ? PfRgb(0, 0, 0) : PfRgb(255, 255, 255)) << y;
    EXPECT_GT(GreyPixels(image, 0, 25, 80, 60), 0) << "text keeps its smoothing";
    EXPECT_EQ(PfSetSmoothEdges(image, 1), 0);
    PfCanvasRelease(image);
}

TEST(QtSurfaces, RunsSetTheirPixelsAmongWhatThePainterDraws)
{
    // A painted line, runs over it (one cut by each edge of the image, one
    // empty), then a painted line over the runs: all three show.
    PfCanvas image = PfCanvasCreateImage(20, 12);
    ASSERT_NE(image, nullptr);
    PfTool red = PfCreatePen(PF_PEN_SOLID, 1, PfRgb(255, 0, 0));
    PfTool own = PfSelectTool(image, red);
    PfMoveTo(image, 0, 5);
    PfLineTo(image, 20, 5);
    PfSelectTool(image, own);
    // The image has columns 0 to 19 and rows 0 to 11. The run from -5 to 2 therefore leaves rows 0
    // and 1, the one from 10 to 30 leaves rows 10 and 11, the one from 4 to 4 paints nothing, and
    // those at columns -1 and 20 fall outside.
    const PfRun runs[] = {{3, 2, 8}, {4, -5, 2}, {5, 10, 30}, {6, 4, 4}, {-1, 0, 12}, {20, 0, 12}};
    PfDrawRuns(image, runs, 6);
    PfSelectTool(image, red);
    PfSetSmoothEdges(image, 0);
    PfMoveTo(image, 0, 7);
    PfLineTo(image, 20, 7);
    const PfColor black = PfRgb(0, 0, 0), white = PfRgb(255, 255, 255), r = PfRgb(255, 0, 0);
    // At column 3 the run hides the first red line (row 5) and is hidden by the second (row 7).
    // Column 6 keeps its red at row 5 because its run is empty, and the corners stay white because
    // the runs beyond the edges do not spill into them.
    const struct {
        int x, y;
        PfColor color;
    } pixels[] = {{3, 1, white}, {3, 2, black}, {3, 5, black}, {3, 7, r},     {3, 8, white}, {4, 0, black},
                  {4, 1, black}, {4, 2, white}, {5, 9, white}, {5, 11, black}, {6, 4, white}, {6, 5, r},
                  {0, 0, white}, {19, 0, white}, {9, 5, r}};
    for (const auto &p : pixels)
        EXPECT_EQ(PfImagePixel(image, p.x, p.y), p.color) << p.x << "," << p.y;
    PfSelectTool(image, own);
    PfCanvasRelease(image);
    PfDeleteTool(red);
}

TEST(QtSurfaces, FontCellHeightIsTheHeightAskedFor)
{
    PfCanvas image = PfCanvasCreateImage(10, 10);
    for (int cell : {14, 22, 40}) {
        PfFontRequest request = {};
        request.height = cell;
        TextCopy(request.face, "ARIAL");
        PfTool font = PfCreateFontTool(&request);
        PfTool own = PfSelectTool(image, font);
        int w, h;
        PfTextExtent(image, "A", &w, &h);
        // One pixel either way is allowed between the height asked for and the height measured.
        EXPECT_NEAR(h, cell, 1) << "cell " << cell;
        PfSelectTool(image, own);
        PfDeleteTool(font);
    }
    PfCanvasRelease(image);
}

TEST(QtSurfaces, SvgAndPdfAreWritten)
{
    ScratchFolder folder;
    PfCanvas svg = PfCanvasCreateSvg(100, 50, "graph");
    PfTextOut(svg, 10, 10, "\xB5V");
    unsigned char *bytes = nullptr;
    size_t size = 0;
    ASSERT_EQ(PfSvgFinish(svg, &bytes, &size), 1);
    // The size is passed along, so the text does not depend on a closing zero after the bytes.
    std::string text(reinterpret_cast<char *>(bytes), size);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("\xC2\xB5V"), std::string::npos) << "micro sign in UTF-8";
    free(bytes);

    std::string path = folder.File("graph.pdf");
    PfCanvas pdf = PfCanvasCreatePdf(path.c_str(), 800, 700, 200, 175, "graph");
    ASSERT_NE(pdf, nullptr);
    PfMoveTo(pdf, 0, 0);
    PfLineTo(pdf, 800, 700);
    ASSERT_EQ(PfPdfFinish(pdf), 1);
    EXPECT_EQ(ReadFile(path).substr(0, 4), "%PDF");
}

TEST(Printing, TheDefaultPrinterCanBeAPdfFile)
{
    ScratchFolder folder;
    std::string path = folder.File("page.pdf");
    PfPrinterUsePdf(path.c_str());
    PfCanvas printer = PfCanvasCreateDefaultPrinter();
    ASSERT_NE(printer, nullptr);
    int w, h;
    PfCanvasSize(printer, &w, &h);
    // An A4 page at 600 units per inch, less the margins.
    EXPECT_GT(w, 4000);
    // A4 is 210 by 297 mm, which at 600 units per inch is about 4961 by 7016. Staying below both
    // shows that margins were taken off; the lower bounds keep the margins modest and the page
    // upright.
    EXPECT_LT(w, 4961);
    EXPECT_GT(h, 6000);
    EXPECT_LT(h, 7016);
    EXPECT_EQ(PfPrintStartDocument(printer, "doc"), 1);
    EXPECT_EQ(PfPrintStartPage(printer), 1);
    PfMoveTo(printer, 0, 0);
    PfLineTo(printer, w, h / 2);
    EXPECT_EQ(PfPrintEndPage(printer), 1);
    EXPECT_EQ(PfPrintEndDocument(printer), 1);
    PfCanvasRelease(printer);
    // Clears the path so that a default printer created later does not write to this file.
    PfPrinterUsePdf(nullptr);
    EXPECT_EQ(ReadFile(path).substr(0, 4), "%PDF");
}

} // namespace
