// The recording writer: description defaults and checks, the file layout, the header
// at its documented offsets, and the streamed data, synch array and tags.
#include "tools/abfgen/abfgen.h"

#include "platform/file.h"
#include "platform/text.h"
#include "tools/abfgen/abfgen_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// The header gives the places of data, synch array and tags as block numbers, so each of them
// starts on a multiple of 512. A header of 6144 bytes puts the data at block 12, one of 2048 at
// block 4.
static const unsigned BLOCK_SIZE = 512;
static const unsigned OLD_HEADER_SIZE = 2048;
static const unsigned EXTENDED_HEADER_SIZE = 6144;
static const size_t WRITE_BUFFER_SIZE = 1 << 18;

// ---------------------------------------------------------------- defaults

void AbfGenSetChannel(AbfGenSpec *gen, int channel, const char *name, const char *unit)
{
    // The caller keeps channel within 0..ABFGEN_MAX_CHANNELS - 1.
    AbfGenChannel &c = gen->channels[channel];
    TextCopy(c.name, name);
    TextCopy(c.unit, unit);
    // Only the exact text "mV" counts as a voltage; another unit gets the finer scale and the
    // stimulus trace. With the default range of 10.24 V that means 204.8 mV or 2048 units to
    // either side. A trace or scale of the caller's own has to be set after this call, which
    // replaces both.
    bool millivolts = std::strcmp(unit, "mV") == 0;
    c.channelScale = millivolts ? 0.05f : 0.005f;
    c.trace = millivolts ? ABFGEN_TRACE_NEURON : ABFGEN_TRACE_STIMULUS;
}

void AbfGenInitSpec(AbfGenSpec *gen)
{
    // Clearing comes first, so pointers start null and counts at 0: no sweep list, tags, patches
    // or callbacks. Call this before setting any field, as it wipes what was there.
    std::memset(gen, 0, sizeof *gen);
    gen->fileKind = ABFGEN_KIND_ABF;
    gen->fileVersion = 1.83f;
    gen->operationMode = 5;
    gen->channelCount = 1;
    for (int c = 0; c < ABFGEN_MAX_CHANNELS; ++c) {
        // Only the first position is filled. A caller who raises channelCount must fill the
        // further positions too, or CheckChannels refuses the -1 found there.
        gen->samplingSequence[c] = c == 0 ? 0 : -1;
        AbfGenChannel &channel = gen->channels[c];
        char name[ABFGEN_NAME_SIZE + 1];
        TextFormat(name, sizeof name, "IN %d", c);
        AbfGenSetChannel(gen, c, name, "mV");
        // Gains of 1 leave the channel scale as the only divisor in AbfGenChannelScaling.
        channel.adcGain = 1.0f;
        channel.conditionerGain = 1.0f;
        channel.telegraphGain = 1.0f;
        channel.noiseSd = -1.0;
    }
    gen->adcRangeVolts = 10.24f;
    gen->adcResolution = 32768;
    gen->sampleIntervalUs = 50.0f;
    gen->samplesPerSweep = 10000;
    gen->sweepCount = 10;
    gen->startDate = 20260115;
    gen->synchArray = 1;
    // -1 makes the active DAC follow stimulusDac, both in CheckStimulus and in the header.
    gen->activeDac = -1;
    gen->mathChannelSource = 0;
    gen->baseCurrentPa = 150.0;
    gen->rheobasePa = 50.0;
    gen->rateHzPerPa = 0.1;
    gen->rateJitter = 0.1;
    gen->restMv = -65.0;
    gen->peakMv = 30.0;
    gen->seed = 1;
    gen->format = 1;
}

// ---------------------------------------------------------------- checks

static int Refuse(char *why, size_t cap, int *error, int code, const char *text)
{
    // Both outputs are optional. The constant 0 lets a check report and fail in one return
    // statement.
    if (why) {
        TextCopy(why, cap, text);
    }
    if (error) {
        *error = code;
    }
    return 0;
}

static bool IsOldHeader(const AbfGenSpec *gen)
{
    // Decides between the 2048-byte header, with its 16-bit epoch durations, and the 6144-byte
    // one. A version of exactly 1.6f already takes the longer form.
    return gen->fileVersion < 1.6f;
}

static int CheckChannels(const AbfGenSpec *gen, char *why, size_t cap, int *error)
{
    // Tested before the loop, which it keeps inside samplingSequence.
    if (gen->channelCount < 1 || gen->channelCount > ABFGEN_MAX_CHANNELS) {
        return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "channel count must be 1..16");
    }
    for (int p = 0; p < gen->channelCount; ++p) {
        // Positions from channelCount on are not looked at, so the -1 from AbfGenInitSpec may stay
        // there. The same channel may stand at two positions.
        int c = gen->samplingSequence[p];
        if (c < 0 || c >= ABFGEN_MAX_CHANNELS) {
            return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "sampling sequence entries must be 0..15");
        }
        int trace = gen->channels[c].trace;
        // The kinds are tested as a range, so a new kind has to be numbered between these two.
        if (trace < ABFGEN_TRACE_NEURON || trace > ABFGEN_TRACE_CUSTOM) {
            return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "unknown trace kind");
        }
        // Either source will do: a callback, or a value array that is not empty.
        if (trace == ABFGEN_TRACE_CUSTOM && !gen->customSample &&
            !(gen->customValues && gen->customValueCount > 0)) {
            return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "a custom trace needs a function or values");
        }
    }
    return 1;
}

static int CheckStimulus(const AbfGenSpec *gen, char *why, size_t cap, int *error)
{
    if (gen->stimulusDac < 0 || gen->stimulusDac > 1 || gen->activeDac < -1 || gen->activeDac > 1) {
        return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "DAC numbers must be 0 or 1");
    }
    // BuildHeader resolves -1 in the same way. In a short header with the waveform on, stimulusDac
    // 1 with activeDac 0 is refused, while activeDac -1 passes.
    int active = gen->activeDac < 0 ? gen->stimulusDac : gen->activeDac;
    if (IsOldHeader(gen) && gen->waveformEnabled && active != gen->stimulusDac) {
        return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC,
                      "a 2048-byte header keeps only the active DAC's epochs");
    }
    for (int e = 0; e < ABFGEN_MAX_EPOCHS; ++e) {
        const AbfGenEpoch &epoch = gen->epochs[e];
        // Holds for each of the ABFGEN_MAX_EPOCHS entries, used or not, since the header stores
        // them all.
        bool fitsOld = epoch.firstDuration >= -32768 && epoch.firstDuration <= 32767 &&
                       epoch.durationIncrement >= -32768 && epoch.durationIncrement <= 32767;
        if (IsOldHeader(gen) && !fitsOld) {
            return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC,
                          "epoch durations of a 2048-byte header must fit 16 bits");
        }
    }
    return 1;
}

static int CheckSweeps(const AbfGenSpec *gen, char *why, size_t cap, int *error)
{
    if (gen->operationMode < 1 || gen->operationMode > 5) {
        return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "mode must be 1..5");
    }
    // Written as a negated comparison so that NaN is refused too; isfinite then stops infinity.
    if (!(gen->sampleIntervalUs > 0.0f) || !std::isfinite(gen->sampleIntervalUs)) {
        return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "sample interval must be above 0");
    }
    if (gen->samplesPerSweep < 1) {
        return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "samples per sweep must be at least 1");
    }
    // A sweep list, when given, takes the place of sweepCount, which is then not looked at.
    if (gen->sweepList ? gen->sweepListCount < 1 : gen->sweepCount < 1) {
        return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "at least one sweep is needed");
    }
    if (gen->sampleFormat != 0 && gen->sampleFormat != 1) {
        return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "sample format must be 0 or 1");
    }
    // 0 is allowed because it selects a default: the sample interval as synch unit, and a sweep
    // period derived from the sweep's own duration.
    if (gen->synchTimeUnitUs < 0.0f || gen->interSweepMs < 0.0) {
        return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "times must not be negative");
    }
    if (gen->tagCount > 0 && !gen->tags) {
        return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "tag count without tags");
    }
    if (gen->patchCount < 0 || gen->patchCount > ABFGEN_MAX_PATCHES) {
        return Refuse(why, cap, error, ABFGEN_ERROR_BAD_SPEC, "too many patches");
    }
    return 1;
}

int AbfGenCheckSpec(const AbfGenSpec *gen, char *why, size_t cap, int *error)
{
    // A description that passes leaves an empty text, not an old message.
    if (why && cap > 0) {
        why[0] = '\0';
    }
    // Stops at the first failure, so why and error describe that one. The layout comes after these
    // checks because it relies on them: SweepDurationUs takes a remainder by channelCount, which
    // must not be 0.
    if (!CheckSweeps(gen, why, cap, error) || !CheckChannels(gen, why, cap, error) ||
        !CheckStimulus(gen, why, cap, error) || !AbfGenCheckOlder(gen, why, cap, error) ||
        (gen->format == 2 && !AbfGenCheckAbf2(gen, why, cap, error))) {
        return 0;
    }
    AbfGenLayout layout;
    int err = ABFGEN_OK;
    if (!AbfGenGetLayout(gen, &layout, &err)) {
        return Refuse(why, cap, error, err, "more samples or a later sweep start than 32 bits can hold");
    }
    if (error) {
        *error = ABFGEN_OK;
    }
    return 1;
}

// ---------------------------------------------------------------- layout

static uint32_t SweepCountOf(const AbfGenSpec *gen)
{
    return gen->sweepList ? gen->sweepListCount : gen->sweepCount;
}

static uint32_t SweepSamples(const AbfGenSpec *gen, unsigned sweep)
{
    // Sweeps count from 1. A listed sweep with 0 samples takes the common length.
    if (gen->sweepList) {
        uint32_t samples = gen->sweepList[sweep - 1].samples;
        return samples ? samples : gen->samplesPerSweep;
    }
    if (gen->operationMode == 1 && !AbfGenIsOlder(gen)) {
        // Event-driven sweeps of varying length: full, 7/8, 6/8, 5/8, again.
        uint32_t cut = ((sweep - 1) % 4) * (gen->samplesPerSweep / 8);
        // With 1000 samples per sweep the lengths are 1000, 875, 750, 625 and again 1000. The cut
        // is at most 3/8, so no sweep becomes empty, and below 8 samples the division gives 0 and
        // nothing is cut.
        return gen->samplesPerSweep - cut;
    }
    return gen->samplesPerSweep;
}

// Length in microseconds of a sweep of `samples` per channel, both intervals.
static double SweepDurationUs(const AbfGenSpec *gen, uint64_t samples)
{
    // The sample interval lies between neighbouring samples of the interleaved stream, so a sweep
    // lasts the interval times the samples of all its channels.
    uint64_t all = samples * (uint64_t)gen->channelCount;
    double r1 = AbfGenRoundedIntervalUs(gen, gen->sampleIntervalUs);
    bool two = gen->operationMode == 5 && gen->secondSampleIntervalUs != 0.0f &&
               gen->secondSampleIntervalUs != gen->sampleIntervalUs;
    if (!two) {
        return r1 * (double)all;
    }
    // The change of interval is counted in interleaved samples and defaults to the middle. It is
    // moved down to a whole cycle so that one cycle is not timed with two intervals: 1001 samples
    // of 3 channels make 3003, half is 1501, and the split becomes 1500.
    int64_t split = gen->secondIntervalStart > 0 ? gen->secondIntervalStart : (int64_t)(all / 2);
    split -= split % gen->channelCount;
    // A sweep that ends before the change runs wholly at the first interval. Without this limit
    // the unsigned difference below would wrap around.
    if ((uint64_t)split > all) {
        split = (int64_t)all;
    }
    double r2 = AbfGenRoundedIntervalUs(gen, gen->secondSampleIntervalUs);
    return r1 * (double)split + r2 * (double)(all - (uint64_t)split);
}

static double SynchUnitUs(const AbfGenSpec *gen)
{
    return gen->synchTimeUnitUs > 0.0f ? gen->synchTimeUnitUs
                                       : AbfGenRoundedIntervalUs(gen, gen->sampleIntervalUs);
}

// Start-to-start time of regular sweeps, microseconds.
static double SweepPeriodUs(const AbfGenSpec *gen)
{
    // Without a given period, mode 5 sweeps follow each other directly and the other modes leave a
    // pause of half a sweep: 50 ms of data start every 75 ms. The common length is used even where
    // single sweeps are shorter, which keeps the starts regular.
    if (gen->interSweepMs > 0.0) {
        return gen->interSweepMs * 1000.0;
    }
    double duration = SweepDurationUs(gen, gen->samplesPerSweep);
    return gen->operationMode == 5 ? duration : 1.5 * duration;
}

// Start of sweep n in synch units as a 64-bit value (checked against 32 bits).
static uint64_t SweepStart64(const AbfGenSpec *gen, unsigned sweep)
{
    if (gen->sweepList) {
        // Listed starts are taken as they are, already in synch units.
        return gen->sweepList[sweep - 1].start;
    }
    if (gen->operationMode == 3) {
        // A gap-free sweep starts where the samples before it end. The cast widens the product to
        // 64 bits, so the check against 32 bits sees the true value and not a wrapped one.
        uint64_t before = (uint64_t)(sweep - 1) * gen->samplesPerSweep * (uint64_t)gen->channelCount;
        if (gen->synchTimeUnitUs <= 0.0f) {
            return before;
        }
        double us = AbfGenRoundedIntervalUs(gen, gen->sampleIntervalUs) * (double)before;
        // Adding 0.5 before floor rounds to the nearest unit: 150 us in units of 100 us gives 1.5
        // and becomes 2.
        return (uint64_t)std::floor(us / gen->synchTimeUnitUs + 0.5);
    }
    // Here one synch unit is one interleaved sample and the sweeps touch, so the start is a plain
    // sample count and needs no rounding through double.
    if (gen->synchTimeUnitUs <= 0.0f && gen->interSweepMs <= 0.0 && gen->operationMode == 5 &&
        gen->secondSampleIntervalUs == 0.0f) {
        return (uint64_t)(sweep - 1) * gen->samplesPerSweep * (uint64_t)gen->channelCount;
    }
    // With 500 ms between starts and a unit of 50 us, sweep 3 starts at 20000.
    return (uint64_t)std::floor((double)(sweep - 1) * SweepPeriodUs(gen) / SynchUnitUs(gen) + 0.5);
}

int AbfGenGetSweep(const AbfGenSpec *gen, unsigned sweep, uint32_t *start, uint32_t *samples)
{
    // A sweep outside the recording leaves both outputs as they were. The start is narrowed to 32
    // bits below, which loses nothing for a description that AbfGenCheckSpec has passed.
    if (sweep < 1 || sweep > SweepCountOf(gen)) {
        return 0;
    }
    if (start) {
        *start = (uint32_t)SweepStart64(gen, sweep);
    }
    if (samples) {
        *samples = SweepSamples(gen, sweep);
    }
    return 1;
}

static int32_t BlockAfter(int64_t bytes)
{
    // Rounds up to a whole block: 6144 bytes give 12 and 6145 give 13.
    return (int32_t)((bytes + BLOCK_SIZE - 1) / BLOCK_SIZE);
}

// Plans the whole file, and AbfGenWrite then pads to the blocks found here, so a change in what is
// written needs the same change here. On failure *layout is only partly filled.
int AbfGenGetLayout(const AbfGenSpec *gen, AbfGenLayout *layout, int *error)
{
    std::memset(layout, 0, sizeof *layout);
    layout->headerBytes = gen->format == 2 ? AbfGenAbf2HeaderBytes(gen)
                                           : IsOldHeader(gen) ? OLD_HEADER_SIZE : EXTENDED_HEADER_SIZE;
    layout->sweepCount = SweepCountOf(gen);
    int64_t perChannel = 0;
    // Sweeps are added up one by one because a sweep list or mode 1 gives them different lengths.
    for (unsigned n = 1; n <= layout->sweepCount; ++n) {
        uint32_t samples = SweepSamples(gen, n);
        perChannel += samples;
        if (samples > layout->maxSweepSamples) {
            layout->maxSweepSamples = samples;
        }
        // Stop at the first sweep that cannot be written, so a huge sweep
        // count is refused at once.
        bool beyond = perChannel * gen->channelCount > 0x7FFFFFFF || SweepStart64(gen, n) > 0xFFFFFFFFull;
        if (beyond) {
            if (error) {
                *error = ABFGEN_ERROR_TOO_LARGE;
            }
            return 0;
        }
    }
    layout->totalSamples = perChannel * gen->channelCount;
    bool tooLarge = layout->totalSamples > 0x7FFFFFFF ||
                    (uint64_t)layout->maxSweepSamples * (uint64_t)gen->channelCount > 0x7FFFFFFF;
    if (tooLarge) {
        if (error) {
            *error = ABFGEN_ERROR_TOO_LARGE;
        }
        return 0;
    }
    int64_t sampleSize = gen->sampleFormat ? 4 : 2;
    bool older = AbfGenIsOlder(gen);
    // Replaces the size chosen above and has to come before dataBlock, which is derived from it.
    if (older) {
        layout->headerBytes = ABFGEN_OLDER_HEADER_SIZE;
    }
    uint32_t olderSynch = older ? AbfGenOlderSynchCount(gen, layout->sweepCount) : 0;
    layout->dataBlock = (int32_t)(layout->headerBytes / BLOCK_SIZE);
    // With a 6144-byte header and 10 sweeps of 10000 two-byte samples, the data end at 6144 +
    // 200000 = 206144. The synch array then goes to block 403, byte 206336, and its 80 bytes end
    // at 206416.
    int64_t end = (int64_t)layout->dataBlock * BLOCK_SIZE + layout->totalSamples * sampleSize;
    // A part that is absent keeps block 0 from the memset and takes no room. A synch entry is 8
    // bytes, or 4 in the older kinds.
    if (older ? olderSynch > 0 : gen->synchArray) {
        layout->synchBlock = BlockAfter(end);
        end = (int64_t)layout->synchBlock * BLOCK_SIZE + (older ? (int64_t)olderSynch * 4 : (int64_t)layout->sweepCount * 8);
    }
    if (gen->tagCount > 0) {
        layout->tagBlock = BlockAfter(end);
        // Tag records take 64 bytes each; the older kinds need 4 bytes for the count and 4 for
        // each time.
        end = (int64_t)layout->tagBlock * BLOCK_SIZE + (older ? 4 + (int64_t)gen->tagCount * 4 : (int64_t)gen->tagCount * 64);
    }
    // A reader of the older kinds counts 8 bytes a synch entry off the end of
    // the file when it works out the samples there; the 4 more are padding.
    layout->fileBytes = end + 4 * (int64_t)olderSynch;
    if (error) {
        *error = ABFGEN_OK;
    }
    return 1;
}

// ---------------------------------------------------------------- scaling

void AbfGenChannelScaling(const AbfGenSpec *gen, int channel, float *scale, float *shift)
{
    const AbfGenChannel &c = gen->channels[channel];
    // Readers turn a count into user units as raw * scale + shift. The gains multiply into one
    // divisor: 10.24 / 0.05 / 32768 is about 0.00625 units a count. Conditioner and telegraph
    // gains enter only when switched on, though the header stores them regardless.
    float divisor = c.adcGain * c.channelScale;
    if (gen->conditionerPresent) {
        divisor *= c.conditionerGain;
    }
    if (c.telegraphEnabled) {
        divisor *= c.telegraphGain;
    }
    // A gain or scale of 0 would make the scale infinite; 1 takes its place.
    if (divisor == 0.0f) {
        divisor = 1.0f;
    }
    *scale = (gen->adcRangeVolts / divisor) / (float)gen->adcResolution;
    *shift = c.channelOffset - (gen->conditionerPresent ? c.conditionerOffset : 0.0f);
}

// ---------------------------------------------------------------- header

static void PutI16(unsigned char *h, unsigned offset, int value)
{
    // Writing byte by byte keeps the field little-endian on any host; -1 becomes FF FF.
    uint16_t v = (uint16_t)(int16_t)value;
    h[offset] = (unsigned char)(v & 0xFF);
    h[offset + 1] = (unsigned char)(v >> 8);
}

static void PutI32(unsigned char *h, unsigned offset, int64_t value)
{
    // Takes 64 bits so that signed values and unsigned ones above 0x7FFFFFFF, such as a late sweep
    // start, both pass through; the low 32 bits are stored.
    uint32_t v = (uint32_t)value;
    for (int i = 0; i < 4; ++i) {
        h[offset + i] = (unsigned char)((v >> (8 * i)) & 0xFF);
    }
}

static void PutF32(unsigned char *h, unsigned offset, float value)
{
    uint32_t bits;
    // Copies the bit pattern; a cast would convert the number.
    std::memcpy(&bits, &value, 4);
    PutI32(h, offset, bits);
}

// A fixed-width text field, blank-padded, not terminated.
static void PutText(unsigned char *h, unsigned offset, unsigned width, const char *text)
{
    std::memset(h + offset, ' ', width);
    size_t length = std::strlen(text);
    // Text longer than the field is cut at its width.
    std::memcpy(h + offset, text, length < width ? length : width);
}

static int16_t Narrow16(int32_t value)
{
    // Limits instead of wrapping, as 40000 would otherwise turn into -25536. A long header also
    // carries the full 32-bit durations, written by PutExtendedStimulus.
    return (int16_t)(value > 30000 ? 30000 : (value < -32768 ? -32768 : value));
}

static void PutChannels(const AbfGenSpec *gen, unsigned char *h, bool extended)
{
    // The sampling sequence is indexed by position in the cycle, the fields after it by channel
    // number. Channels that are not sampled get their fields as well.
    PutI16(h, 120, gen->channelCount);
    for (int p = 0; p < ABFGEN_MAX_CHANNELS; ++p) {
        // Unused positions are written as -1 whatever the description holds there.
        PutI16(h, 410 + 2 * p, p < gen->channelCount ? gen->samplingSequence[p] : -1);
    }
    int oldTelegraph = -1;
    for (int c = 0; c < ABFGEN_MAX_CHANNELS; ++c) {
        const AbfGenChannel &ch = gen->channels[c];
        PutText(h, 442 + ABFGEN_NAME_SIZE * c, ABFGEN_NAME_SIZE, ch.name);
        PutText(h, 602 + ABFGEN_UNIT_SIZE * c, ABFGEN_UNIT_SIZE, ch.unit);
        PutF32(h, 730 + 4 * c, ch.adcGain);
        PutF32(h, 922 + 4 * c, ch.channelScale);
        PutF32(h, 986 + 4 * c, ch.channelOffset);
        PutF32(h, 1050 + 4 * c, ch.conditionerGain);
        PutF32(h, 1114 + 4 * c, ch.conditionerOffset);
        // These offsets lie past the end of a 2048-byte header.
        if (extended) {
            PutI16(h, 4512 + 2 * c, ch.telegraphEnabled ? 1 : 0);
            PutF32(h, 4576 + 4 * c, ch.telegraphGain);
        }
        // The lowest-numbered channel with a telegraph wins, whatever the sampling order.
        if (ch.telegraphEnabled && oldTelegraph < 0) {
            oldTelegraph = c;
        }
    }
    // The 2048-byte form carries one telegraphed channel.
    if (oldTelegraph >= 0) {
        PutI16(h, 262, 1);
        PutI16(h, 264, oldTelegraph);
        PutF32(h, 268, gen->channels[oldTelegraph].telegraphGain);
    }
    PutI16(h, 1410, gen->conditionerPresent ? 1 : 0);
}

static void PutOldStimulus(const AbfGenSpec *gen, unsigned char *h)
{
    // Written into both header forms; the long one repeats the stimulus per DAC in
    // PutExtendedStimulus.
    PutI16(h, 1438, gen->waveformEnabled ? 1 : 0);
    for (int e = 0; e < ABFGEN_MAX_EPOCHS; ++e) {
        const AbfGenEpoch &epoch = gen->epochs[e];
        PutI16(h, 1444 + 2 * e, epoch.type);
        PutF32(h, 1464 + 4 * e, epoch.firstLevel);
        PutF32(h, 1504 + 4 * e, epoch.levelIncrement);
        PutI16(h, 1544 + 2 * e, Narrow16(epoch.firstDuration));
        PutI16(h, 1564 + 2 * e, Narrow16(epoch.durationIncrement));
    }
    PutF32(h, 1620, 1.0f);   // DAC-file scale
    PutI16(h, 1966, gen->userListEnabled ? 1 : 0);
    PutI16(h, 1762, gen->userListParameter);
    // This field is shorter than its counterpart in the long header, so a user list beyond 80
    // characters is cut here.
    PutText(h, 1764, 80, gen->userList);
}

static void PutExtendedStimulus(const AbfGenSpec *gen, unsigned char *h)
{
    // The long header has a slot for each of the two DACs, and d selects the one to fill. The type
    // of epoch 2 of DAC 1, for example, goes to 2308 + 20 + 4 = 2332. The epoch slots of the other
    // DAC stay 0.
    int d = gen->stimulusDac;
    PutI16(h, 2296 + 2 * d, gen->waveformEnabled ? 1 : 0);
    PutI16(h, 2300 + 2 * d, gen->waveformEnabled ? 1 : 0);
    for (int e = 0; e < ABFGEN_MAX_EPOCHS; ++e) {
        const AbfGenEpoch &epoch = gen->epochs[e];
        PutI16(h, 2308 + 20 * d + 2 * e, epoch.type);
        PutF32(h, 2348 + 40 * d + 4 * e, epoch.firstLevel);
        PutF32(h, 2428 + 40 * d + 4 * e, epoch.levelIncrement);
        PutI32(h, 2508 + 40 * d + 4 * e, epoch.firstDuration);
        PutI32(h, 2588 + 40 * d + 4 * e, epoch.durationIncrement);
    }
    PutF32(h, 2708, 1.0f);
    PutF32(h, 2712, 1.0f);
    PutI16(h, 3360 + 2 * d, gen->userListEnabled ? 1 : 0);
    PutI16(h, 3368 + 2 * d, gen->userListParameter);
    PutText(h, 3376 + 256 * d, 256, gen->userList);
    // Unused text fields need blanks, where the memset in BuildHeader left zero bytes.
    PutText(h, 3376 + 256 * (1 - d), 256, "");
    PutText(h, 2736, 256, "");
    PutText(h, 2992, 256, "");
}

static void PutPatches(const AbfGenSpec *gen, unsigned char *h, unsigned size)
{
    for (int i = 0; i < gen->patchCount; ++i) {
        const AbfGenPatch &p = gen->patches[i];
        unsigned width = p.type == 'b' ? 1 : (p.type == 's' ? 2 : 4);
        // A patch that does not fit the header is passed over without an error. Testing the offset
        // first keeps the unsigned difference from wrapping: in 2048 bytes a 4-byte patch fits at
        // 2044 but not at 2045.
        if (p.offset > size || width > size - p.offset) {
            continue;
        }
        // A type other than these four counts as 4 bytes wide and writes nothing.
        if (p.type == 'b') {
            h[p.offset] = (unsigned char)(int)p.value;
        } else if (p.type == 's') {
            PutI16(h, p.offset, (int)p.value);
        } else if (p.type == 'i') {
            PutI32(h, p.offset, (int64_t)p.value);
        } else if (p.type == 'f') {
            PutF32(h, p.offset, (float)p.value);
        }
    }
}

// Fills h (layout.headerBytes bytes) with the header of gen.
static void BuildHeader(const AbfGenSpec *gen, const AbfGenLayout &layout, unsigned char *h)
{
    bool extended = layout.headerBytes == EXTENDED_HEADER_SIZE;
    // Fields not set below stay 0.
    std::memset(h, 0, layout.headerBytes);
    std::memcpy(h, "ABF ", 4);
    PutF32(h, 4, gen->fileVersion);
    PutI16(h, 8, gen->operationMode);
    PutI32(h, 10, layout.totalSamples);
    PutI32(h, 16, layout.sweepCount);
    PutI32(h, 20, gen->startDate);
    // The start time is split in two: whole seconds here and the remaining milliseconds at offset
    // 366, so 3723456 ms is stored as 3723 and 456.
    PutI32(h, 24, gen->startTimeMs / 1000);
    PutF32(h, 32, gen->fileVersion);
    PutI16(h, 36, 1);
    PutI32(h, 40, layout.dataBlock);
    PutI32(h, 44, layout.tagBlock);
    PutI32(h, 48, gen->tagCount);
    PutI32(h, 92, layout.synchBlock);
    // Agrees with synchBlock, which is 0 without a synch array.
    PutI32(h, 96, gen->synchArray ? layout.sweepCount : 0);
    PutI16(h, 100, gen->sampleFormat);
    PutF32(h, 122, gen->sampleIntervalUs);
    PutF32(h, 126, gen->secondSampleIntervalUs);
    PutF32(h, 130, gen->synchTimeUnitUs);
    // The longest sweep over all channels, 1500 * 2 = 3000 for two channels of 1500 samples.
    PutI32(h, 138, (int64_t)layout.maxSweepSamples * gen->channelCount);
    PutI32(h, 142, gen->preTriggerSamples);
    PutF32(h, 178, (float)(gen->interSweepMs / 1000.0));
    PutI32(h, 194, gen->secondIntervalStart);
    PutF32(h, 244, gen->adcRangeVolts);
    PutF32(h, 248, 10.24f);
    PutI32(h, 252, gen->adcResolution);
    PutI32(h, 256, 32768);
    PutText(h, 310, 56, gen->comment);
    PutI16(h, 366, (int)(gen->startTimeMs % 1000));
    PutChannels(gen, h, extended);
    PutI16(h, 1440, gen->activeDac < 0 ? gen->stimulusDac : gen->activeDac);
    PutOldStimulus(gen, h);
    PutI16(h, 1880, gen->mathChannelEnabled ? 1 : 0);
    PutI16(h, 1890, gen->mathChannelSource);
    PutText(h, 1910, 2, "+");
    PutI32(h, 2034, layout.headerBytes);
    if (extended) {
        PutExtendedStimulus(gen, h);
        PutText(h, 5154, 56, gen->comment);
    }
    // Comes last so that a patch wins over the value worked out above.
    PutPatches(gen, h, layout.headerBytes);
}

// ---------------------------------------------------------------- output

struct Output {
    PfHandle handle;
    // Owned by this struct. Null means not open, which is what CloseOutput tests.
    unsigned char *buffer;
    size_t used;
    // Bytes that have left the buffer. The position in the file is written + used, and the padding
    // loops rely on that sum.
    int64_t written;
    // Stays set after the first failed write; no further data go to the file then.
    int failed;
};

static int Flush(Output *out)
{
    if (out->used > 0 && !out->failed) {
        int err = 0;
        if (!PfWrite(out->handle, out->buffer, out->used, &err)) {
            out->failed = 1;
        }
    }
    // The buffer is emptied and the position moved on after a failure too, so used cannot stay at
    // the limit.
    out->written += (int64_t)out->used;
    out->used = 0;
    return !out->failed;
}

static int Put(Output *out, const void *bytes, size_t size)
{
    const unsigned char *p = (const unsigned char *)bytes;
    while (size > 0) {
        // Flushes only when more bytes arrive at a full buffer. A write error can therefore show
        // up many calls later, and the last part reaches the file only in CloseOutput.
        if (out->used == WRITE_BUFFER_SIZE && !Flush(out)) {
            return 0;
        }
        size_t room = WRITE_BUFFER_SIZE - out->used;
        size_t n = size < room ? size : room;
        std::memcpy(out->buffer + out->used, p, n);
        out->used += n;
        p += n;
        size -= n;
    }
    return !out->failed;
}

static int PadToBlock(Output *out, int32_t block)
{
    static const unsigned char zeros[BLOCK_SIZE] = {0};
    // Nothing is written when the position is already at the block. From byte 206144 to block 403
    // it takes 192 zeros.
    int64_t target = (int64_t)block * BLOCK_SIZE;
    while (out->written + (int64_t)out->used < target) {
        int64_t gap = target - out->written - (int64_t)out->used;
        if (!Put(out, zeros, gap < (int64_t)BLOCK_SIZE ? (size_t)gap : BLOCK_SIZE)) {
            return 0;
        }
    }
    return 1;
}

// The spike time file, written line by line as spikes are made.
struct SpikeSink {
    // Valid only while open is set; the callback in gen works without it.
    Output out;
    int open;
    const AbfGenSpec *gen;
};

static void ReportSpike(SpikeSink *sink, const AbfGenStream &stream, int64_t index)
{
    const AbfGenSpec *gen = sink->gen;
    // A gap-free recording is reported as one sweep, whichever of its stored sweeps the spike
    // falls in.
    unsigned sweep = gen->operationMode == 3 ? 1 : stream.sweep;
    if (gen->onSpike) {
        gen->onSpike(gen->spikeContext, sweep, stream.channel, (uint64_t)index);
    }
    if (sink->open) {
        char line[96];
        size_t n = TextFormat(line, sizeof line, "%u\t%d\t%lld\t%.4f\r\n", sweep, stream.channel,
                              (long long)index, (double)index * stream.dtMs);
        // The limit keeps Put from reading past line if the text was cut. The result is not needed
        // here: a failure stays in sink->out and comes back from CloseOutput.
        Put(&sink->out, line, n < sizeof line ? n : sizeof line - 1);
    }
}

static void EncodeSample(const AbfGenSpec *gen, const float *scale, const float *shift, int position,
                         double value, unsigned char *to)
{
    int channel = gen->samplingSequence[position];
    // Float samples are stored in user units, without scale, rounding or limits.
    if (gen->sampleFormat) {
        float f = (float)value;
        std::memcpy(to, &f, 4);
        return;
    }
    double raw = value;
    // Raw custom values are converter counts already, so they skip the scaling but not the
    // rounding and limits.
    if (!(gen->customIsRaw && gen->channels[channel].trace == ABFGEN_TRACE_CUSTOM)) {
        // The inverse of raw * scale + shift: with scale 0.0625 and shift 2, a value of 52 becomes
        // count 800.
        raw = ((double)value - (double)shift[channel]) / (double)scale[channel];
    }
    raw = std::floor(raw + 0.5);
    // Limited before the cast, as converting a double outside the range of int16_t is undefined.
    // NaN fails both comparisons, so raw != raw catches it and gives the lowest count.
    if (raw > 32767.0) {
        raw = 32767.0;
    } else if (raw < -32768.0 || raw != raw) {
        raw = -32768.0;
    }
    uint16_t v = (uint16_t)(int16_t)raw;
    to[0] = (unsigned char)(v & 0xFF);
    to[1] = (unsigned char)(v >> 8);
}

static int WriteSamples(const AbfGenSpec *gen, const AbfGenLayout &layout, Output *out, SpikeSink *spikes)
{
    // One stream for each position of the cycle, set up once and kept over all sweeps, so its
    // state carries on from one sweep to the next.
    AbfGenStream *streams = (AbfGenStream *)std::malloc(sizeof(AbfGenStream) * (size_t)gen->channelCount);
    if (!streams) {
        return 0;
    }
    float scale[ABFGEN_MAX_CHANNELS];
    float shift[ABFGEN_MAX_CHANNELS];
    for (int c = 0; c < ABFGEN_MAX_CHANNELS; ++c) {
        // Worked out for each channel number, since EncodeSample looks them up by channel and not
        // by position.
        AbfGenChannelScaling(gen, c, &scale[c], &shift[c]);
    }
    for (int p = 0; p < gen->channelCount; ++p) {
        AbfGenStreamInit(&streams[p], gen, gen->samplingSequence[p]);
    }
    size_t sampleSize = gen->sampleFormat ? 4 : 2;
    // Holds one sample of each position, with room for 16 floats.
    unsigned char cycle[ABFGEN_MAX_CHANNELS * 4];
    int ok = 1;
    for (unsigned n = 1; ok && n <= layout.sweepCount; ++n) {
        uint32_t samples = SweepSamples(gen, n);
        for (int p = 0; p < gen->channelCount; ++p) {
            AbfGenStreamBeginSweep(&streams[p], n, samples);
        }
        for (uint64_t k = 0; ok && k < samples; ++k) {
            // Samples are interleaved in sampling order: the sequence 3, 0 is stored as 3, 0, 3, 0
            // and so on.
            for (int p = 0; p < gen->channelCount; ++p) {
                int64_t spike;
                double value = AbfGenStreamNext(&streams[p], k, &spike);
                EncodeSample(gen, scale, shift, p, value, cycle + p * sampleSize);
                if (spike >= 0) {
                    ReportSpike(spikes, streams[p], spike);
                }
            }
            // A failed write ends both loops through ok, so the streams are still freed below.
            ok = Put(out, cycle, sampleSize * (size_t)gen->channelCount);
        }
    }
    std::free(streams);
    return ok;
}

static int WriteSynchArray(const AbfGenSpec *gen, const AbfGenLayout &layout, Output *out)
{
    if (!PadToBlock(out, layout.synchBlock)) {
        return 0;
    }
    for (unsigned n = 1; n <= layout.sweepCount; ++n) {
        uint32_t start = 0;
        uint32_t samples = 0;
        AbfGenGetSweep(gen, n, &start, &samples);
        unsigned char entry[8];
        PutI32(entry, 0, start);
        // The length counts the samples of all channels, while the start is in synch units.
        PutI32(entry, 4, (int64_t)samples * gen->channelCount);
        if (!Put(out, entry, sizeof entry)) {
            return 0;
        }
    }
    return 1;
}

static int WriteOlderSynchArray(const AbfGenSpec *gen, const AbfGenLayout &layout, Output *out)
{
    if (!PadToBlock(out, layout.synchBlock)) {
        return 0;
    }
    // The layout reserved room by this same count.
    uint32_t count = AbfGenOlderSynchCount(gen, layout.sweepCount);
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char entry[4];
        AbfGenOlderSynchEntryBytes(gen, i, entry);
        if (!Put(out, entry, sizeof entry)) {
            return 0;
        }
    }
    return 1;
}

// The older kinds keep a count, then one int32 time a tag, without comments.
static int WriteOlderTags(const AbfGenSpec *gen, const AbfGenLayout &layout, Output *out)
{
    if (!PadToBlock(out, layout.tagBlock)) {
        return 0;
    }
    unsigned char word[4];
    PutI32(word, 0, gen->tagCount);
    if (!Put(out, word, sizeof word)) {
        return 0;
    }
    for (unsigned i = 0; i < gen->tagCount; ++i) {
        PutI32(word, 0, gen->tags[i].time);
        if (!Put(out, word, sizeof word)) {
            return 0;
        }
    }
    return 1;
}

static int WriteTags(const AbfGenSpec *gen, const AbfGenLayout &layout, Output *out)
{
    if (AbfGenIsOlder(gen)) {
        return WriteOlderTags(gen, layout, out);
    }
    if (!PadToBlock(out, layout.tagBlock)) {
        return 0;
    }
    for (unsigned i = 0; i < gen->tagCount; ++i) {
        // Not cleared beforehand, so the fields together have to cover the 64 bytes the layout
        // counts for a tag: the time at 0, the comment from 4, the kind at 60 and a zero at 62.
        unsigned char record[64];
        PutI32(record, 0, gen->tags[i].time);
        PutText(record, 4, ABFGEN_COMMENT_SIZE, gen->tags[i].comment);
        PutI16(record, 60, gen->tags[i].kind);
        PutI16(record, 62, 0);
        if (!Put(out, record, sizeof record)) {
            return 0;
        }
    }
    return 1;
}

static int OpenOutput(Output *out, const char *path)
{
    std::memset(out, 0, sizeof *out);
    out->handle = PF_INVALID_HANDLE;
    // Allocated before the file is created, so running out of memory leaves an existing file at
    // this path alone.
    out->buffer = (unsigned char *)std::malloc(WRITE_BUFFER_SIZE);
    if (!out->buffer) {
        return 0;
    }
    int err = 0;
    if (!PfCreateWrite(path, &out->handle, &err)) {
        std::free(out->buffer);
        out->buffer = nullptr;
        return 0;
    }
    return 1;
}

// Flushes and closes; 1 when every byte reached the file.
static int CloseOutput(Output *out)
{
    if (!out->buffer) {
        return 0;
    }
    // The handle is closed and the buffer freed even when this last flush fails, and an error on
    // closing counts as a failed write.
    int ok = Flush(out);
    int err = 0;
    if (!PfClose(out->handle, &err)) {
        ok = 0;
    }
    std::free(out->buffer);
    out->buffer = nullptr;
    return ok;
}

static int Fail(int *error, int code)
{
    if (error) {
        *error = code;
    }
    return 0;
}

static int WriteBody(const AbfGenSpec *gen, const AbfGenLayout &layout, Output *out, SpikeSink *spikes)
{
    // headerBytes must not exceed this size in any of the three forms.
    unsigned char header[ABFGEN_MAX_HEADER_BYTES];
    bool older = AbfGenIsOlder(gen);
    if (gen->format == 2) {
        AbfGenBuildAbf2Header(gen, layout, header);
        // BuildHeader applies the patches itself; this form needs its own call.
        PutPatches(gen, header, layout.headerBytes);
    } else if (older) {
        AbfGenBuildOlderBlock(gen, layout, header);
    } else {
        BuildHeader(gen, layout, header);
    }
    // Output only moves forward, so the parts have to be written in the order in which
    // AbfGenGetLayout placed them.
    if (!Put(out, header, layout.headerBytes) || !PadToBlock(out, layout.dataBlock) ||
        !WriteSamples(gen, layout, out, spikes)) {
        return 0;
    }
    // The same conditions as in the layout; if the two differed, the block numbers in the header
    // would point to the wrong bytes.
    if (older ? layout.synchBlock > 0 && !WriteOlderSynchArray(gen, layout, out)
              : gen->synchArray && !WriteSynchArray(gen, layout, out)) {
        return 0;
    }
    if (gen->tagCount > 0 && !WriteTags(gen, layout, out)) {
        return 0;
    }
    // Trailing padding up to the size the layout gives (older kinds).
    static const unsigned char zeros[16] = {0};
    while (out->written + (int64_t)out->used < layout.fileBytes) {
        int64_t gap = layout.fileBytes - out->written - (int64_t)out->used;
        if (!Put(out, zeros, gap < (int64_t)sizeof zeros ? (size_t)gap : sizeof zeros)) {
            return 0;
        }
    }
    return 1;
}

int AbfGenWrite(const AbfGenSpec *gen, const char *path, const char *spikePath, int *error)
{
    AbfGenLayout layout;
    // Both steps come before any file is opened, so a refused description leaves existing files
    // untouched.
    if (!AbfGenCheckSpec(gen, nullptr, 0, error) || !AbfGenGetLayout(gen, &layout, error)) {
        return 0;
    }
    SpikeSink spikes;
    std::memset(&spikes, 0, sizeof spikes);
    spikes.gen = gen;
    if (spikePath) {
        // Opened before the recording, so a bad spike path fails without creating the recording.
        if (!OpenOutput(&spikes.out, spikePath)) {
            return Fail(error, ABFGEN_ERROR_SPIKE_FILE);
        }
        spikes.open = 1;
        static const char heading[] = "sweep\tchannel\tsample\tms\r\n";
        Put(&spikes.out, heading, sizeof heading - 1);
    }
    Output out;
    if (!OpenOutput(&out, path)) {
        if (spikes.open) {
            CloseOutput(&spikes.out);
        }
        return Fail(error, ABFGEN_ERROR_CREATE);
    }
    int ok = WriteBody(gen, layout, &out, &spikes);
    // CloseOutput stands first so that it runs even when the body failed; the other way round, &&
    // would skip it and leave the file open.
    ok = CloseOutput(&out) && ok;
    int spikesOk = !spikes.open || CloseOutput(&spikes.out);
    // When both files fail, the error of the recording is the one reported.
    if (!ok) {
        return Fail(error, ABFGEN_ERROR_WRITE);
    }
    if (!spikesOk) {
        return Fail(error, ABFGEN_ERROR_SPIKE_FILE);
    }
    if (error) {
        *error = ABFGEN_OK;
    }
    return 1;
}

// ---------------------------------------------------------------- values

int AbfGenSweepValues(const AbfGenSpec *gen, unsigned sweep, int channel, double *values,
                      uint64_t capacity, uint64_t *count, int *error)
{
    if (!AbfGenCheckSpec(gen, nullptr, 0, error)) {
        return 0;
    }
    // The channel may be one that the recording does not sample.
    if (sweep < 1 || sweep > SweepCountOf(gen) || channel < 0 || channel >= ABFGEN_MAX_CHANNELS) {
        return Fail(error, ABFGEN_ERROR_BAD_SPEC);
    }
    uint32_t wanted = SweepSamples(gen, sweep);
    // Tested before anything is generated, so an array that is too small stays untouched.
    if (wanted > capacity) {
        return Fail(error, ABFGEN_ERROR_NO_MEMORY);
    }
    AbfGenStream stream;
    AbfGenStreamInit(&stream, gen, channel);
    // Starts at sweep 1 and drops the values before the wanted one, because the stream carries its
    // state along and must pass through the same steps as in WriteSamples. The cost grows with the
    // sweep number. The values are those before EncodeSample rounds and limits them.
    for (unsigned n = 1; n <= sweep; ++n) {
        uint32_t samples = SweepSamples(gen, n);
        AbfGenStreamBeginSweep(&stream, n, samples);
        for (uint64_t k = 0; k < samples; ++k) {
            int64_t spike;
            double value = AbfGenStreamNext(&stream, k, &spike);
            if (n == sweep) {
                values[k] = value;
            }
        }
    }
    if (count) {
        *count = wanted;
    }
    if (error) {
        *error = ABFGEN_OK;
    }
    return 1;
}

const char *AbfGenErrorText(int error)
{
    // Returns string literals, which the caller must not free. A code not listed gets the text at
    // the end, so the result is not null.
    switch (error) {
    case ABFGEN_OK: return "no error";
    case ABFGEN_ERROR_BAD_SPEC: return "the recording's description is not valid";
    case ABFGEN_ERROR_TOO_LARGE: return "the recording is too large for an ABF 1.x file";
    case ABFGEN_ERROR_CREATE: return "the output file could not be created";
    case ABFGEN_ERROR_WRITE: return "writing the output file failed";
    case ABFGEN_ERROR_SPIKE_FILE: return "the spike time file could not be written";
    case ABFGEN_ERROR_NO_MEMORY: return "out of memory";
    }
    return "unknown error";
}
