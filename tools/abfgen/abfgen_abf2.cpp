// The ABF 2 header: a fixed block with the section map, then the protocol, the
// input channels (in sampling order), eight outputs, the analog epochs and the
// strings, each starting on a 512-byte block. The data, synch array and tags
// that follow are the ones every format shares.
#include "platform/text.h"
#include "tools/abfgen/abfgen_internal.h"

#include <cmath>
#include <cstring>

namespace {

// Lays out and fills the header blocks of an ABF 2 recording in a buffer the caller provides. The
// size query and the builder both collect the texts first, because the length of the strings
// decides where the header ends, and then turn item counts into block numbers. They repeat these
// two steps on their own, so the size and the bytes agree only while the spec stays unchanged
// between the calls. The builder clears the buffer, and the Put functions then write single
// fields, so whatever they skip reads as zero.
const unsigned BLOCK = 512;
const unsigned ADC_ITEM = 128;
const unsigned DAC_ITEM = 256;
const unsigned DAC_ITEMS = 8;
const unsigned EPOCH_ITEM = 48;
const unsigned STRINGS_HEADER = 44;
// Must cover the most that CollectTexts can add: three general texts, two per sampled channel and
// two for each of the eight outputs.
const unsigned MAX_STRINGS = 64;

// Section map entries (byte offset of the entry in the fixed block).
enum MapEntry : unsigned {
    MAP_PROTOCOL = 76,
    MAP_ADC = 92,
    MAP_DAC = 108,
    MAP_EPOCH = 156,
    MAP_STRINGS = 220,
    MAP_DATA = 236,
    MAP_TAG = 252,
    MAP_SYNCH = 316,
};

// Stores the low byte first whatever the host's byte order. Negative values keep their two's
// complement form: -2 becomes FE FF.
void Put16(unsigned char *h, unsigned offset, int value)
{
    uint16_t v = (uint16_t)(int16_t)value;
    h[offset] = (unsigned char)(v & 0xFF);
    h[offset + 1] = (unsigned char)(v >> 8);
}

// The 64-bit parameter takes signed and unsigned 32-bit values alike; only the low 32 bits are
// stored.
void Put32(unsigned char *h, unsigned offset, int64_t value)
{
    uint32_t v = (uint32_t)value;
    for (int i = 0; i < 4; ++i) {
        h[offset + i] = (unsigned char)((v >> (8 * i)) & 0xFF);
    }
}

// Copies the bit pattern instead of converting the number: 1.0f is 0x3F800000 and is stored as 00
// 00 80 3F.
void PutFloat(unsigned char *h, unsigned offset, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    Put32(h, offset, bits);
}

// An entry is block, item size and a 64-bit count, low half first. A section without items keeps
// an all-zero entry, even when PlaceSections gave it a block number.
void PutEntry(unsigned char *h, unsigned entry, uint32_t block, uint32_t itemSize, uint64_t count)
{
    if (block == 0 || count == 0) {
        return;
    }
    Put32(h, entry, block);
    Put32(h, entry + 4, itemSize);
    Put32(h, entry + 8, (int64_t)(count & 0xFFFFFFFFu));
    Put32(h, entry + 12, (int64_t)(count >> 32));
}

// The strings section's texts in order; index k (1-based) is texts[k - 1].
struct Strings {
    const char *texts[MAX_STRINGS];
    // Room for texts formatted here. The pointers in texts lead into this array, so a filled
    // Strings, or a Texts around it, must not be copied and used in place of the first.
    char owned[MAX_STRINGS][16];
    unsigned count;
    unsigned bytes;   // the texts with their zero bytes
};

// Keeps the pointer only, so the text must live until PutStrings has run. The count after the
// increment is the 1-based index, which leaves 0 free to mean no text.
unsigned Add(Strings *s, const char *text)
{
    s->texts[s->count] = text;
    s->bytes += (unsigned)std::strlen(text) + 1;
    return ++s->count;
}

// Formats into the slot that Add is about to use, so it has to run before the count moves on.
unsigned AddNumbered(Strings *s, const char *format, int number)
{
    TextFormat(s->owned[s->count], sizeof s->owned[s->count], format, number);
    return Add(s, s->owned[s->count]);
}

// String indexes of the header's texts.
struct Texts {
    Strings strings;
    unsigned creator, protocol, comment;
    unsigned adcName[ABFGEN_MAX_CHANNELS], adcUnit[ABFGEN_MAX_CHANNELS];
    unsigned dacName[DAC_ITEMS], dacUnit[DAC_ITEMS];
};

void CollectTexts(const AbfGenSpec *gen, Texts *t)
{
    std::memset(t, 0, sizeof *t);
    t->creator = Add(&t->strings, "abfgen");
    t->protocol = Add(&t->strings, "(untitled)");
    // An empty comment adds no string; the protocol then stores index 0.
    t->comment = gen->comment[0] ? Add(&t->strings, gen->comment) : 0;
    // The name and unit indexes are filed by sampling position, while the channel itself is found
    // by its physical number.
    for (int p = 0; p < gen->channelCount; ++p) {
        const AbfGenChannel &c = gen->channels[gen->samplingSequence[p]];
        t->adcName[p] = Add(&t->strings, c.name);
        t->adcUnit[p] = Add(&t->strings, c.unit);
    }
    for (unsigned d = 0; d < DAC_ITEMS; ++d) {
        t->dacName[d] = AddNumbered(&t->strings, "Cmd %d", (int)d);
        t->dacUnit[d] = Add(&t->strings, "pA");
    }
}

// Every DAC other than the stimulus DAC gets the second table, so callers must keep to DAC 0 and
// 1.
const AbfGenEpoch *DacEpochs(const AbfGenSpec *gen, int dac)
{
    return dac == gen->stimulusDac ? gen->epochs : gen->otherDacEpochs;
}

// The stimulus DAC follows the flag in the spec. The other one has no flag and counts as on as
// soon as one of its epochs has a type other than 0.
bool DacWaveform(const AbfGenSpec *gen, int dac)
{
    if (dac == gen->stimulusDac) {
        return gen->waveformEnabled != 0;
    }
    for (int e = 0; e < ABFGEN_MAX_EPOCHS; ++e) {
        if (gen->otherDacEpochs[e].type != 0) {
            return true;
        }
    }
    return false;
}

// Has to count by the same test PutEpochs writes by, or the map's count and the place of the
// strings would not match the items.
unsigned EpochItems(const AbfGenSpec *gen)
{
    unsigned n = 0;
    for (int d = 0; d < 2; ++d) {
        for (int e = 0; e < ABFGEN_MAX_EPOCHS; ++e) {
            n += DacEpochs(gen, d)[e].type != 0;
        }
    }
    return n;
}

// Rounds up: 600 bytes take 2 blocks, 512 take 1 and 0 take none.
unsigned Blocks(unsigned bytes)
{
    return (bytes + BLOCK - 1) / BLOCK;
}

// Block numbers of the header sections.
struct Places {
    unsigned protocol, adc, dac, epoch, strings, end;
};

// With 2 channels, 3 epochs and short strings: protocol at 1, inputs at 2 (256 bytes, 1 block),
// outputs at 3 (2048 bytes, 4 blocks), epochs at 7, strings at 8, end at 9. Without epochs the
// epoch and strings numbers coincide, which is harmless because the epoch entry is then left
// empty.
Places PlaceSections(const AbfGenSpec *gen, const Texts &t)
{
    Places p;
    p.protocol = 1;
    p.adc = p.protocol + 1;
    p.dac = p.adc + Blocks(ADC_ITEM * (unsigned)gen->channelCount);
    p.epoch = p.dac + Blocks(DAC_ITEM * DAC_ITEMS);
    p.strings = p.epoch + Blocks(EPOCH_ITEM * EpochItems(gen));
    p.end = p.strings + Blocks(STRINGS_HEADER + t.strings.bytes);
    return p;
}

void PutInfo(const AbfGenSpec *gen, const AbfGenLayout &layout, const Texts &t, const Places &p, unsigned char *h)
{
    std::memcpy(h, "ABF2", 4);
    int major = (int)gen->fileVersion;
    // Rounds to the nearest tenth, because a fraction such as that of 2.3 comes out slightly below
    // 0.3 and plain truncation would store 2.
    int minor = (int)std::floor((gen->fileVersion - (float)major) * 10.0f + 0.5f);
    h[6] = (unsigned char)minor;
    h[7] = (unsigned char)major;
    Put32(h, 8, BLOCK);
    // Gap-free recordings (mode 3) give no sweeps here; the protocol section still carries the
    // layout's count.
    Put32(h, 12, gen->operationMode == 3 ? 0 : layout.sweepCount);
    Put32(h, 16, gen->startDate);
    Put32(h, 20, gen->startTimeMs);
    Put16(h, 28, 1);
    Put16(h, 30, gen->sampleFormat);
    Put16(h, 32, 1);
    h[59] = 1;   // creator version 1.0.0.0
    Put32(h, 60, t.creator);
    Put32(h, 72, t.protocol);
    PutEntry(h, MAP_PROTOCOL, p.protocol, BLOCK, 1);
    PutEntry(h, MAP_ADC, p.adc, ADC_ITEM, (uint64_t)gen->channelCount);
    PutEntry(h, MAP_DAC, p.dac, DAC_ITEM, DAC_ITEMS);
    PutEntry(h, MAP_EPOCH, p.epoch, EPOCH_ITEM, EpochItems(gen));
    // Here the item size is the byte length of the whole section and the count is the number of
    // strings, so the two are not to be multiplied.
    PutEntry(h, MAP_STRINGS, p.strings, STRINGS_HEADER + t.strings.bytes, t.strings.count);
    unsigned sampleSize = gen->sampleFormat ? 4 : 2;
    PutEntry(h, MAP_DATA, (uint32_t)layout.dataBlock, sampleSize, (uint64_t)layout.totalSamples);
    if (gen->synchArray) {
        PutEntry(h, MAP_SYNCH, (uint32_t)layout.synchBlock, 8, layout.sweepCount);
    }
    PutEntry(h, MAP_TAG, (uint32_t)layout.tagBlock, 64, gen->tagCount);
}

void PutProtocol(const AbfGenSpec *gen, const AbfGenLayout &layout, const Texts &t, unsigned char *h)
{
    Put16(h, 0, gen->operationMode);
    // One full sampling cycle: the interval between two samples of one channel.
    PutFloat(h, 2, gen->sampleIntervalUs * (float)gen->channelCount);
    PutFloat(h, 14, gen->synchTimeUnitUs);
    // Counts the samples of all channels together; widening first keeps the product from wrapping
    // before it is stored.
    Put32(h, 22, (int64_t)layout.maxSweepSamples * gen->channelCount);
    Put32(h, 26, gen->preTriggerSamples);
    Put32(h, 30, layout.sweepCount);
    PutFloat(h, 62, (float)(gen->interSweepMs / 1000.0));
    PutFloat(h, 110, gen->adcRangeVolts);
    PutFloat(h, 114, 10.24f);
    Put32(h, 118, gen->adcResolution);
    Put32(h, 122, 32768);
    Put32(h, 132, t.comment);
    // A negative active DAC means none was chosen, and the stimulus DAC stands in.
    Put16(h, 142, gen->activeDac < 0 ? gen->stimulusDac : gen->activeDac);
}

// With the sequence 2,0, position 0 describes physical channel 2: settings come by physical
// number, string indexes by position.
void PutAdc(const AbfGenSpec *gen, const Texts &t, int position, unsigned char *h)
{
    int physical = gen->samplingSequence[position];
    const AbfGenChannel &c = gen->channels[physical];
    Put16(h, 0, physical);
    Put16(h, 2, c.telegraphEnabled ? 1 : 0);
    PutFloat(h, 6, c.telegraphGain);
    Put16(h, 24, physical);
    PutFloat(h, 28, c.adcGain);
    PutFloat(h, 32, 1.0f);
    PutFloat(h, 40, c.channelScale);
    PutFloat(h, 44, c.channelOffset);
    // Without a conditioner the neutral gain 1 and offset 0 are written, whatever the channel
    // holds.
    PutFloat(h, 48, gen->conditionerPresent ? c.conditionerGain : 1.0f);
    PutFloat(h, 52, gen->conditionerPresent ? c.conditionerOffset : 0.0f);
    PutFloat(h, 56, 10000.0f);
    Put32(h, 74, t.adcName[position]);
    Put32(h, 78, t.adcUnit[position]);
}

void PutDac(const AbfGenSpec *gen, const Texts &t, int dac, unsigned char *h)
{
    Put16(h, 0, dac);
    PutFloat(h, 8, 1.0f);
    PutFloat(h, 12, dac == gen->stimulusDac ? (float)gen->holdingCurrentPa : 0.0f);
    PutFloat(h, 16, 1.0f);
    Put32(h, 24, t.dacName[dac]);
    Put32(h, 28, t.dacUnit[dac]);
    // The range test must come first: for DACs 2 to 7 DacWaveform could answer from the other
    // DAC's epochs.
    bool waveform = dac < 2 && DacWaveform(gen, dac);
    Put16(h, 40, waveform ? 1 : 0);
    Put16(h, 42, waveform ? 1 : 0);
    PutFloat(h, 46, 1.0f);
    PutFloat(h, 66, 1.0f);
    PutFloat(h, 74, 1.0f);
}

// Packs the items without holes, DAC 0 before DAC 1. Each keeps its own epoch number, so with the
// first epoch off the second is still stored as number 1.
void PutEpochs(const AbfGenSpec *gen, unsigned char *h)
{
    unsigned item = 0;
    for (int d = 0; d < 2; ++d) {
        const AbfGenEpoch *epochs = DacEpochs(gen, d);
        for (int e = 0; e < ABFGEN_MAX_EPOCHS; ++e) {
            if (epochs[e].type == 0) {
                continue;
            }
            unsigned char *p = h + EPOCH_ITEM * item++;
            Put16(p, 0, e);
            Put16(p, 2, d);
            Put16(p, 4, epochs[e].type);
            PutFloat(p, 6, epochs[e].firstLevel);
            PutFloat(p, 10, epochs[e].levelIncrement);
            Put32(p, 14, epochs[e].firstDuration);
            Put32(p, 18, epochs[e].durationIncrement);
        }
    }
}

// The order of the texts is what gives the stored indexes their meaning. The longest length leaves
// out the zero byte, while the total includes one per text.
void PutStrings(const Strings &s, unsigned char *h)
{
    unsigned longest = 0;
    for (unsigned k = 0; k < s.count; ++k) {
        unsigned n = (unsigned)std::strlen(s.texts[k]);
        longest = n > longest ? n : longest;
    }
    std::memcpy(h, "SSCH", 4);
    Put32(h, 4, 1);
    Put32(h, 8, s.count);
    Put32(h, 12, longest);
    Put32(h, 16, s.bytes);
    unsigned at = STRINGS_HEADER;
    for (unsigned k = 0; k < s.count; ++k) {
        size_t n = std::strlen(s.texts[k]) + 1;
        std::memcpy(h + at, s.texts[k], n);
        at += (unsigned)n;
    }
}

// Both outputs are optional. It returns 0 so that a check can hand the result straight on.
int Refuse(char *why, size_t cap, int *error, const char *text)
{
    if (why) {
        TextCopy(why, cap, text);
    }
    if (error) {
        *error = ABFGEN_ERROR_BAD_SPEC;
    }
    return 0;
}

} // namespace

int AbfGenCheckAbf2(const AbfGenSpec *gen, char *why, size_t cap, int *error)
{
    if (gen->fileKind != ABFGEN_KIND_ABF) {
        return Refuse(why, cap, error, "an ABF 2 file is of the ABF kind");
    }
    // Put as a negated range so that NaN is refused too. The upper bound exists because the major
    // version is stored in one byte.
    if (!(gen->fileVersion >= 2.0f && gen->fileVersion < 256.0f)) {
        return Refuse(why, cap, error, "an ABF 2 file has a version of 2 or more");
    }
    if (gen->secondSampleIntervalUs != 0.0f) {
        return Refuse(why, cap, error, "an ABF 2 file has one sample interval");
    }
    return 1;
}

unsigned AbfGenAbf2HeaderBytes(const AbfGenSpec *gen)
{
    Texts t;
    CollectTexts(gen, &t);
    return PlaceSections(gen, t).end * BLOCK;
}

void AbfGenBuildAbf2Header(const AbfGenSpec *gen, const AbfGenLayout &layout, unsigned char *h)
{
    Texts t;
    CollectTexts(gen, &t);
    Places p = PlaceSections(gen, t);
    // Needed because the writers leave gaps and skip the map entries of absent sections.
    std::memset(h, 0, p.end * BLOCK);
    PutInfo(gen, layout, t, p, h);
    PutProtocol(gen, layout, t, h + p.protocol * BLOCK);
    for (int position = 0; position < gen->channelCount; ++position) {
        PutAdc(gen, t, position, h + p.adc * BLOCK + ADC_ITEM * (unsigned)position);
    }
    for (unsigned d = 0; d < DAC_ITEMS; ++d) {
        PutDac(gen, t, (int)d, h + p.dac * BLOCK + DAC_ITEM * d);
    }
    PutEpochs(gen, h + p.epoch * BLOCK);
    PutStrings(t.strings, h + p.strings * BLOCK);
}
