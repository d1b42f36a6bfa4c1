// ABF 2 recordings. Their header is a fixed block with a map of sections
// (protocol, input channels, output channels, epochs, strings, data, tags,
// synch array ...), each found by its block number, item size and item count.
// The converter below turns what a 1.x header can hold into the fields of an
// AbfHeader; from then on the file is read like any 1.x recording, whose data,
// synch array and tag records have the same layout.
//
// Everything read here comes from the file and is checked before use: a
// section must lie inside the file, its items must be large enough for the
// fields taken from them, counts must fit their 1.x fields, and every string
// index must name a string of the strings section.
#include "abf/abf_internal.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr int ABF2_INFO_SIZE = 512;           // fixed header and section map
constexpr int ABF2_MAP_OFFSET = 76;
constexpr int ABF2_MAP_ENTRY_SIZE = 16;
constexpr int ABF2_STRINGS_HEADER = 44;       // "SSCH", version, counts, then the strings
constexpr uint32_t ABF2_MAX_STRINGS_BYTES = 1u << 20;
constexpr int ABF2_MAX_ITEM_READ = 512;        // the converter reads at most this much of an item
constexpr int ABF2_DAC_NAME_COUNT = ABF_DAC_NAME_COUNT;
constexpr uint64_t ABF2_MAX_ITEMS = 1024;      // outputs and epochs: 8 x 10 in the largest protocols

// Entries of the section map, in map order.
enum Abf2Section : int {
    ABF2_INFO = -1,   // the fixed header itself (one item of 512 bytes at byte 0)
    ABF2_PROTOCOL = 0,
    ABF2_ADC = 1,
    ABF2_DAC = 2,
    ABF2_DIGITAL_EPOCH = 3,
    ABF2_EPOCH = 5,
    ABF2_USER_LIST = 6,
    ABF2_STRINGS = 9,
    ABF2_DATA = 10,
    ABF2_TAG = 11,
    ABF2_SYNCH = 15,
    ABF2_SECTION_COUNT = 18,
};

// How a value taken from the file lands in its AbfHeader field.
enum Abf2Rule : char {
    SET = '=',        // converted to the field's type (a value that does not fit is damage)
    MULTIPLY = '*',   // float field multiplied by the value (gains folded into one divisor)
    SUBTRACT = '-',   // float field minus the value (offsets folded into one shift)
    SECONDS = 'k',    // milliseconds as whole seconds
    MILLISECONDS = 'm', // milliseconds past the whole second
    PER_CHANNEL = '/',// float divided by the number of sampled channels
    TEXT = 's',       // a string index: the string, cut to `width`, blank-padded
};

// One line of the conversion. The field's place for item (u, e) is
// to + u x unitStride + e x epochStride, where u is the item's physical
// channel (input channels) or DAC number (outputs, epochs) and e the epoch.
// Items whose u is `units` or more are not carried (a 1.x header holds only
// outputs 0 and 1).
struct Abf2Field {
    int section;
    int from;          // byte offset inside the item
    char fromType;     // 'h' int16, 'i' int32, 'u' uint32, 'f' float
    int to;            // AbfHeader offset of unit 0, epoch 0
    char toType;       // 'h', 'i', 'f', or 't' text of `width` bytes
    Abf2Rule rule;
    int width;         // text width
    int unitStride;
    int epochStride;
    int units;
};

const Abf2Field FIELDS[] = {
    // Fixed header.
    {ABF2_INFO, 12, 'u', ABF_OFF_SWEEP_COUNT, 'i', SET, 0, 0, 0, 1},
    {ABF2_INFO, 16, 'i', ABF_OFF_START_DATE, 'i', SET, 0, 0, 0, 1},
    {ABF2_INFO, 20, 'u', 24, 'i', SECONDS, 0, 0, 0, 1},                         // start time, s
    {ABF2_INFO, 20, 'u', 366, 'h', MILLISECONDS, 0, 0, 0, 1},                   // and its ms
    {ABF2_INFO, 30, 'h', ABF_OFF_SAMPLE_FORMAT, 'h', SET, 0, 0, 0, 1},
    {ABF2_INFO, 72, 'u', 4898, 't', TEXT, 256, 0, 0, 1},                       // protocol path
    // Protocol.
    {ABF2_PROTOCOL, 0, 'h', ABF_OFF_OPERATION_MODE, 'h', SET, 0, 0, 0, 1},
    {ABF2_PROTOCOL, 2, 'f', ABF_OFF_SAMPLE_INTERVAL_US, 'f', PER_CHANNEL, 0, 0, 0, 1},
    {ABF2_PROTOCOL, 14, 'f', ABF_OFF_SYNCH_TIME_UNIT_US, 'f', SET, 0, 0, 0, 1},
    {ABF2_PROTOCOL, 22, 'i', ABF_OFF_SAMPLES_PER_SWEEP, 'i', SET, 0, 0, 0, 1},
    {ABF2_PROTOCOL, 26, 'i', 142, 'i', SET, 0, 0, 0, 1},                        // pre-trigger samples
    {ABF2_PROTOCOL, 30, 'i', 146, 'i', SET, 0, 0, 0, 1},                        // sweeps per run
    {ABF2_PROTOCOL, 62, 'f', ABF_OFF_SWEEP_START_TO_START_S, 'f', SET, 0, 0, 0, 1},
    {ABF2_PROTOCOL, 110, 'f', ABF_OFF_ADC_RANGE_VOLTS, 'f', SET, 0, 0, 0, 1},
    {ABF2_PROTOCOL, 114, 'f', ABF_OFF_DAC_RANGE_VOLTS, 'f', SET, 0, 0, 0, 1},
    {ABF2_PROTOCOL, 118, 'i', ABF_OFF_ADC_RESOLUTION, 'i', SET, 0, 0, 0, 1},
    {ABF2_PROTOCOL, 122, 'i', ABF_OFF_DAC_RESOLUTION, 'i', SET, 0, 0, 0, 1},
    {ABF2_PROTOCOL, 132, 'u', ABF_OFF_COMMENT, 't', TEXT, 128, 0, 0, 1},
    {ABF2_PROTOCOL, 132, 'u', ABF_OFF_COMMENT_OLD, 't', TEXT, 56, 0, 0, 1},
    {ABF2_PROTOCOL, 142, 'h', ABF_OFF_ACTIVE_DAC, 'h', SET, 0, 0, 0, 1},
    // Input channels, by physical channel. User value = raw x range /
    // resolution / (programmable gain x signal gain x instrument scale
    // [x telegraph gain]) + instrument offset - signal offset.
    {ABF2_ADC, 2, 'h', ABF_OFF_TELEGRAPH_ENABLED, 'h', SET, 0, 2, 0, ABF_MAX_CHANNELS},
    {ABF2_ADC, 6, 'f', ABF_OFF_TELEGRAPH_GAIN, 'f', SET, 0, 4, 0, ABF_MAX_CHANNELS},
    {ABF2_ADC, 28, 'f', ABF_OFF_ADC_GAIN, 'f', SET, 0, 4, 0, ABF_MAX_CHANNELS},
    {ABF2_ADC, 48, 'f', ABF_OFF_ADC_GAIN, 'f', MULTIPLY, 0, 4, 0, ABF_MAX_CHANNELS},
    {ABF2_ADC, 40, 'f', ABF_OFF_CHANNEL_SCALE, 'f', SET, 0, 4, 0, ABF_MAX_CHANNELS},
    {ABF2_ADC, 44, 'f', ABF_OFF_CHANNEL_OFFSET, 'f', SET, 0, 4, 0, ABF_MAX_CHANNELS},
    {ABF2_ADC, 52, 'f', ABF_OFF_CHANNEL_OFFSET, 'f', SUBTRACT, 0, 4, 0, ABF_MAX_CHANNELS},
    {ABF2_ADC, 74, 'u', ABF_OFF_CHANNEL_NAME, 't', TEXT, ABF_CHANNEL_NAME_LEN, ABF_CHANNEL_NAME_LEN, 0,
     ABF_MAX_CHANNELS},
    {ABF2_ADC, 78, 'u', ABF_OFF_CHANNEL_UNIT, 't', TEXT, ABF_CHANNEL_UNIT_LEN, ABF_CHANNEL_UNIT_LEN, 0,
     ABF_MAX_CHANNELS},
    // Outputs, by DAC number. The conditioning train and the DAC-file sweep
    // number and channel are not carried: where they sit in the item is only
    // guessed (zero in every recording seen), and the train would change the
    // time between sweeps.
    {ABF2_DAC, 24, 'u', AbfOffDacChannelName(0), 't', TEXT, ABF_CHANNEL_NAME_LEN, ABF_CHANNEL_NAME_LEN, 0,
     ABF2_DAC_NAME_COUNT},
    {ABF2_DAC, 28, 'u', AbfOffDacChannelUnit(0), 't', TEXT, ABF_CHANNEL_UNIT_LEN, ABF_CHANNEL_UNIT_LEN, 0,
     ABF2_DAC_NAME_COUNT},
    {ABF2_DAC, 12, 'f', 1394, 'f', SET, 0, 4, 0, ABF2_DAC_NAME_COUNT},           // holding level
    {ABF2_DAC, 32, 'i', AbfOffDacFileBlock(0), 'i', SET, 0, 4, 0, ABF_DAC_COUNT},
    {ABF2_DAC, 36, 'i', AbfOffDacFileSweeps(0), 'i', SET, 0, 4, 0, ABF_DAC_COUNT},
    {ABF2_DAC, 40, 'h', AbfOffWaveformEnable(0), 'h', SET, 0, 2, 0, ABF_DAC_COUNT},
    {ABF2_DAC, 42, 'h', AbfOffWaveformSource(0), 'h', SET, 0, 2, 0, ABF_DAC_COUNT},
    {ABF2_DAC, 44, 'h', 2304, 'h', SET, 0, 2, 0, ABF_DAC_COUNT},                 // inter-sweep level
    {ABF2_DAC, 46, 'f', AbfOffDacFileScale(0), 'f', SET, 0, 4, 0, ABF_DAC_COUNT},
    {ABF2_DAC, 50, 'f', AbfOffDacFileOffset(0), 'f', SET, 0, 4, 0, ABF_DAC_COUNT},
    // Analog epochs, by DAC number and epoch.
    {ABF2_EPOCH, 4, 'h', AbfOffEpochType(0, 0), 'h', SET, 0, 20, 2, ABF_DAC_COUNT},
    {ABF2_EPOCH, 6, 'f', AbfOffEpochInitLevel(0, 0), 'f', SET, 0, 40, 4, ABF_DAC_COUNT},
    {ABF2_EPOCH, 10, 'f', AbfOffEpochLevelInc(0, 0), 'f', SET, 0, 40, 4, ABF_DAC_COUNT},
    {ABF2_EPOCH, 14, 'i', AbfOffEpochInitDuration(0, 0), 'i', SET, 0, 40, 4, ABF_DAC_COUNT},
    {ABF2_EPOCH, 18, 'i', AbfOffEpochDurationInc(0, 0), 'i', SET, 0, 40, 4, ABF_DAC_COUNT},
};

// Where an item's unit and epoch numbers are kept (input channels: the
// physical channel; outputs: the DAC number; epochs: epoch, then DAC).
constexpr int ABF2_ADC_PHYSICAL = 0;
constexpr int ABF2_DAC_NUMBER = 0;
constexpr int ABF2_EPOCH_NUMBER = 0;
constexpr int ABF2_EPOCH_DAC = 2;

struct Abf2Entry {
    uint32_t block;
    uint32_t itemSize;
    uint64_t count;
    int64_t at;        // byte position of the first item
};

struct Abf2Strings {
    char *text;        // the strings, each ended by a zero byte
    uint32_t size;
    uint64_t count;
};

struct Abf2Reader {
    AbfRawFile *file;
    int64_t fileSize;
    unsigned char info[ABF2_INFO_SIZE];
    Abf2Entry map[ABF2_SECTION_COUNT];
    Abf2Strings strings;
    int channelCount;
};

int Fail(int *error, int number)
{
    if (error != nullptr)
        *error = number;
    return 0;
}

uint32_t GetU32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

int16_t GetI16(const unsigned char *p)
{
    return (int16_t)(uint16_t)(p[0] | (p[1] << 8));
}

int TypeWidth(char type)
{
    return type == 'h' ? 2 : 4;
}

// Bytes of an item of `section` that the converter reads.
int BytesNeeded(int section)
{
    int need = 0;
    for (const Abf2Field &f : FIELDS)
        if (f.section == section && f.from + TypeWidth(f.fromType) > need)
            need = f.from + TypeWidth(f.fromType);
    if (section == ABF2_EPOCH && need < ABF2_EPOCH_DAC + 2)
        need = ABF2_EPOCH_DAC + 2;
    return need;
}

// The sections the conversion reads; the others are left alone, whatever
// their entries say.
bool IsUsed(int section)
{
    static const int used[] = {ABF2_PROTOCOL, ABF2_ADC, ABF2_DAC, ABF2_EPOCH,
                               ABF2_STRINGS, ABF2_DATA, ABF2_TAG, ABF2_SYNCH};
    for (int u : used)
        if (u == section)
            return true;
    return false;
}

// The sections read in place like a 1.x file's, as far as they lie in the
// file: a recording cut short keeps what it holds of them.
bool IsReadInPlace(int section)
{
    return section == ABF2_DATA || section == ABF2_TAG || section == ABF2_SYNCH;
}

// Reads the section map; every section converted must lie inside the file.
int ReadMap(Abf2Reader *r, int *error)
{
    for (int s = 0; s < ABF2_SECTION_COUNT; s++) {
        if (!IsUsed(s))
            continue;
        const unsigned char *p = r->info + ABF2_MAP_OFFSET + ABF2_MAP_ENTRY_SIZE * s;
        Abf2Entry &e = r->map[s];
        e.block = GetU32(p);
        e.itemSize = GetU32(p + 4);
        e.count = (uint64_t)GetU32(p + 8) | ((uint64_t)GetU32(p + 12) << 32);
        e.at = (int64_t)e.block * ABF_BLOCK_SIZE;
        if (e.block == 0 || e.count == 0) {
            e.block = 0;
            e.count = 0;
            continue;
        }
        // The strings entry gives the whole section's size, not an item's.
        uint64_t items = s == ABF2_STRINGS ? 1 : e.count;
        uint64_t room = e.at < r->fileSize ? (uint64_t)(r->fileSize - e.at) : 0;
        if (e.itemSize == 0 || (!IsReadInPlace(s) && items > room / e.itemSize))
            return Fail(error, ABF_ERROR_HEADER_READ);
    }
    return 1;
}

// The strings section, whole (it is small); absent is allowed while no
// string is asked for.
int ReadStrings(Abf2Reader *r, int *error)
{
    const Abf2Entry &e = r->map[ABF2_STRINGS];
    if (e.count == 0)
        return 1;
    if (e.itemSize < ABF2_STRINGS_HEADER || e.itemSize > ABF2_MAX_STRINGS_BYTES || e.count > e.itemSize)
        return Fail(error, ABF_ERROR_HEADER_READ);
    r->strings.text = static_cast<char *>(malloc(e.itemSize));
    if (r->strings.text == nullptr)
        return Fail(error, ABF_ERROR_HEADER_MEMORY);
    if (!AbfRawSeek(r->file, e.at) || !AbfRawRead(r->file, r->strings.text, e.itemSize) ||
        memcmp(r->strings.text, "SSCH", 4) != 0)
        return Fail(error, ABF_ERROR_HEADER_READ);
    r->strings.size = e.itemSize;
    r->strings.count = e.count;
    return 1;
}

// String `index` (1-based; 0 is the empty string) into the text field.
int PutString(const Abf2Reader *r, uint32_t index, AbfHeader *h, int to, int width, int *error)
{
    if (index == 0) {
        AbfSetText(h, to, width, "");
        return 1;
    }
    if (index > r->strings.count)
        return Fail(error, ABF_ERROR_HEADER_READ);
    uint32_t at = ABF2_STRINGS_HEADER;
    for (uint32_t k = 1; k < index; k++) {
        const void *end = memchr(r->strings.text + at, '\0', r->strings.size - at);
        if (end == nullptr)
            return Fail(error, ABF_ERROR_HEADER_READ);
        at = (uint32_t)(static_cast<const char *>(end) - r->strings.text) + 1;
        if (at >= r->strings.size)
            return Fail(error, ABF_ERROR_HEADER_READ);
    }
    const char *text = r->strings.text + at;
    uint32_t length = 0;
    while (at + length < r->strings.size && text[length] != '\0')
        length++;
    AbfSetText(h, to, width, "");
    memcpy(h->bytes + to, text, length < (uint32_t)width ? length : (uint32_t)width);
    return 1;
}

// The value of `f` in the item at p, applied to the field of item (u, e).
int ApplyField(const Abf2Reader *r, const Abf2Field &f, const unsigned char *p, int u, int e, AbfHeader *h,
               int *error)
{
    int to = f.to + u * f.unitStride + e * f.epochStride;
    const unsigned char *at = p + f.from;
    if (f.rule == TEXT)
        return PutString(r, GetU32(at), h, to, f.width, error);
    double value;
    switch (f.fromType) {
    case 'h': value = GetI16(at); break;
    case 'i': value = (int32_t)GetU32(at); break;
    case 'u': value = GetU32(at); break;
    default: {
        uint32_t bits = GetU32(at);
        float v;
        memcpy(&v, &bits, 4);
        value = v;
    }
    }
    if (f.toType == 'f') {
        float current = AbfGetF32(h, to);
        float v = (float)value;
        if (f.rule == MULTIPLY)
            v = current * v;
        else if (f.rule == SUBTRACT)
            v = current - v;
        else if (f.rule == PER_CHANNEL)
            v = v / (float)r->channelCount;
        AbfSetF32(h, to, v);
        return 1;
    }
    if (f.rule == SECONDS)
        value = std::floor(value / 1000.0);
    else if (f.rule == MILLISECONDS)
        value = std::fmod(value, 1000.0);
    double low = f.toType == 'h' ? -32768.0 : -2147483648.0;
    double high = f.toType == 'h' ? 32767.0 : 2147483647.0;
    if (!(value >= low && value <= high))
        return Fail(error, ABF_ERROR_HEADER_READ);
    if (f.toType == 'h')
        AbfSetI16(h, to, (int)value);
    else
        AbfSetI32(h, to, (int32_t)value);
    return 1;
}

int ApplyItem(const Abf2Reader *r, int section, const unsigned char *p, int u, int e, AbfHeader *h, int *error)
{
    for (const Abf2Field &f : FIELDS)
        if (f.section == section && u >= 0 && u < f.units && !ApplyField(r, f, p, u, e, h, error))
            return 0;
    return 1;
}

// The unit (physical channel, DAC) and epoch an item describes; -1 for an
// item the 1.x form has no place for.
void ItemPlace(int section, const unsigned char *p, int *u, int *e)
{
    *e = 0;
    *u = 0;
    if (section == ABF2_ADC)
        *u = GetI16(p + ABF2_ADC_PHYSICAL);
    else if (section == ABF2_DAC)
        *u = GetI16(p + ABF2_DAC_NUMBER);
    else if (section == ABF2_EPOCH) {
        *e = GetI16(p + ABF2_EPOCH_NUMBER);
        *u = GetI16(p + ABF2_EPOCH_DAC);
        if (*e < 0 || *e >= ABF_EPOCH_COUNT)
            *u = -1;
    }
}

// Every item of a section through the table. Only the bytes the table reads
// are taken from each item.
int ConvertSection(const Abf2Reader *r, int section, AbfHeader *h, int *error)
{
    int need = BytesNeeded(section);
    Abf2Entry info = {0, ABF2_INFO_SIZE, 1, 0};
    const Abf2Entry &e = section == ABF2_INFO ? info : r->map[section];
    if (e.count == 0)
        return 1;
    if (e.itemSize < (uint32_t)need || e.count > ABF2_MAX_ITEMS)
        return Fail(error, ABF_ERROR_HEADER_READ);
    // One protocol, however many items the map claims.
    uint64_t count = section == ABF2_PROTOCOL ? 1 : e.count;
    unsigned char item[ABF2_MAX_ITEM_READ];
    for (uint64_t i = 0; i < count; i++) {
        const unsigned char *p = r->info;
        if (section != ABF2_INFO) {
            if (!AbfRawSeek(r->file, e.at + (int64_t)(i * e.itemSize)) || !AbfRawRead(r->file, item, (size_t)need))
                return Fail(error, ABF_ERROR_HEADER_READ);
            p = item;
        }
        int u, epoch;
        ItemPlace(section, p, &u, &epoch);
        if (section == ABF2_ADC) {
            if (u < 0 || u >= ABF_MAX_CHANNELS)
                return Fail(error, ABF_ERROR_HEADER_READ);
            AbfSetI16(h, AbfOffSamplingSequence((int)i), u);
        }
        if (!ApplyItem(r, section, p, u, epoch, h, error))
            return 0;
    }
    return 1;
}

// The sections the 1.x reader reads in place: their item sizes must be the
// 1.x record sizes, and their counts must fit the 1.x fields.
int PlaceSection(const Abf2Reader *r, int section, uint32_t itemSize, int blockAt, int countAt, AbfHeader *h,
                 int *error)
{
    const Abf2Entry &e = r->map[section];
    if (e.count == 0) {
        AbfSetI32(h, blockAt, 0);
        AbfSetI32(h, countAt, 0);
        return 1;
    }
    if (e.itemSize != itemSize || e.count > 0x7FFFFFFF || e.block > 0x7FFFFFFF)
        return Fail(error, ABF_ERROR_HEADER_READ);
    AbfSetI32(h, blockAt, (int32_t)e.block);
    AbfSetI32(h, countAt, (int32_t)e.count);
    return 1;
}

int PlaceSections(const Abf2Reader *r, AbfHeader *h, int *error)
{
    uint32_t sampleSize = AbfSampleFormat(h) == 0 ? 2 : AbfSampleFormat(h) == 1 ? 4 : 0;
    if (sampleSize == 0)
        return Fail(error, ABF_ERROR_HEADER_READ);
    return PlaceSection(r, ABF2_DATA, sampleSize, ABF_OFF_DATA_BLOCK, ABF_OFF_TOTAL_SAMPLE_COUNT, h, error) &&
           PlaceSection(r, ABF2_SYNCH, ABF_SYNCH_DISK_ENTRY_SIZE, ABF_OFF_SYNCH_BLOCK, ABF_OFF_SYNCH_COUNT, h,
                        error) &&
           PlaceSection(r, ABF2_TAG, ABF_TAG_SIZE, ABF_OFF_TAG_BLOCK, ABF_OFF_TAG_COUNT, h, error);
}

// Float samples are stored in user units already: every sampled channel gets
// scale 1 and shift 0 (the range over the resolution is the only divisor).
void ScaleFloatSamplesByOne(AbfHeader *h, int channels)
{
    float gain = AbfAdcRangeVolts(h) / (float)AbfAdcResolution(h);
    for (int i = 0; i < channels; i++) {
        int c = AbfSamplingSequence(h, i);
        AbfSetF32(h, AbfOffAdcGain(c), gain);
        AbfSetF32(h, AbfOffChannelScale(c), 1.0f);
        AbfSetF32(h, AbfOffChannelOffset(c), 0.0f);
        AbfSetI16(h, AbfOffTelegraphEnabled(c), 0);
    }
}

// The file's version bytes (build, bugfix, minor, major) as major.minor.
float Abf2Version(const unsigned char *info)
{
    return (float)info[7] + (float)info[6] / 10.0f + (float)info[5] / 100.0f;
}

int Convert(Abf2Reader *r, AbfHeader *h, int *error)
{
    if (!AbfRawSize(r->file, &r->fileSize) || !AbfRawSeek(r->file, 0) ||
        !AbfRawRead(r->file, r->info, ABF2_INFO_SIZE))
        return Fail(error, ABF_ERROR_HEADER_READ);
    if (r->info[7] != 2)
        return Fail(error, ABF_ERROR_HEADER_VERSION);
    if (!ReadMap(r, error) || !ReadStrings(r, error))
        return 0;
    uint64_t channels = r->map[ABF2_ADC].count;
    if (channels < 1 || channels > ABF_MAX_CHANNELS)
        return Fail(error, ABF_ERROR_HEADER_READ);
    r->channelCount = (int)channels;
    AbfInitializeHeader(h);
    AbfSetF32(h, ABF_OFF_FILE_VERSION, Abf2Version(r->info));
    AbfSetI16(h, ABF_OFF_FILE_KIND, ABF_KIND_ABF2);
    AbfSetI16(h, ABF_OFF_CHANNEL_COUNT, r->channelCount);
    AbfSetI16(h, AbfOffSamplingSequence(0), -1);
    static const int sections[] = {ABF2_INFO, ABF2_PROTOCOL, ABF2_ADC, ABF2_DAC, ABF2_EPOCH};
    for (int section : sections)
        if (!ConvertSection(r, section, h, error))
            return 0;
    // A continuous recording is one record; its fixed header counts no sweeps.
    if (AbfOperationMode(h) == ABF_MODE_GAPFREE)
        AbfSetI32(h, ABF_OFF_SWEEP_COUNT, 1);
    if (AbfSampleFormat(h) == 1)
        ScaleFloatSamplesByOne(h, r->channelCount);
    return PlaceSections(r, h, error);
}

} // namespace

int AbfConvertAbf2Header(AbfRawFile *file, AbfHeader *header, int *error)
{
    Abf2Reader reader;
    memset(&reader, 0, sizeof reader);
    reader.file = file;
    int ok = Convert(&reader, header, error);
    free(reader.strings.text);
    return ok;
}
