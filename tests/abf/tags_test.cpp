// Tags: ranges, missing sections, and the comments of old files.
#include "abf_support.h"

#include <gtest/gtest.h>

namespace {

// Builds a gap-free recording of one 5000-sample sweep without a sweep table. The spec keeps the
// tags pointer and does not copy the array, so the array must live until the file is generated.
AbfGenSpec TaggedSpec(float version, const AbfGenTag *tags, unsigned count)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.fileVersion = version;
    gen.operationMode = ABF_MODE_GAPFREE;
    gen.synchArray = 0;
    gen.samplesPerSweep = 5000;
    gen.sweepCount = 1;
    gen.channels[0].trace = ABFGEN_TRACE_FLAT;
    gen.tags = tags;
    gen.tagCount = count;
    return gen;
}

// Times lie within the 5000 samples. The hex escape ends before V, which is no hex digit, so the
// text holds the single byte B5 followed by V.
const AbfGenTag TAGS[] = {
    {100, "first", 1},
    {2000, "second \xB5V", 2},
    {4500, "third", 0},
};

TEST(AbfTagsTest, Ranges)
{
    OpenedFile f(Generate(TaggedSpec(1.83f, TAGS, 3), "tags.abf"));
    ASSERT_TRUE(f.ok) << f.error;
    ASSERT_EQ(3, AbfTagCount(&f.header));
    AbfTag tags[3];
    memset(tags, 0, sizeof tags);
    int error = 0;
    // Reading starts at tag 1, so tags[0] receives the second tag of the file.
    ASSERT_TRUE(AbfReadTags(f.fileNumber, &f.header, 1, tags, 2, &error)) << error;
    EXPECT_EQ(2000, tags[0].tagTime);
    // The ten bytes include the first blank of the padding; the check of byte 55 below covers the
    // last of the 56.
    EXPECT_EQ(0, memcmp(tags[0].tagComment, "second \xB5V ", 10));
    EXPECT_EQ(2, tags[0].tagKind);
    EXPECT_EQ(4500, tags[1].tagTime);
    EXPECT_EQ(0, memcmp(tags[1].tagComment, "third", 5));
    EXPECT_EQ(' ', tags[1].tagComment[55]);

    // A range may end at the tag count but not pass it: no tags from 3 is fine, one is not.
    // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a plain sum would wrongly look in range.
    struct Row {
        unsigned first, count;
        int ok, error;
    } rows[] = {
        {0, 3, 1, 0}, {1, 3, ABF_ERROR_NONE, ABF_ERROR_READ_TAG}, {3, 0, 1, 0},
        {3, 1, 0, ABF_ERROR_READ_TAG}, {0xFFFFFFFFu, 2, 0, ABF_ERROR_READ_TAG},
    };
    for (const Row &row : rows) {
        // Cleared for each row, so that a code from an earlier failure cannot stand in for this
        // row's result.
        error = 0;
        AbfTag buffer[3];
        EXPECT_EQ(row.ok, AbfReadTags(f.fileNumber, &f.header, row.first, buffer, row.count, &error))
            << row.first << "+" << row.count;
        EXPECT_EQ(row.error, error) << row.first << "+" << row.count;
    }
}

TEST(AbfTagsTest, MissingSections)
{
    std::string tagged = Generate(TaggedSpec(1.83f, TAGS, 3), "tags_missing.abf");
    {
        OpenedFile f(tagged);
        ASSERT_TRUE(f.ok);
        // Only the header in memory changes. Its tag count is still 3, so the zero block alone has
        // to cause the refusal.
        AbfSetI32(&f.header, ABF_OFF_TAG_BLOCK, 0);
        int error = 0;
        AbfTag tag;
        EXPECT_FALSE(AbfReadTags(f.fileNumber, &f.header, 0, &tag, 1, &error));
        EXPECT_EQ(ABF_ERROR_NO_TAGS, error);
    }
    OpenedFile none(Generate(TaggedSpec(1.83f, nullptr, 0), "no_tags.abf"));
    ASSERT_TRUE(none.ok);
    int error = 0;
    // Without a tag section even an empty request fails, unlike the empty range at the end of an
    // existing one.
    EXPECT_FALSE(AbfReadTags(none.fileNumber, &none.header, 0, nullptr, 0, &error));
    EXPECT_EQ(ABF_ERROR_NO_TAGS, error);
    // This header has no tags either, yet the file index error is reported, so the index is
    // checked first.
    EXPECT_FALSE(AbfReadTags(-1, &none.header, 0, nullptr, 0, &error));
    EXPECT_EQ(ABF_ERROR_BAD_FILE_INDEX, error);
}

// Version 1.3 itself still has comments; only lower versions lose them.
TEST(AbfTagsTest, FilesBeforeVersionOnePointThreeHaveNoComments)
{
    OpenedFile f(Generate(TaggedSpec(1.3f, TAGS, 3), "tags13.abf"));
    ASSERT_TRUE(f.ok) << f.error;
    AbfTag tags[3];
    ASSERT_TRUE(AbfReadTags(f.fileNumber, &f.header, 0, tags, 3, nullptr));
    EXPECT_EQ(0, memcmp(tags[0].tagComment, "first", 5));

    // The file on disk stays the same and still holds the texts and kinds; just the version in
    // memory decides how they are read.
    AbfSetF32(&f.header, ABF_OFF_FILE_VERSION, 1.2f);
    ASSERT_TRUE(AbfReadTags(f.fileNumber, &f.header, 0, tags, 3, nullptr));
    // The buffer still holds the first read's comments and kinds, so the blanks and zeros must
    // really be written. Only the times come from the file.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(TAGS[i].time, tags[i].tagTime) << i;
        EXPECT_EQ(std::string(56, ' '), std::string(tags[i].tagComment, 56)) << i;
        EXPECT_EQ(0, tags[i].tagKind) << i;
        EXPECT_EQ(0, tags[i].tagExtra) << i;
    }
}

} // namespace
