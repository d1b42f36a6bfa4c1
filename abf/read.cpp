// Reading channel data: locating a sweep, reading it whole, picking one
// channel out of the multiplexed samples through a one-sweep cache, and the
// scale and shift from raw converter values to user units.
#include "abf/abf_internal.h"

#include <bit>
#include <cmath>
#include <cstdlib>

// Samples are handed out as stored, which is the host's own form only on a
// little-endian machine.
static_assert(std::endian::native == std::endian::little, "samples are little-endian on disk");

static int Fail(int *error, int number)
{
    if (error != nullptr)
        *error = number;
    return 0;
}

static int GetStoredSweepEntry(AbfFile *slot, unsigned sweep, AbfSynchEntry *entry)
{
    if (sweep < 1 || sweep > slot->sweepCount)
        return 0;
    if (slot->hasTable)
        return AbfSynchGetEntry(&slot->synch, sweep - 1, entry);
    uint64_t length = slot->samplesPerSweep;
    if (sweep == slot->sweepCount && slot->lastSweepSamples > 0)
        length = slot->lastSweepSamples;
    // Offsets fit in 32 bits: the data section was checked to do so on opening.
    uint64_t offset = (uint64_t)slot->samplesPerSweep * (sweep - 1) * (uint64_t)slot->sampleSize;
    entry->length = (uint32_t)length;
    entry->offset = (uint32_t)offset;
    entry->start = (uint32_t)(offset / (uint64_t)slot->sampleSize);
    return 1;
}

// A sweep never reaches past the data section, whatever its entry says: the
// last entry of a synch array is not checked against the samples left while
// opening, and what lies beyond the data is not samples. Nor is it longer than
// a sweep buffer: every table entry was checked against samplesPerSweep while
// opening, and the bound here keeps that promise local.
static void BoundSweepEntry(const AbfFile *slot, AbfSynchEntry *entry)
{
    uint64_t first = entry->offset / (uint64_t)slot->sampleSize;
    uint64_t left = first < slot->totalSamples ? slot->totalSamples - first : 0;
    if (left > slot->samplesPerSweep)
        left = slot->samplesPerSweep;
    if (entry->length > left)
        entry->length = (uint32_t)left;
}

int AbfGetSweepEntry(AbfFile *slot, unsigned sweep, AbfSynchEntry *entry)
{
    if (!GetStoredSweepEntry(slot, sweep, entry))
        return 0;
    BoundSweepEntry(slot, entry);
    return 1;
}

int AbfFindChannelPosition(const AbfHeader *header, int channel, unsigned *position)
{
    if (position != nullptr)
        *position = 0;
    if (channel < 0) {
        if (AbfGetI16(header, ABF_OFF_MATH_ENABLE) == 0)
            return 0;
        channel = AbfGetI16(header, ABF_OFF_MATH_CHANNEL);
    }
    int channels = AbfChannelCount(header);
    if (channels > ABF_MAX_CHANNELS)
        channels = ABF_MAX_CHANNELS;
    for (int i = 0; i < channels; i++)
        if (AbfSamplingSequence(header, i) == channel) {
            if (position != nullptr)
                *position = (unsigned)i;
            return 1;
        }
    return 0;
}

// Reads sweep into buffer, which holds the slot's samplesPerSweep samples.
static int ReadSweepInto(AbfFile *slot, unsigned sweep, void *buffer, uint32_t *samples, int *error)
{
    AbfSynchEntry entry;
    if (!AbfGetSweepEntry(slot, sweep, &entry))
        return Fail(error, ABF_ERROR_EPISODE_RANGE);
    uint32_t length = entry.length;
    size_t bytes = (size_t)length * (size_t)slot->sampleSize;
    if (!AbfRawSeek(&slot->file, slot->dataOffset + (int64_t)entry.offset) ||
        !AbfRawRead(&slot->file, buffer, bytes)) {
        slot->error = ABF_ERROR_READ_DATA;
        return Fail(error, ABF_ERROR_READ_DATA);
    }
    size_t full = (size_t)slot->samplesPerSweep * (size_t)slot->sampleSize;
    if (bytes < full)
        memset(static_cast<unsigned char *>(buffer) + bytes, 0, full - bytes);
    if (samples != nullptr)
        *samples = length;
    return 1;
}

int AbfReadSweepRaw(int fileNumber, const AbfHeader *header, unsigned sweep, void *buffer,
                    unsigned *samples, int *error)
{
    (void)header;
    AbfFile *slot = AbfGetSlot(fileNumber, error);
    if (slot == nullptr)
        return 0;
    return ReadSweepInto(slot, sweep, buffer, samples, error);
}

int AbfFirstCutSweep(int fileNumber, unsigned *sweep, int *error)
{
    *sweep = 0;
    AbfFile *slot = AbfGetSlot(fileNumber, error);
    if (slot == nullptr)
        return 0;
    for (unsigned s = 1; s <= slot->sweepCount; s++) {
        AbfSynchEntry entry;
        if (!AbfGetSweepEntry(slot, s, &entry))
            return Fail(error, ABF_ERROR_EPISODE_RANGE);
        if ((int64_t)entry.offset + (int64_t)entry.length * slot->sampleSize > slot->presentBytes) {
            *sweep = s;
            break;
        }
    }
    return 1;
}

// Tags whose records lie wholly in a file of fileSize bytes (the older kinds
// keep a count, then a time a tag).
static uint32_t TagsInFile(const AbfHeader *h, int64_t fileSize, uint32_t declared)
{
    int abf = AbfHasAbfSections(h);
    int64_t at = (int64_t)AbfTagBlock(h) * ABF_BLOCK_SIZE + (abf ? 0 : 4);
    int64_t size = abf ? ABF_TAG_SIZE : 4;
    int64_t inFile = at < fileSize ? (fileSize - at) / size : 0;
    return inFile < (int64_t)declared ? (uint32_t)inFile : declared;
}

int AbfGetShortfall(int fileNumber, const AbfHeader *header, AbfShortfall *shortfall, int *error)
{
    *shortfall = AbfShortfall{};
    AbfFile *slot = AbfGetSlot(fileNumber, error);
    if (slot == nullptr)
        return 0;
    int64_t fileSize = 0;
    if (!AbfRawSize(&slot->file, &fileSize))
        fileSize = 0;
    shortfall->samplesDeclared = slot->declaredSamples;
    int64_t present = slot->presentBytes / (slot->sampleSize > 0 ? slot->sampleSize : 2);
    shortfall->samplesInFile = present < slot->declaredSamples ? present : slot->declaredSamples;
    shortfall->synchDeclared = slot->declaredSynch;
    shortfall->synchInFile = slot->synchInFile;
    if (AbfTagBlock(header) > 0 && AbfTagCount(header) > 0) {
        shortfall->tagsDeclared = (uint32_t)AbfTagCount(header);
        shortfall->tagsInFile = TagsInFile(header, fileSize, shortfall->tagsDeclared);
    }
    return AbfFirstCutSweep(fileNumber, &shortfall->firstCutSweep, error);
}

int AbfGetSweepLength(int fileNumber, unsigned sweep, unsigned *samples, int *error)
{
    AbfFile *slot = AbfGetSlot(fileNumber, error);
    if (slot == nullptr)
        return 0;
    AbfSynchEntry entry;
    if (!AbfGetSweepEntry(slot, sweep, &entry))
        return Fail(error, ABF_ERROR_EPISODE_RANGE);
    *samples = entry.length;
    return 1;
}

// Copies `count` samples of one channel out of a multiplexed sweep.
template <typename T>
static void Demultiplex(const unsigned char *from, void *to, uint32_t count, unsigned position,
                        unsigned channels)
{
    const T *in = reinterpret_cast<const T *>(from) + position;
    T *out = static_cast<T *>(to);
    for (uint32_t n = 0; n < count; n++)
        out[n] = in[(size_t)n * channels];
}

// Two and four channels of 16-bit samples, the usual recordings, are split
// into one plane per channel once per sweep: eight sampling cycles at a time
// with the interleave shuffles of 128-bit vectors, so that each channel is
// then a plain copy. Reading every channel costs one pass over the sweep
// instead of one pass per channel.
typedef int16_t AbfVector8 __attribute__((vector_size(16)));

static inline AbfVector8 Low16(AbfVector8 x, AbfVector8 y)
{
    return __builtin_shufflevector(x, y, 0, 8, 1, 9, 2, 10, 3, 11);
}
static inline AbfVector8 High16(AbfVector8 x, AbfVector8 y)
{
    return __builtin_shufflevector(x, y, 4, 12, 5, 13, 6, 14, 7, 15);
}
static inline AbfVector8 Low64(AbfVector8 x, AbfVector8 y)
{
    return __builtin_shufflevector(x, y, 0, 1, 2, 3, 8, 9, 10, 11);
}
static inline AbfVector8 High64(AbfVector8 x, AbfVector8 y)
{
    return __builtin_shufflevector(x, y, 4, 5, 6, 7, 12, 13, 14, 15);
}

static AbfVector8 Load8(const int16_t *p)
{
    AbfVector8 v;
    memcpy(&v, p, sizeof v);
    return v;
}

static void Store8(int16_t *p, AbfVector8 v)
{
    memcpy(p, &v, sizeof v);
}

static int UsesPlanes(const AbfFile *slot)
{
    return slot->sampleSize == 2 && (slot->channelCount == 2 || slot->channelCount == 4);
}

// Splits `count` cycles of `in` into one plane per channel: out[c][n].
static void SplitIntoPlanes(const int16_t *in, int16_t *const *out, uint32_t count, int channels)
{
    uint32_t n = 0;
    if (channels == 2) {
        for (; n + 8 <= count; n += 8) {
            AbfVector8 a = Load8(in + 2 * n), b = Load8(in + 2 * n + 8);
            AbfVector8 t0 = Low16(a, b), t1 = High16(a, b);
            AbfVector8 u0 = Low16(t0, t1), u1 = High16(t0, t1);
            Store8(out[0] + n, Low16(u0, u1));
            Store8(out[1] + n, High16(u0, u1));
        }
    } else {
        for (; n + 8 <= count; n += 8) {
            AbfVector8 a = Load8(in + 4 * n), b = Load8(in + 4 * n + 8);
            AbfVector8 c = Load8(in + 4 * n + 16), d = Load8(in + 4 * n + 24);
            AbfVector8 t0 = Low16(a, b), t1 = High16(a, b), t2 = Low16(c, d), t3 = High16(c, d);
            AbfVector8 u0 = Low16(t0, t1), u1 = High16(t0, t1), u2 = Low16(t2, t3), u3 = High16(t2, t3);
            Store8(out[0] + n, Low64(u0, u2));
            Store8(out[1] + n, High64(u0, u2));
            Store8(out[2] + n, Low64(u1, u3));
            Store8(out[3] + n, High64(u1, u3));
        }
    }
    for (; n < count; n++)
        for (int c = 0; c < channels; c++)
            out[c][n] = in[(size_t)n * channels + c];
}

// Reads `sweep` into the slot's cache. For a layout split into planes, the
// channels with a buffer in direct (by position; direct may be null) go
// straight into the caller's buffers (they are wanted now) and the others into
// their planes; a channel that went to a caller is served from the
// multiplexed sweep if it is asked for again. 0 with the error on failure.
static int LoadCachedSweep(AbfFile *slot, unsigned sweep, int16_t *const *direct, int *error)
{
    size_t bytes = (size_t)slot->sampleSize * slot->samplesPerSweep;
    if (slot->readBuffer == nullptr) {
        slot->readBuffer = static_cast<unsigned char *>(malloc(bytes));
        if (slot->readBuffer == nullptr)
            return Fail(error, ABF_ERROR_OUT_OF_MEMORY);
    }
    if (UsesPlanes(slot) && slot->planeBuffer == nullptr) {
        slot->planeBuffer = static_cast<unsigned char *>(malloc(bytes));
        if (slot->planeBuffer == nullptr)
            return Fail(error, ABF_ERROR_OUT_OF_MEMORY);
    }
    uint32_t length = 0;
    slot->cachedSweep = -1;
    slot->cachedSamples = 0;
    if (!ReadSweepInto(slot, sweep, slot->readBuffer, &length, error))
        return 0;
    slot->directPlanes = 0;
    if (UsesPlanes(slot)) {
        uint32_t count = length / (uint32_t)slot->channelCount;
        int16_t *planes = reinterpret_cast<int16_t *>(slot->planeBuffer);
        int16_t *out[4];
        for (int c = 0; c < slot->channelCount; c++) {
            int toCaller = direct != nullptr && direct[c] != nullptr;
            out[c] = toCaller ? direct[c] : planes + (size_t)c * count;
            slot->directPlanes |= toCaller ? 1u << c : 0u;
        }
        SplitIntoPlanes(reinterpret_cast<const int16_t *>(slot->readBuffer), out, count, slot->channelCount);
    }
    slot->cachedSweep = (int)sweep;
    slot->cachedSamples = length;
    return 1;
}

// The channel's position in the multiplexed sweep; 0 (with the error) when
// the sweep or the channel is not in the file.
static int FindSweepChannel(const AbfFile *slot, const AbfHeader *header, int channel,
                            unsigned sweep, unsigned *position, int *error)
{
    if (sweep < 1 || sweep > slot->sweepCount)
        return Fail(error, ABF_ERROR_EPISODE_RANGE);
    if (channel < 0 || !AbfFindChannelPosition(header, channel, position) ||
        *position >= (unsigned)slot->channelCount)
        return Fail(error, ABF_ERROR_INVALID_CHANNEL);
    return 1;
}

int AbfReadChannel(int fileNumber, const AbfHeader *header, int channel, unsigned sweep,
                   void *buffer, unsigned *samplesRead, int *error)
{
    AbfFile *slot = AbfGetSlot(fileNumber, error);
    if (slot == nullptr)
        return 0;
    unsigned position = 0;
    if (!FindSweepChannel(slot, header, channel, sweep, &position, error))
        return 0;
    if (slot->channelCount == 1) {
        uint32_t length = 0;
        if (!ReadSweepInto(slot, sweep, buffer, &length, error))
            return 0;
        if (samplesRead != nullptr)
            *samplesRead = length;
        return 1;
    }
    // Only the whole sampling cycles are handed out: a sweep whose length is
    // not a multiple of the channel count must not write past maxSamples.
    unsigned channels = (unsigned)slot->channelCount;
    if ((int64_t)sweep != slot->cachedSweep) {
        int16_t *direct[ABF_MAX_CHANNELS] = {};
        direct[position] = static_cast<int16_t *>(buffer);
        if (!LoadCachedSweep(slot, sweep, direct, error))
            return 0;
        if (UsesPlanes(slot)) {
            if (samplesRead != nullptr)
                *samplesRead = slot->cachedSamples / channels;
            return 1;
        }
    }
    uint32_t count = slot->cachedSamples / channels;
    if (UsesPlanes(slot) && !(slot->directPlanes & (1u << position)))
        memcpy(buffer, slot->planeBuffer + (size_t)position * count * 2, (size_t)count * 2);
    else if (slot->sampleSize == 4)
        Demultiplex<uint32_t>(slot->readBuffer, buffer, count, position, channels);
    else
        Demultiplex<int16_t>(slot->readBuffer, buffer, count, position, channels);
    if (samplesRead != nullptr)
        *samplesRead = count;
    return 1;
}

int AbfReadChannels(int fileNumber, const AbfHeader *header, unsigned sweep, const int *channels,
                    int count, int16_t *const *buffers, unsigned *samplesRead, int *error)
{
    AbfFile *slot = AbfGetSlot(fileNumber, error);
    if (slot == nullptr)
        return 0;
    if (slot->sampleSize != 2 || count < 1 || count > ABF_MAX_CHANNELS)
        return Fail(error, ABF_ERROR_INVALID_PARAMETERS);
    unsigned positions[ABF_MAX_CHANNELS];
    for (int i = 0; i < count; i++)
        if (!FindSweepChannel(slot, header, channels[i], sweep, &positions[i], error))
            return 0;
    uint32_t perChannel = 0;
    int16_t *direct[ABF_MAX_CHANNELS] = {};
    if (slot->channelCount == 1) {
        if (!ReadSweepInto(slot, sweep, buffers[0], &perChannel, error))
            return 0;
        direct[0] = buffers[0];
    } else if ((int64_t)sweep != slot->cachedSweep) {
        // Every wanted plane goes straight to its buffer; a channel listed
        // twice is copied from the first.
        if (UsesPlanes(slot))
            for (int i = count - 1; i >= 0; i--)
                direct[positions[i]] = buffers[i];
        if (!LoadCachedSweep(slot, sweep, direct, error))
            return 0;
    }
    if (slot->channelCount > 1)
        perChannel = slot->cachedSamples / (uint32_t)slot->channelCount;
    for (int i = 0; i < count; i++) {
        const int16_t *plane = direct[positions[i]];
        if (plane == buffers[i])
            continue;
        if (plane != nullptr)
            memcpy(buffers[i], plane, (size_t)perChannel * 2);
        else
            Demultiplex<int16_t>(slot->readBuffer, buffers[i], perChannel, positions[i],
                                 (unsigned)slot->channelCount);
    }
    if (samplesRead != nullptr)
        *samplesRead = perChannel;
    return 1;
}

void AbfGetChannelScaling(const AbfHeader *header, int channel, float *scale, float *shift)
{
    if (channel < 0 && AbfGetI16(header, ABF_OFF_MATH_ENABLE) != 0)
        channel = AbfGetI16(header, ABF_OFF_MATH_CHANNEL);
    float divisor = 1.0f;
    float offset = 0.0f;
    if (channel >= 0 && channel < ABF_MAX_CHANNELS) {
        int present = AbfConditionerPresent(header) != 0;
        divisor = AbfAdcGain(header, channel) * AbfChannelScale(header, channel);
        if (present)
            divisor *= AbfConditionerGain(header, channel);
        if (AbfTelegraphEnabled(header, channel) != 0)
            divisor *= AbfTelegraphGain(header, channel);
        offset = AbfChannelOffset(header, channel) - (present ? AbfConditionerOffset(header, channel) : 0.0f);
    }
    if (divisor == 0.0f)
        divisor = 1.0f;
    float value = (AbfAdcRangeVolts(header) / divisor) / (float)AbfAdcResolution(header);
    if (scale != nullptr)
        *scale = value;
    if (shift != nullptr)
        *shift = offset;
}

// Microseconds per synch time unit.
static double SynchUnitUs(const AbfHeader *header)
{
    float unit = AbfSynchTimeUnitUs(header);
    return unit > 0.0f ? (double)unit : AbfRoundedSampleIntervalUs(header, 1);
}

void AbfSampleToMs(const AbfHeader *header, unsigned units, double *ms)
{
    if (ms != nullptr)
        *ms = (double)units * SynchUnitUs(header) / 1000.0;
}

unsigned AbfMsToSample(const AbfHeader *header, double ms)
{
    return AbfClampToU32(std::floor(ms / (SynchUnitUs(header) / 1000.0) + 0.5));
}
