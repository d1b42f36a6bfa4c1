// The sweep table in memory and in its temporary file, and the windowed record reader.
#include "abf_support.h"

#include "abf/abf_internal.h"

#include <gtest/gtest.h>

namespace {

// Reads jump back and forth on purpose. A window starts at the index rounded down to a multiple of
// 100, so 250 needs the window at 200, 10 goes back to 0, and 199 is the last entry still served
// by the window that 100 loaded.
TEST(AbfSynchTableTest, WindowFollowsTheEntriesAskedFor)
{
    AbfSynchTable table;
    ASSERT_TRUE(AbfSynchCreate(&table));
    for (uint32_t i = 0; i < 300; i++)
        ASSERT_TRUE(AbfSynchAppend(&table, 1000 * i, 10 + i, 0)) << i;
    // Mode 1 is for fetching entries and mode 0 for appending; the table has to be switched
    // between the two.
    ASSERT_TRUE(AbfSynchSetMode(&table, 1));
    EXPECT_EQ(300u, table.count);
    struct Row {
        uint32_t index, windowStart, buffered;
    } rows[] = {{250, 200, 100}, {10, 0, 100}, {299, 200, 100}, {100, 100, 100}, {199, 100, 100}};
    for (const Row &row : rows) {
        AbfSynchEntry entry;
        ASSERT_TRUE(AbfSynchGetEntry(&table, row.index, &entry)) << row.index;
        EXPECT_EQ(row.windowStart, table.windowStart) << row.index;
        EXPECT_EQ(row.buffered, table.buffered) << row.index;
        EXPECT_EQ(1000 * row.index, entry.start) << row.index;
        EXPECT_EQ(10 + row.index, entry.length) << row.index;
        // An offset of 0 follows the entry before: previous offset + 2 x its length.
        uint32_t offset = 0;
        // Every entry was appended with offset 0, so the expected value is summed from the start:
        // for index 10 it is 2 x (10 + 11 + ... + 19) = 290.
        for (uint32_t i = 0; i < row.index; i++)
            offset += 2 * (10 + i);
        EXPECT_EQ(offset, entry.offset) << row.index;
    }
    AbfSynchEntry entry;
    // With 300 entries the last index is 299, so 300 is refused.
    EXPECT_FALSE(AbfSynchGetEntry(&table, 300, &entry));
    // Back to appending: the tail is reloaded and the table grows on.
    ASSERT_TRUE(AbfSynchSetMode(&table, 0));
    // A non-zero offset is kept as given: entry 300 must report 9, not the 95700 that would follow
    // from entry 299.
    ASSERT_TRUE(AbfSynchAppend(&table, 7, 8, 9));
    ASSERT_TRUE(AbfSynchSetMode(&table, 1));
    ASSERT_TRUE(AbfSynchGetEntry(&table, 300, &entry));
    EXPECT_EQ(9u, entry.offset);
    ASSERT_TRUE(AbfSynchGetEntry(&table, 299, &entry));
    EXPECT_EQ(299000u, entry.start);
    AbfSynchClose(&table);
    EXPECT_FALSE(AbfSynchIsOpen(&table));
}

TEST(AbfSynchTableTest, OnlyATableThatOutgrowsItsWindowTakesAFile)
{
    // Descriptors are compared with this starting count, since the process already has others
    // open.
    int before = OpenDescriptorCount();
    struct Row {
        uint32_t entries;
        int files;
    } rows[] = {{0, 0}, {3, 0}, {ABF_SYNCH_WINDOW, 0}, {ABF_SYNCH_WINDOW + 1, 1}};
    for (const Row &row : rows) {
        AbfSynchTable table;
        ASSERT_TRUE(AbfSynchCreate(&table));
        for (uint32_t i = 0; i < row.entries; i++)
            ASSERT_TRUE(AbfSynchAppend(&table, i, 1, 0));
        ASSERT_TRUE(AbfSynchSetMode(&table, 1));
        EXPECT_EQ(before + row.files, OpenDescriptorCount()) << row.entries;
        AbfSynchEntry entry;
        for (uint32_t i = 0; i < row.entries; i++) {
            ASSERT_TRUE(AbfSynchGetEntry(&table, i, &entry)) << row.entries << " " << i;
            EXPECT_EQ(i, entry.start);
            // Each entry has length 1 and offset 0, so offsets advance by 2: entry 3 is at 6.
            EXPECT_EQ(2 * i, entry.offset);
        }
        EXPECT_FALSE(AbfSynchGetEntry(&table, row.entries, &entry));
        // Appending again goes on after the last entry, across the window's end too.
        ASSERT_TRUE(AbfSynchSetMode(&table, 0));
        // In the row that exactly fills the window, this is the append that outgrows it, so the
        // descriptor count is next checked only after the close.
        ASSERT_TRUE(AbfSynchAppend(&table, 77, 1, 0));
        ASSERT_TRUE(AbfSynchSetMode(&table, 1));
        ASSERT_TRUE(AbfSynchGetEntry(&table, row.entries, &entry));
        EXPECT_EQ(77u, entry.start);
        EXPECT_EQ(2 * row.entries, entry.offset);
        AbfSynchClose(&table);
        EXPECT_EQ(before, OpenDescriptorCount()) << row.entries;
    }
}

TEST(AbfSynchTableTest, MovingATableClosesTheTargetOnce)
{
    int before = OpenDescriptorCount();
    AbfSynchTable a, b;
    ASSERT_TRUE(AbfSynchCreate(&a));
    ASSERT_TRUE(AbfSynchCreate(&b));
    // The <= appends one entry more than the window holds, so both tables own a temporary file.
    for (uint32_t i = 0; i <= ABF_SYNCH_WINDOW; i++) {
        ASSERT_TRUE(AbfSynchAppend(&a, 1, 2, 3));
        ASSERT_TRUE(AbfSynchAppend(&b, 5 + i, 6, 7));
    }
    ASSERT_TRUE(AbfSynchSetMode(&b, 1));
    EXPECT_EQ(before + 2, OpenDescriptorCount());
    // The target's old file is closed and the source's changes hands, so one descriptor goes away
    // and one stays.
    AbfSynchMove(&a, &b);
    EXPECT_FALSE(AbfSynchIsOpen(&b));
    EXPECT_EQ(before + 1, OpenDescriptorCount());
    AbfSynchEntry entry;
    // No mode is set on a here: it takes over b's reading mode with its entries. A start of 5 can
    // only be b's, as a's own were all 1.
    ASSERT_TRUE(AbfSynchGetEntry(&a, 0, &entry));
    EXPECT_EQ(5u, entry.start);
    // Closing the emptied source must not touch the file that a now owns.
    AbfSynchClose(&b);
    AbfSynchClose(&a);
    EXPECT_EQ(before, OpenDescriptorCount());
}

TEST(AbfBlockReaderTest, WindowsAndTheEndOfTheFile)
{
    // 100 leading bytes, then 250 records of 8 bytes, each with its own index in its first four.
    std::vector<unsigned char> bytes(100 + 250 * 8);
    for (uint32_t i = 0; i < 250; i++)
        PutI32(bytes, 100 + 8 * i, (int32_t)i);
    std::string path = TestPath("records.bin");
    WriteBytes(path, bytes);
    AbfRawFile file;
    AbfRawInit(&file);
    ASSERT_TRUE(AbfRawOpenRead(&file, path.c_str()));
    AbfBlockReader reader;
    ASSERT_TRUE(AbfBlockReaderSetup(&reader, 8, 100, &file, 100, 250));
    // 249 lies in the last, partly filled window, and 99 then forces a return to the first.
    for (uint32_t i : {0u, 150u, 249u, 99u}) {
        const unsigned char *record = AbfBlockReaderGet(&reader, i);
        ASSERT_NE(nullptr, record) << i;
        EXPECT_EQ(i, (uint32_t)record[0] | ((uint32_t)record[1] << 8)) << i;
    }
    EXPECT_EQ(nullptr, AbfBlockReaderGet(&reader, 250));
    AbfBlockReaderFree(&reader);
    // A count that claims more records than the file holds: the window that
    // runs past the end cannot be read, the ones before it can.
    ASSERT_TRUE(AbfBlockReaderSetup(&reader, 8, 100, &file, 100, 260));
    EXPECT_NE(nullptr, AbfBlockReaderGet(&reader, 199));
    // Record 200 is in the file, but its window claims 200 to 259 and the data stop after 249, so
    // the whole window fails.
    EXPECT_EQ(nullptr, AbfBlockReaderGet(&reader, 200));
    EXPECT_EQ(nullptr, AbfBlockReaderGet(&reader, 259));
    AbfBlockReaderFree(&reader);
    AbfRawClose(&file);
}

TEST(AbfRawFileTest, ReadAheadIsInvisible)
{
    std::vector<unsigned char> bytes(3 * ABF_READ_AHEAD_SIZE + 17);
    // i * 7 alone repeats every 256 bytes; i / 251 breaks that up (byte 0 is 0, byte 256 is 1), so
    // data from a wrong position are noticed.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (unsigned char)(i * 7 + i / 251);
    std::string path = TestPath("raw.bin");
    WriteBytes(path, bytes);
    AbfRawFile file;
    AbfRawInit(&file);
    ASSERT_TRUE(AbfRawOpenRead(&file, path.c_str()));
    // The reads cross a block's end, exceed a block, go backwards, and stop exactly at or one byte
    // past the end of the file.
    struct Row {
        int64_t position;
        size_t size;
        int ok;
    } rows[] = {
        {0, 40, 1}, {ABF_READ_AHEAD_SIZE - 10, 30, 1}, {5, ABF_READ_AHEAD_SIZE + 3, 1},
        {1000, 10, 1}, {(int64_t)bytes.size() - 17, 17, 1}, {(int64_t)bytes.size() - 16, 17, 0},
        {(int64_t)bytes.size() + 100, 1, 0}, {2 * ABF_READ_AHEAD_SIZE, 2, 1},
        // Each read starting where the one before ended, straight or through
        // the read-ahead block (the file is not moved again for them).
        {0, ABF_READ_AHEAD_SIZE + 5, 1}, {ABF_READ_AHEAD_SIZE + 5, ABF_READ_AHEAD_SIZE + 1, 1},
        {2 * ABF_READ_AHEAD_SIZE + 6, 4, 1}, {3 * ABF_READ_AHEAD_SIZE + 6, 11, 1},
    };
    for (const Row &row : rows) {
        // The filler shows up any byte that a read leaves unset.
        std::vector<unsigned char> got(row.size, 0xEE);
        // Seeking past the end succeeds; it is the read there that fails.
        ASSERT_TRUE(AbfRawSeek(&file, row.position));
        EXPECT_EQ(row.ok, AbfRawRead(&file, got.data(), got.size())) << row.position;
        for (size_t i = 0; i < row.size; i++) {
            size_t at = (size_t)row.position + i;
            // A failed read still delivers what exists and zeroes the rest: 17 bytes asked for 16
            // before the end give 16 real bytes and one 0.
            unsigned char expected = at < bytes.size() ? bytes[at] : 0;
            ASSERT_EQ(expected, got[i]) << row.position << "+" << i;
        }
    }
    EXPECT_FALSE(AbfRawSeek(&file, -1));
    AbfRawClose(&file);
    unsigned char one;
    EXPECT_FALSE(AbfRawRead(&file, &one, 1));
}

} // namespace
