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

int AbfGetSweepEntry(AbfFile *slot, unsigned sweep, AbfSynchEntry *entry)
{
    if (sweep < 1 || sweep > slot->sweepCount)
        return 0;
    if (slot->hasTable)
        return AbfSynchGetEntry(&slot->synch, sweep - 1, entry);
    uint64_t length = slot->samplesPerSweep;
    if (slot->operationMode == ABF_MODE_GAPFREE && sweep == slot->sweepCount)
        length = slot->lastSweepSamples;
    // Offsets fit in 32 bits: the data section was checked to do so on opening.
    uint64_t offset = (uint64_t)slot->samplesPerSweep * (sweep - 1) * (uint64_t)slot->sampleSize;
    entry->length = (uint32_t)length;
    entry->offset = (uint32_t)offset;
    entry->start = (uint32_t)(offset / (uint64_t)slot->sampleSize);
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
    // Every table entry was checked against samplesPerSweep while opening;
    // the bound here keeps that promise local.
    uint32_t length = entry.length < slot->samplesPerSweep ? entry.length : slot->samplesPerSweep;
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
    if (sweep < 1 || sweep > slot->sweepCount)
        return Fail(error, ABF_ERROR_EPISODE_RANGE);
    uint32_t length = 0;
    if (!ReadSweepInto(slot, sweep, buffer, &length, error))
        return 0;
    if (samples != nullptr)
        *samples = length;
    return 1;
}

template <typename T>
static void Demultiplex(const unsigned char *from, void *to, uint32_t samples, unsigned position,
                        unsigned channels)
{
    const T *in = reinterpret_cast<const T *>(from);
    T *out = static_cast<T *>(to);
    uint32_t n = 0;
    for (uint32_t i = position; i < samples; i += channels)
        out[n++] = in[i];
}

int AbfReadChannel(int fileNumber, const AbfHeader *header, int channel, unsigned sweep,
                   void *buffer, unsigned *samplesRead, int *error)
{
    AbfFile *slot = AbfGetSlot(fileNumber, error);
    if (slot == nullptr)
        return 0;
    if (sweep < 1 || sweep > slot->sweepCount)
        return Fail(error, ABF_ERROR_EPISODE_RANGE);
    unsigned position = 0;
    if (channel < 0 || !AbfFindChannelPosition(header, channel, &position) ||
        position >= (unsigned)slot->channelCount)
        return Fail(error, ABF_ERROR_INVALID_CHANNEL);
    if (slot->channelCount == 1) {
        uint32_t length = 0;
        if (!ReadSweepInto(slot, sweep, buffer, &length, error))
            return 0;
        if (samplesRead != nullptr)
            *samplesRead = length;
        return 1;
    }
    if (slot->readBuffer == nullptr) {
        slot->readBuffer =
            static_cast<unsigned char *>(malloc((size_t)slot->sampleSize * slot->samplesPerSweep));
        if (slot->readBuffer == nullptr)
            return Fail(error, ABF_ERROR_OUT_OF_MEMORY);
    }
    if ((int64_t)sweep != slot->cachedSweep) {
        uint32_t length = 0;
        if (!ReadSweepInto(slot, sweep, slot->readBuffer, &length, error)) {
            slot->cachedSweep = -1;
            slot->cachedSamples = 0;
            return 0;
        }
        slot->cachedSweep = (int)sweep;
        slot->cachedSamples = length;
    }
    unsigned channels = (unsigned)slot->channelCount;
    if (slot->sampleSize == 4)
        Demultiplex<uint32_t>(slot->readBuffer, buffer, slot->cachedSamples, position, channels);
    else
        Demultiplex<int16_t>(slot->readBuffer, buffer, slot->cachedSamples, position, channels);
    if (samplesRead != nullptr)
        *samplesRead = slot->cachedSamples / channels;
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
