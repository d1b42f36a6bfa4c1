// The older data file kinds: what they can hold, their float block with its
// two texts, and their synch array entries.
#include "platform/text.h"
#include "tools/abfgen/abfgen.h"
#include "tools/abfgen/abfgen_internal.h"

#include <cmath>
#include <cstring>

// Fits a generation spec to what the two older file kinds can hold and writes their header block.
// AbfGenSetOlderKind gives a spec a consistent starting state, AbfGenCheckOlder refuses what the
// format cannot express, and AbfGenBuildOlderBlock fills the block from the spec and its layout.
// Numbers pass through one float writer that picks IEEE or MBF, and hand-given patches go over the
// finished block. The builder does not repeat the spec checks, so the check belongs before it.
bool AbfGenIsOlder(const AbfGenSpec *gen)
{
    return gen->fileKind == ABFGEN_KIND_OLDER_CONTINUOUS || gen->fileKind == ABFGEN_KIND_OLDER_EPISODIC;
}

void AbfGenSetOlderKind(AbfGenSpec *gen, int kind)
{
    gen->fileKind = kind;
    gen->fileVersion = 5.3f;
    // These are the modes AbfGenCheckOlder demands. A continuous spec that is given synch entries
    // afterwards must also move from mode 3 to mode 1.
    gen->operationMode = kind == ABFGEN_KIND_OLDER_EPISODIC ? 5 : 3;
    gen->synchArray = 0;
}

// Returns 0, the checkers' failure value, so a caller can refuse in one return statement. Both
// outputs are optional.
static int Refuse(char *why, size_t cap, int *error, const char *text)
{
    if (why) {
        TextCopy(why, cap, text);
    }
    if (error) {
        *error = ABFGEN_ERROR_BAD_SPEC;
    }
    return 0;
}

static bool HasOlderSynch(const AbfGenSpec *gen)
{
    return gen->synchArray || gen->olderSynchCount > 0;
}

static int CheckOlderEpochs(const AbfGenSpec *gen, char *why, size_t cap, int *error)
{
    // A negative activeDac stands for the stimulus DAC and so passes.
    int active = gen->activeDac < 0 ? gen->stimulusDac : gen->activeDac;
    if (active != gen->stimulusDac) {
        return Refuse(why, cap, error, "an older file describes the stimulus of its active DAC only");
    }
    for (int e = 0; e < ABFGEN_MAX_EPOCHS; ++e) {
        const AbfGenEpoch &epoch = gen->epochs[e];
        if (e >= ABFGEN_OLDER_EPOCHS && epoch.type != 0) {
            return Refuse(why, cap, error, "an older file holds epochs A..D only");
        }
        // The ranges also apply to epochs of type 0, so a switched-off epoch with a duration of
        // 40000 is still refused.
        if (epoch.type < 0 || epoch.type > 2 || epoch.firstDuration < 0 || epoch.firstDuration > 30000 ||
            epoch.durationIncrement < -30000 || epoch.durationIncrement > 30000) {
            return Refuse(why, cap, error, "older epochs: type 0..2, duration 0..30000, increment -30000..30000");
        }
    }
    return 1;
}

int AbfGenCheckOlder(const AbfGenSpec *gen, char *why, size_t cap, int *error)
{
    if (gen->fileKind == ABFGEN_KIND_ABF) {
        return gen->mbfFloats || gen->olderSynchCount ? Refuse(why, cap, error, "MBF and older synch entries need an older kind") : 1;
    }
    if (!AbfGenIsOlder(gen)) {
        return Refuse(why, cap, error, "file kind must be 1, 2 or 3");
    }
    if (gen->channelCount > ABFGEN_OLDER_MAX_CHANNELS) {
        return Refuse(why, cap, error, "an older file holds 1..8 channels");
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(gen->fileVersion >= 0.0f && gen->fileVersion <= 10.0f)) {
        return Refuse(why, cap, error, "an older file's version lies in 0..10");
    }
    bool unsupported = gen->sampleFormat != 0 || gen->conditionerPresent || gen->secondSampleIntervalUs != 0.0f ||
                       gen->secondIntervalStart != 0 || gen->synchTimeUnitUs != 0.0f || gen->sweepList ||
                       gen->userListEnabled || gen->mathChannelEnabled;
    for (int c = 0; c < ABFGEN_MAX_CHANNELS; ++c) {
        unsigned telegraph = gen->channels[c].telegraphEnabled ? 1u : 0u;
        unsupported = unsupported || telegraph;
    }
    if (unsupported) {
        return Refuse(why, cap, error,
                      "an older file has 16-bit samples, one interval, sample-counted times and no sweep list, "
                      "user list, math channel, conditioner or telegraph");
    }
    int mode = gen->operationMode;
    bool episodic = gen->fileKind == ABFGEN_KIND_OLDER_EPISODIC;
    // Explicit entries count as a synch array even when synchArray is 0, so either one moves a
    // continuous file to mode 1.
    if (episodic ? mode != 5 : mode != (HasOlderSynch(gen) ? 1 : 3)) {
        return Refuse(why, cap, error,
                      "older episodic files are mode 5; older continuous files mode 3, or 1 with a synch array");
    }
    return episodic ? CheckOlderEpochs(gen, why, cap, error) : 1;
}

uint32_t AbfGenOlderSynchCount(const AbfGenSpec *gen, uint32_t sweeps)
{
    // Explicit entries win over the sweep count: 3 entries with 10 sweeps give 3, while synchArray
    // alone gives 10.
    if (gen->olderSynchCount > 0) {
        return gen->olderSynchCount;
    }
    return gen->synchArray ? sweeps : 0;
}

static void PutLittle(unsigned char *to, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        to[i] = (unsigned char)((value >> (8 * i)) & 0xFF);
    }
}

// With explicit entries, index must be below olderSynchCount; without them every index yields the
// same default entry. Each entry is two little-endian 16-bit fields, so {1, 0} becomes 01 00 00
// 00.
void AbfGenOlderSynchEntryBytes(const AbfGenSpec *gen, uint32_t index, unsigned char bytes[4])
{
    AbfGenOlderSynchEntry entry = {1, 0};   // a whole slot right after the one before
    if (gen->olderSynchCount > 0) {
        entry = gen->olderSynch[index];
    }
    PutLittle(bytes, (uint16_t)entry.count, 2);
    PutLittle(bytes + 2, (uint16_t)entry.lengthBytes, 2);
}

// IEEE single precision to MBF: the exponent byte moves to the top and grows
// by 2, the sign sits below it. Zero and denormals are 0; values beyond MBF's
// range become its largest.
static uint32_t MbfFromIeee(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    uint32_t exponent = (bits >> 23) & 0xFF;
    if (exponent == 0) {
        return 0;
    }
    uint32_t mantissa = bits & 0x7FFFFF;
    // Exponents 254 and 255, infinity and NaN included, would overflow the byte once 2 is added,
    // so they are clamped first. The sign is kept.
    if (exponent > 253) {
        exponent = 253;
        mantissa = 0x7FFFFF;
    }
    // For 1.0 the exponent 127 becomes 129 and the result is 0x81000000; -1.0 gives 0x81800000.
    return ((exponent + 2) << 24) | ((bits >> 31) << 23) | mantissa;
}

// The offset is in bytes, hence the 4 * slot at the callers. Narrowing to float keeps whole
// numbers exact only up to 2^24, so a count of 16777217 is stored as 16777216.
static void PutOlderFloat(const AbfGenSpec *gen, unsigned char *h, unsigned offset, double value)
{
    float f = (float)value;
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    PutLittle(h + offset, gen->mbfFloats ? MbfFromIeee(f) : bits, 4);
}

// The field is padded with spaces and has no terminator; text longer than width is cut.
static void PutOlderText(unsigned char *h, unsigned offset, unsigned width, const char *text)
{
    std::memset(h + offset, ' ', width);
    size_t length = std::strlen(text);
    std::memcpy(h + offset, text, length < width ? length : width);
}

static void PutOlderEpochs(const AbfGenSpec *gen, unsigned char *h)
{
    PutOlderFloat(gen, h, 4 * 48, gen->waveformEnabled ? 1 : 0);
    PutOlderFloat(gen, h, 4 * 49, gen->stimulusDac);
    PutOlderFloat(gen, h, 4 * 50, gen->interSweepMs / 1000.0);
    // Each property has its own run of four slots, one per epoch: epoch 1 uses slots 53, 57, 61,
    // 65 and 69. More epochs would run into the next property.
    for (int e = 0; e < ABFGEN_OLDER_EPOCHS; ++e) {
        const AbfGenEpoch &epoch = gen->epochs[e];
        PutOlderFloat(gen, h, 4 * (52 + e), epoch.type);
        PutOlderFloat(gen, h, 4 * (56 + e), epoch.firstLevel);
        PutOlderFloat(gen, h, 4 * (60 + e), epoch.levelIncrement);
        PutOlderFloat(gen, h, 4 * (64 + e), epoch.firstDuration);
        PutOlderFloat(gen, h, 4 * (68 + e), epoch.durationIncrement);
    }
    PutOlderFloat(gen, h, 4 * 72, 10.24);
    PutOlderFloat(gen, h, 4 * 73, 32768);
}

static void PutOlderPatches(const AbfGenSpec *gen, unsigned char *h)
{
    for (int i = 0; i < gen->patchCount; ++i) {
        const AbfGenPatch &p = gen->patches[i];
        unsigned width = p.type == 'b' ? 1 : (p.type == 's' ? 2 : 4);
        // The offset is tested first because the unsigned subtraction would wrap for an offset
        // past the end. A patch that does not fit entirely is skipped silently.
        if (p.offset > (unsigned)ABFGEN_OLDER_HEADER_SIZE || width > ABFGEN_OLDER_HEADER_SIZE - p.offset) {
            continue;
        }
        if (p.type == 'f') {
            PutOlderFloat(gen, h, p.offset, p.value);
        } else {
            // Going through a signed 64-bit integer drops the fraction and keeps the low bytes of
            // negative values: -1 of type 's' writes FF FF.
            int64_t whole = (int64_t)p.value;
            PutLittle(h + p.offset, (uint32_t)whole, (int)width);
        }
    }
}

// h must have room for ABFGEN_OLDER_HEADER_SIZE bytes. Slots not written below stay zero unless a
// patch sets them.
void AbfGenBuildOlderBlock(const AbfGenSpec *gen, const AbfGenLayout &layout, unsigned char *h)
{
    std::memset(h, 0, ABFGEN_OLDER_HEADER_SIZE);
    int n = gen->channelCount;
    uint32_t synchCount = AbfGenOlderSynchCount(gen, layout.sweepCount);
    PutOlderFloat(gen, h, 0, gen->fileKind == ABFGEN_KIND_OLDER_EPISODIC ? 1 : 10);
    PutOlderFloat(gen, h, 4 * 1, n);
    PutOlderFloat(gen, h, 4 * 2, (double)layout.totalSamples);
    PutOlderFloat(gen, h, 4 * 4, (double)gen->samplesPerSweep * n);
    PutOlderFloat(gen, h, 4 * 5, gen->sampleIntervalUs);
    PutOlderFloat(gen, h, 4 * 6, layout.dataBlock);
    PutOlderFloat(gen, h, 4 * 8, gen->fileVersion);
    PutOlderFloat(gen, h, 4 * 10, gen->adcRangeVolts);
    PutOlderFloat(gen, h, 4 * 11, gen->adcResolution);
    // The block number is written only if there are entries, so slots 12 and 13 are zero together
    // when there are none.
    PutOlderFloat(gen, h, 4 * 12, synchCount > 0 ? layout.synchBlock : 0);
    PutOlderFloat(gen, h, 4 * 13, synchCount);
    PutOlderFloat(gen, h, 4 * 14, layout.tagBlock);
    PutOlderFloat(gen, h, 4 * 15, gen->tagCount);
    for (int p = 0; p < n; ++p) {
        // Slots follow the sampling order, not the channel number. With the sequence 2, 0, slot 16
        // holds 2 and slot 24 the scale of channel 2, while slots 17 and 25 belong to channel 0.
        const AbfGenChannel &c = gen->channels[gen->samplingSequence[p]];
        PutOlderFloat(gen, h, 4 * (16 + p), gen->samplingSequence[p]);
        PutOlderFloat(gen, h, 4 * (24 + p), c.channelScale);
        PutOlderFloat(gen, h, 4 * (32 + p), c.channelOffset);
        PutOlderFloat(gen, h, 4 * (40 + p), c.adcGain);
    }
    if (gen->fileKind == ABFGEN_KIND_OLDER_EPISODIC) {
        PutOlderEpochs(gen, h);
    }
    PutOlderText(h, 320, ABFGEN_COMMENT_SIZE_OLDER, gen->comment);
    // All name fields are filled, since unused ones must hold spaces rather than the zeros from
    // the memset.
    for (int p = 0; p < ABFGEN_OLDER_MAX_CHANNELS; ++p) {
        PutOlderText(h, 397 + ABFGEN_NAME_SIZE * p, ABFGEN_NAME_SIZE,
                     p < n ? gen->channels[gen->samplingSequence[p]].name : "");
    }
    // Patches come last so that they can override any field written above.
    PutOlderPatches(gen, h);
}
