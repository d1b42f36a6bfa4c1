/*
 * Writes a small dialog template with PfTemplateWriter, reads it back with PfTemplateRead, and
 * then damages or shortens the bytes to see them refused. WriteSample makes the block for both the
 * round trip and the damage test. PfTemplateRead hands items to Collect, which appends them to
 * gItems, so a test has to empty gItems before a read whose items it checks.
 */
#include "platform/dlgtemplate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<PfTemplateItem> gItems;

void Collect(const PfTemplateItem *item, void *) { gItems.push_back(*item); }

// Covers three control classes and two text encodings: the second text is UTF-8, the third has the
// single byte B5. Both are expected back as UTF-8, C2 B5.
size_t WriteSample(uint8_t *block, size_t capacity)
{
    PfTemplateWriter w;
    PfTemplateBegin(&w, block, capacity, 0x808800C0u, 0, 70, 10, 218, 258, "Spike Detector", 8, "MS Sans Serif");
    PfTemplateAddItem(&w, 0x50010001u, 0, 12, 200, 46, 13, 50004, PF_ATOM_BUTTON, "&Go");
    PfTemplateAddItem(&w, 0x50000001u, 0, 21, 5, 174, 13, 51011, PF_ATOM_STATIC, "Interval (\xC2\xB5s)");
    PfTemplateAddItem(&w, 0x50010080u, 0x200, 1, 1, 20, 20, 31000, PF_ATOM_EDIT, "9\xB5");  // 8-bit text
    return PfTemplateSize(&w);
}

TEST(DialogTemplate, WhatIsWrittenReadsBackFieldByField)
{
    uint8_t block[8192] = {};
    size_t size = WriteSample(block, sizeof block);
    ASSERT_GT(size, 0u);
    // Texts and numbers are stored in units of two or four bytes, so the size cannot be odd.
    EXPECT_EQ(size % 2, 0u);
    PfTemplateHeader header;
    gItems.clear();
    ASSERT_EQ(PfTemplateRead(block, size, &header, Collect, nullptr), 1);
    EXPECT_EQ(header.style, 0x808800C0u);
    EXPECT_EQ(header.itemCount, 3);
    EXPECT_EQ(header.x, 70);
    EXPECT_EQ(header.y, 10);
    EXPECT_EQ(header.width, 218);
    EXPECT_EQ(header.height, 258);
    EXPECT_STREQ(header.title, "Spike Detector");
    EXPECT_EQ(header.pointSize, 8);
    EXPECT_STREQ(header.faceName, "MS Sans Serif");

    struct Row {
        uint32_t style, exStyle;
        int x, y, width, height, id;
        const char *className, *text;
    } rows[] = {
        {0x50010001u, 0, 12, 200, 46, 13, 50004, "button", "&Go"},
        {0x50000001u, 0, 21, 5, 174, 13, 51011, "static", "Interval (\xC2\xB5s)"},
        {0x50010080u, 0x200, 1, 1, 20, 20, 31000, "edit", "9\xC2\xB5"},
    };
    ASSERT_EQ(gItems.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const PfTemplateItem &it = gItems[i];
        EXPECT_EQ(it.style, rows[i].style);
        EXPECT_EQ(it.exStyle, rows[i].exStyle);
        EXPECT_EQ(it.x, rows[i].x);
        EXPECT_EQ(it.y, rows[i].y);
        EXPECT_EQ(it.width, rows[i].width);
        EXPECT_EQ(it.height, rows[i].height);
        EXPECT_EQ(it.id, rows[i].id);
        EXPECT_STREQ(it.className, rows[i].className);
        EXPECT_STREQ(it.text, rows[i].text);
    }
}

TEST(DialogTemplate, ItemsStartOnFourByteBoundaries)
{
    uint8_t block[512] = {};
    PfTemplateWriter w;
    PfTemplateBegin(&w, block, sizeof block, 0, 0, 0, 0, 10, 10, "ab", 0, nullptr);  // header ends at 24
    size_t before = w.used;
    PfTemplateAddItem(&w, 0x11223344u, 0, 0, 0, 1, 1, 7, PF_ATOM_BUTTON, "x");
    size_t itemStart = (before + 3) & ~(size_t)3;
    // Least significant byte first, so 0x11223344 starts with 44 and ends with 11.
    EXPECT_EQ(block[itemStart], 0x44);
    EXPECT_EQ(block[itemStart + 3], 0x11);
}

TEST(DialogTemplate, DamagedTemplatesAreRefusedBeforeAnyItemIsMade)
{
    uint8_t block[8192] = {};
    size_t size = WriteSample(block, sizeof block);
    PfTemplateHeader header;
    // Every cut is refused: the last field of the last item is its data size.
    for (size_t cut = 0; cut < size; ++cut) {
        gItems.clear();
        EXPECT_EQ(PfTemplateRead(block, cut, &header, Collect, nullptr), 0) << "cut at " << cut;
        EXPECT_TRUE(gItems.empty()) << "cut at " << cut;
    }
    // A count that promises more items than the block holds.
    uint8_t more[8192];
    memcpy(more, block, size);
    // The item count follows two four-byte styles, so its low byte is at offset 8. The sample has
    // three items.
    more[8] = 4;
    gItems.clear();
    EXPECT_EQ(PfTemplateRead(more, size, &header, Collect, nullptr), 0);
    EXPECT_TRUE(gItems.empty());
    // Creation data that runs past the end.
    memcpy(more, block, size);
    // Low byte of the last item's data size: it now claims 255 bytes, and none follow.
    more[size - 2] = 0xFF;
    EXPECT_EQ(PfTemplateRead(more, size, &header, Collect, nullptr), 0);
    // A title without its terminator.
    uint8_t open[40] = {};
    // The title starts at offset 22. Each 16-bit character from there to the end is 'a', so the
    // search for a zero has to stop at the block's size.
    for (size_t i = 22; i < sizeof open; i += 2)
        open[i] = 'a';
    EXPECT_EQ(PfTemplateRead(open, sizeof open, &header, nullptr, nullptr), 0);
}

TEST(DialogTemplate, AWriterOutOfRoomSaysSo)
{
    uint8_t block[64] = {};
    PfTemplateWriter w;
    PfTemplateBegin(&w, block, sizeof block, 0x40, 0, 0, 0, 10, 10, "Progress", 8, "MS Sans Serif");
    // The text alone needs 34 x 2 = 68 bytes, more than the whole block. The failure shows as a
    // size of 0 at the end.
    PfTemplateAddItem(&w, 0, 0, 0, 0, 1, 1, 1, PF_ATOM_BUTTON, "a text that does not fit any more");
    EXPECT_EQ(PfTemplateSize(&w), 0u);
}

} // namespace
