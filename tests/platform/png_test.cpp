// PNG files of pictures: what a PNG reader reads back is every pixel as it
// was given, for pictures of one stripe and of many, and the bytes do not
// depend on which threads deflated which stripes.
#include "platform/draw.h"
#include "platform/png.h"
#include "platform/worker.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Pixels that compress unevenly: noise in some rows, runs of one colour in
// others, and a top byte that must not be read.
std::vector<uint32_t> Picture(int width, int height, size_t wordsPerRow)
{
    std::vector<uint32_t> pixels(wordsPerRow * (size_t)height, 0xDEADBEEF);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            pixels[(size_t)y * wordsPerRow + (size_t)x] =
                0xAB000000u | (y % 3 == 0 ? (noise >> 8) & 0xFFFFFFu : (uint32_t)(x / 17 * 0x010203u) & 0xFFFFFFu);
        }
    return pixels;
}

std::string Encode(const std::vector<uint32_t> &pixels, int width, int height, size_t wordsPerRow)
{
    unsigned char *bytes = nullptr;
    size_t size = 0;
    if (!PfPngEncode(pixels.data(), width, height, wordsPerRow * 4, 3780, 3780, &bytes, &size))
        return "";
    std::string png(reinterpret_cast<char *>(bytes), size);
    free(bytes);
    return png;
}

struct Threads {
    ~Threads()
    {
        PfWorkerAllowThreads(1);
        PfWorkerShareAll(0);
    }
};

} // namespace

TEST(Png, AReaderGetsEveryPixelBackWhateverThePicturesSize)
{
    struct Case {
        int width, height;
        size_t wordsPerRow;
    } cases[] = {
        {1, 1, 1},
        {7, 3, 9},         // rows with room after them
        {1214, 900, 1214}, // many stripes, each primed with the rows before it
        {3, 40000, 3},     // stripes of many short rows
    };
    test_files::ScratchFolder folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::vector<uint32_t> pixels = Picture(c.width, c.height, c.wordsPerRow);
        std::string path = folder.File("picture.png");
        test_files::WriteFile(path, Encode(pixels, c.width, c.height, c.wordsPerRow));
        PfCanvas read = PfCanvasLoadPng(path.c_str());
        ASSERT_NE(read, nullptr);
        int width = 0, height = 0;
        PfCanvasSize(read, &width, &height);
        ASSERT_EQ(width, c.width);
        ASSERT_EQ(height, c.height);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                uint32_t p = pixels[(size_t)y * c.wordsPerRow + (size_t)x];
                wrong += PfImagePixel(read, x, y) != PfRgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
            }
        EXPECT_EQ(wrong, 0);
        PfCanvasRelease(read);
    }
}

TEST(Png, TheBytesAreTheSameOnOneThreadAndOnMany)
{
    Threads restore;
    std::vector<uint32_t> pixels = Picture(1214, 900, 1214);
    PfWorkerShareAll(1);
    std::string many = Encode(pixels, 1214, 900, 1214);
    PfWorkerShareAll(0);
    PfWorkerAllowThreads(0);
    std::string one = Encode(pixels, 1214, 900, 1214);
    ASSERT_GT(one.size(), 8u);
    EXPECT_TRUE(many == one);
}
