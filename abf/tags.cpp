// Tags: the time-stamped comments of a recording.
#include "abf/abf_internal.h"

#include <cstdlib>

// Reads a range of a recording's tags into the caller's array and converts tag times to seconds.
// AbfReadTags checks the range against the header's tag count, turns the tag block into a byte
// position and picks one of two readers: one for full records, one for bare times whose comments
// are then blanked. Failures return 0 and store their number if the caller passed an error
// pointer, except a failed read of bare times, which is noted on the slot alone.
static int Fail(int *error, int number)
{
    if (error != nullptr)
        *error = number;
    return 0;
}

static int32_t ReadI32(const unsigned char *p)
{
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never
    // shifts into the sign of an int.
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

static void DecodeTag(const unsigned char *p, AbfTag *tag)
{
    tag->tagTime = ReadI32(p);
    memcpy(tag->tagComment, p + 4, ABF_TAG_COMMENT_LEN);
    tag->tagKind = (int16_t)(uint16_t)(p[60] | (p[61] << 8));
    tag->tagExtra = (int16_t)(uint16_t)(p[62] | (p[63] << 8));
}

// Leaves tagTime alone, so it can run before or after the time is set.
static void BlankTag(AbfTag *tag)
{
    memset(tag->tagComment, ' ', ABF_TAG_COMMENT_LEN);
    tag->tagKind = 0;
    tag->tagExtra = 0;
}

static int ReadAbfTags(AbfFile *slot, int64_t position, AbfTag *tags, unsigned count, int *error)
{
    if (!AbfRawSeek(&slot->file, position))
        return Fail(error, ABF_ERROR_READ_TAG);
    unsigned char record[ABF_TAG_SIZE];
    for (unsigned i = 0; i < count; i++) {
        if (!AbfRawRead(&slot->file, record, sizeof record))
            return Fail(error, ABF_ERROR_READ_TAG);
        DecodeTag(record, &tags[i]);
    }
    return 1;
}

// The older kinds keep only a time per tag.
static int ReadOlderKindTags(AbfFile *slot, int64_t position, AbfTag *tags, unsigned count, int *error)
{
    int64_t fileSize = 0;
    // Bounds the allocation by the file's size, so a damaged tag count cannot ask for huge memory.
    if (!AbfRawSize(&slot->file, &fileSize) || (int64_t)count * 4 > fileSize)
        return Fail(error, ABF_ERROR_READ_TAG);
    // The extra byte keeps the request above zero when count is 0, where malloc may return null.
    unsigned char *times = static_cast<unsigned char *>(malloc((size_t)count * 4 + 1));
    if (times == nullptr)
        return Fail(error, ABF_ERROR_OUT_OF_MEMORY);
    // A failed read is noted on the file; the times read as zero go on.
    if (!AbfRawSeek(&slot->file, position) || !AbfRawRead(&slot->file, times, (size_t)count * 4)) {
        memset(times, 0, (size_t)count * 4);
        slot->error = ABF_ERROR_READ_DATA;
    }
    for (unsigned i = 0; i < count; i++) {
        int32_t t = ReadI32(times + 4 * i);
        if (t < 0)
            continue;
        tags[i].tagTime = t;
        BlankTag(&tags[i]);
    }
    free(times);
    return 1;
}

int AbfReadTags(int fileNumber, const AbfHeader *header, unsigned firstTag, AbfTag *tags,
                unsigned count, int *error)
{
    AbfFile *slot = AbfGetSlot(fileNumber, error);
    if (slot == nullptr)
        return 0;
    int32_t tagBlock = AbfTagBlock(header);
    int32_t tagCount = AbfTagCount(header);
    if (tagBlock == 0 || tagCount == 0)
        return Fail(error, ABF_ERROR_NO_TAGS);
    // The sum is taken in 64 bits, so a large firstTag cannot wrap past the check.
    if (tagCount < 0 || (uint64_t)firstTag + count > (uint64_t)tagCount)
        return Fail(error, ABF_ERROR_READ_TAG);
    int64_t base = (int64_t)tagBlock * ABF_BLOCK_SIZE;
    if (AbfHasAbfSections(header)) {
        if (!ReadAbfTags(slot, base + (int64_t)firstTag * ABF_TAG_SIZE, tags, count, error))
            return 0;
    } else if (!ReadOlderKindTags(slot, base + (int64_t)firstTag * 4 + 4, tags, count, error)) {
        return 0;
    }
    if (AbfFileVersion(header) < 1.3f)
        for (unsigned i = 0; i < count; i++)
            BlankTag(&tags[i]);
    return 1;
}

double AbfTagSeconds(const AbfHeader *header, int32_t tagTime)
{
    double unitUs = AbfSynchTimeUnitUs(header);
    // Without a synch time unit, times count sample intervals: 5000 at 100 us gives 0.5 s.
    if (unitUs == 0)
        unitUs = AbfSampleIntervalUs(header);
    return tagTime * unitUs * 1e-6;
}
