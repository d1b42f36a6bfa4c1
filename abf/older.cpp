// The two older data file kinds of the family, which predate the ABF header:
// a block of 80 floats (IEEE or MBF), a 77-byte and an 80-byte text, then
// 16-bit samples. They are recognised from their first bytes, converted into
// an AbfHeader through one mapping table, and given their own sweep table.
#include "abf/abf_internal.h"
#include "platform/text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

static int Fail(int *error, int number)
{
    if (error != nullptr)
        *error = number;
    return 0;
}

static uint32_t WordAt(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static float IeeeFromBits(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// ---------------------------------------------------------------------------
// Recognition

constexpr int OLDER_FLOATS = 80;
constexpr int OLDER_BLOCK_SIZE = 4 * OLDER_FLOATS;   // 320 bytes
constexpr int OLDER_COMMENT_SIZE = 77;
constexpr int OLDER_NAMES_SIZE = 80;
constexpr int OLDER_READ_SIZE = OLDER_BLOCK_SIZE + OLDER_COMMENT_SIZE + OLDER_NAMES_SIZE;

// The floats recognition looks at.
constexpr int OLDER_KIND_FLOAT = 0;       // 10 (or 0): continuous; 1: episodic
constexpr int OLDER_CHANNELS_FLOAT = 1;   // 1..8
constexpr int OLDER_SAMPLES_FLOAT = 2;    // not negative
constexpr int OLDER_VERSION_FLOAT = 8;    // 0..10
constexpr int OLDER_RECOGNITION_FLOATS = 10;

float AbfMbfToIeee(uint32_t bits)
{
    uint32_t exponent = bits >> 24;
    if (exponent < 2)
        return 0.0f;
    uint32_t sign = (bits >> 23) & 1u;
    return IeeeFromBits((sign << 31) | ((exponent - 2) << 23) | (bits & 0x7FFFFFu));
}

// True when the float stored in bits, read as IEEE, has a magnitude below
// 2^power. Tested on the exponent field alone: an MBF value read as IEEE is
// tiny, so it passes, while NaN and infinity never do.
static bool BelowPowerOfTwo(uint32_t bits, int power)
{
    int exponent = (int)((bits >> 23) & 0xFFu);
    return exponent - 127 < power;
}

int AbfRecogniseOlderKind(const unsigned char *first, AbfRecognition *what)
{
    if (memcmp(first, "ATF", 3) == 0)
        return 0;
    uint32_t bits[OLDER_RECOGNITION_FLOATS];
    for (int i = 0; i < OLDER_RECOGNITION_FLOATS; i++)
        bits[i] = WordAt(first + 4 * i);
    if (!BelowPowerOfTwo(bits[OLDER_KIND_FLOAT], 4) || !BelowPowerOfTwo(bits[OLDER_CHANNELS_FLOAT], 4) ||
        !BelowPowerOfTwo(bits[OLDER_VERSION_FLOAT], 4) || !BelowPowerOfTwo(bits[OLDER_SAMPLES_FLOAT], 50))
        return 0;
    // A selector or version below zero cannot be IEEE: the file stores MBF.
    int mbf = !(IeeeFromBits(bits[OLDER_KIND_FLOAT]) >= 0.0f) || !(IeeeFromBits(bits[OLDER_VERSION_FLOAT]) >= 0.0f);
    float value[OLDER_RECOGNITION_FLOATS];
    for (int i = 0; i < OLDER_RECOGNITION_FLOATS; i++)
        value[i] = mbf ? AbfMbfToIeee(bits[i]) : IeeeFromBits(bits[i]);
    float selector = value[OLDER_KIND_FLOAT] == 0.0f ? 10.0f : value[OLDER_KIND_FLOAT];
    int kind;
    if (selector == 10.0f)
        kind = ABF_KIND_OLD_CONTINUOUS;
    else if (selector == 1.0f)
        kind = ABF_KIND_OLD_EPISODIC;
    else
        return 0;
    float channels = value[OLDER_CHANNELS_FLOAT];
    float version = value[OLDER_VERSION_FLOAT];
    if (!(channels >= 1.0f && channels <= 8.0f) || !(value[OLDER_SAMPLES_FLOAT] >= 0.0f) ||
        !(version >= 0.0f && version <= 10.0f))
        return 0;
    what->fileKind = kind;
    what->mbfFloats = mbf;
    what->version = version;
    return 1;
}

// ---------------------------------------------------------------------------
// The mapping of the parameter block onto the header. No public description
// of the block exists; this table is the project's own reading of it, kept in
// one place so that a correction touches one row. Floats are numbered from 0;
// a float used as a count or block number is truncated toward zero.

constexpr int OLDER_POSITIONS = 8;   // positions of the sampling sequence in the block
constexpr int OLDER_EPOCHS = 4;      // epochs A..D

enum OlderKinds : unsigned {
    BOTH = (1u << ABF_KIND_OLD_CONTINUOUS) | (1u << ABF_KIND_OLD_EPISODIC),
    EPISODIC = 1u << ABF_KIND_OLD_EPISODIC,
};

enum OlderPlace : int {
    HEADER,     // item i at to + stride x i
    POSITION,   // the sampling sequence itself: position p at to + stride x p
    CHANNEL,    // position p's value at to + stride x (physical channel at p)
};

enum OlderStore : int { I16, I32, F32, TEXT };

enum OlderRule : int {
    AS_READ,
    COUNT,             // truncated toward zero
    IF_NOT_POSITIVE,   // a value <= 0 (after truncation for whole-number fields) becomes `fallback`
    IF_ZERO,           // 0 becomes `fallback`
    NOT_NEGATIVE,      // a value below 0 becomes 0
    CHOICE,            // a whole number in low..high, anything else becomes `fallback`
    CLAMP,             // truncated, then held inside low..high
    REQUIRED,          // a value <= 0 refuses the file (2003)
    SEQUENCE,          // physical channels 0..15, none repeated, else 0..n-1
};

struct OlderMapping {
    unsigned kinds;     // OlderKinds
    int from;           // float number; for texts the byte in the block
    int items;          // 1, OLDER_EPOCHS or OLDER_POSITIONS
    OlderPlace place;
    int to;             // header offset of item 0 (CHANNEL: of physical channel 0)
    int stride;
    OlderStore store;
    OlderRule rule;
    double low, high, fallback;
    int width;          // texts: characters per item
};

// clang-format off
static const OlderMapping OLDER_MAPPING[] = {
    // kinds     from items            place     to                               stride store rule             low     high    fallback width
    {BOTH,         1, 1,               HEADER,   ABF_OFF_CHANNEL_COUNT,           0,     I16,  COUNT,           0,      0,      0,      0},  // channels in the sequence
    {BOTH,         2, 1,               HEADER,   ABF_OFF_TOTAL_SAMPLE_COUNT,      0,     I32,  COUNT,           0,      0,      0,      0},  // samples in the file, all channels
    {BOTH,         4, 1,               HEADER,   ABF_OFF_SAMPLES_PER_SWEEP,       0,     I32,  COUNT,           0,      0,      0,      0},  // samples per sweep (episodic) or slot, all channels
    {BOTH,         5, 1,               HEADER,   ABF_OFF_SAMPLE_INTERVAL_US,      0,     F32,  REQUIRED,        0,      0,      0,      0},  // us between multiplexed samples
    {BOTH,         6, 1,               HEADER,   ABF_OFF_DATA_BLOCK,              0,     I32,  IF_NOT_POSITIVE, 0,      0,      2,      0},  // first block of the samples
    {BOTH,         8, 1,               HEADER,   ABF_OFF_FILE_VERSION,            0,     F32,  AS_READ,         0,      0,      0,      0},  // format version
    {BOTH,        10, 1,               HEADER,   ABF_OFF_ADC_RANGE_VOLTS,         0,     F32,  IF_NOT_POSITIVE, 0,      0,      10,     0},  // ADC input range, V
    {BOTH,        11, 1,               HEADER,   ABF_OFF_ADC_RESOLUTION,          0,     I32,  IF_NOT_POSITIVE, 0,      0,      2048,   0},  // ADC counts for that range
    {BOTH,        12, 1,               HEADER,   ABF_OFF_SYNCH_BLOCK,             0,     I32,  COUNT,           0,      0,      0,      0},  // synch array block
    {BOTH,        13, 1,               HEADER,   ABF_OFF_SYNCH_COUNT,             0,     I32,  COUNT,           0,      0,      0,      0},  // synch array entries
    {BOTH,        14, 1,               HEADER,   ABF_OFF_TAG_BLOCK,               0,     I32,  COUNT,           0,      0,      0,      0},  // tag block
    {BOTH,        15, 1,               HEADER,   ABF_OFF_TAG_COUNT,               0,     I32,  COUNT,           0,      0,      0,      0},  // tags
    {BOTH,        16, OLDER_POSITIONS, POSITION, ABF_OFF_SAMPLING_SEQUENCE,       2,     I16,  SEQUENCE,        0,      15,     0,      0},  // physical channel at each position
    {BOTH,        24, OLDER_POSITIONS, CHANNEL,  ABF_OFF_CHANNEL_SCALE,           4,     F32,  IF_ZERO,         0,      0,      1,      0},  // volts at the ADC per user unit
    {BOTH,        32, OLDER_POSITIONS, CHANNEL,  ABF_OFF_CHANNEL_OFFSET,          4,     F32,  AS_READ,         0,      0,      0,      0},  // offset, user units
    {BOTH,        40, OLDER_POSITIONS, CHANNEL,  ABF_OFF_ADC_GAIN,                4,     F32,  IF_ZERO,         0,      0,      1,      0},  // programmable gain
    {EPISODIC,    48, 1,               HEADER,   ABF_OFF_OLD_WAVEFORM_SOURCE,     0,     I16,  CHOICE,          0,      1,      0,      0},  // waveform source: 0 none, 1 epochs
    {EPISODIC,    49, 1,               HEADER,   ABF_OFF_ACTIVE_DAC,              0,     I16,  CHOICE,          0,      1,      0,      0},  // DAC of the waveform
    {EPISODIC,    50, 1,               HEADER,   ABF_OFF_SWEEP_START_TO_START_S,  0,     F32,  NOT_NEGATIVE,    0,      0,      0,      0},  // time between sweep starts, s
    {EPISODIC,    52, OLDER_EPOCHS,    HEADER,   ABF_OFF_OLD_EPOCH_TYPE,          2,     I16,  CHOICE,          0,      2,      0,      0},  // epoch type: 0 off, 1 step, 2 ramp
    {EPISODIC,    56, OLDER_EPOCHS,    HEADER,   ABF_OFF_OLD_EPOCH_INIT_LEVEL,    4,     F32,  AS_READ,         0,      0,      0,      0},  // epoch first level
    {EPISODIC,    60, OLDER_EPOCHS,    HEADER,   ABF_OFF_OLD_EPOCH_LEVEL_INC,     4,     F32,  AS_READ,         0,      0,      0,      0},  // epoch level increment per sweep
    {EPISODIC,    64, OLDER_EPOCHS,    HEADER,   ABF_OFF_OLD_EPOCH_INIT_DURATION, 2,     I16,  CLAMP,           0,      30000,  0,      0},  // epoch first duration, samples per channel
    {EPISODIC,    68, OLDER_EPOCHS,    HEADER,   ABF_OFF_OLD_EPOCH_DURATION_INC,  2,     I16,  CLAMP,           -30000, 30000,  0,      0},  // epoch duration increment
    {EPISODIC,    72, 1,               HEADER,   ABF_OFF_DAC_RANGE_VOLTS,         0,     F32,  IF_NOT_POSITIVE, 0,      0,      10,     0},  // DAC output range, V
    {EPISODIC,    73, 1,               HEADER,   ABF_OFF_DAC_RESOLUTION,          0,     I32,  IF_NOT_POSITIVE, 0,      0,      2048,   0},  // DAC counts for that range
    {BOTH,       320, 1,               HEADER,   ABF_OFF_COMMENT_OLD,             0,     TEXT, AS_READ,         0,      0,      0,      56}, // file comment (first 56 of 77 characters)
    {BOTH,       397, OLDER_POSITIONS, CHANNEL,  ABF_OFF_CHANNEL_NAME,            10,    TEXT, AS_READ,         0,      0,      0,      10}, // channel names in position order
};
// clang-format on

// Truncation toward zero into low..high; NaN gives 0 (or low when 0 is outside).
static int64_t Truncated(float value, double low, double high)
{
    double v = std::isnan(value) ? 0.0 : std::trunc((double)value);
    if (v < low)
        v = low;
    if (v > high)
        v = high;
    return (int64_t)v;
}

static void StoreNumber(AbfHeader *h, int offset, OlderStore store, double value)
{
    if (store == I16)
        AbfSetI16(h, offset, (int)value);
    else if (store == I32)
        AbfSetI32(h, offset, (int32_t)value);
    else
        AbfSetF32(h, offset, (float)value);
}

// The value of one number of the block under its row's rule. 0 when the rule
// refuses the file.
static int RuleValue(const OlderMapping &row, float raw, double *out)
{
    bool whole = row.store != F32;
    double limitLow = row.store == I16 ? -32768.0 : -2147483648.0;
    double limitHigh = row.store == I16 ? 32767.0 : 2147483647.0;
    double v = whole ? (double)Truncated(raw, limitLow, limitHigh) : (double)raw;
    switch (row.rule) {
    case AS_READ:
    case COUNT:
    case SEQUENCE:
        break;
    case IF_NOT_POSITIVE:
        if (!(v > 0.0))
            v = row.fallback;
        break;
    case IF_ZERO:
        if (v == 0.0)
            v = row.fallback;
        break;
    case NOT_NEGATIVE:
        if (!(v >= 0.0))
            v = 0.0;
        break;
    case CHOICE:
        v = (double)raw == std::trunc((double)raw) && raw >= row.low && raw <= row.high ? (double)raw : row.fallback;
        break;
    case CLAMP:
        v = (double)Truncated(raw, row.low, row.high);
        break;
    case REQUIRED:
        if (!(raw > 0.0f) || !std::isfinite(raw))
            return 0;
        break;
    }
    *out = v;
    return 1;
}

// A text of the block into a header field: up to the first zero byte, blank-padded.
static void StoreText(AbfHeader *h, int offset, int width, const unsigned char *text)
{
    int length = 0;
    while (length < width && text[length] != '\0')
        length++;
    memcpy(h->bytes + offset, text, (size_t)length);
    memset(h->bytes + offset + length, ' ', (size_t)(width - length));
}

struct OlderBlock {
    unsigned char bytes[OLDER_READ_SIZE];
    float floats[OLDER_FLOATS];
};

static int Destination(const AbfHeader *h, const OlderMapping &row, int item)
{
    if (row.place == CHANNEL)
        return row.to + row.stride * AbfSamplingSequence(h, item);
    return row.to + row.stride * item;
}

static int ItemCount(const AbfHeader *h, const OlderMapping &row)
{
    return row.place == HEADER ? row.items : AbfChannelCount(h);
}

// The sequence as read, unless an entry is not a channel or is repeated: then 0..n-1.
static void StoreSequence(AbfHeader *h, const OlderMapping &row, const OlderBlock &block)
{
    int n = AbfChannelCount(h);
    int channel[ABF_MAX_CHANNELS];
    bool valid = true;
    for (int p = 0; p < n; p++) {
        float raw = block.floats[row.from + p];
        channel[p] = (int)Truncated(raw, -1, ABF_MAX_CHANNELS);
        bool whole = (double)raw == std::trunc((double)raw);
        if (!whole || raw < row.low || raw > row.high)
            valid = false;
        for (int q = 0; q < p; q++)
            if (channel[q] == channel[p])
                valid = false;
    }
    for (int p = 0; p < ABF_MAX_CHANNELS; p++)
        AbfSetI16(h, row.to + row.stride * p, p >= n ? -1 : valid ? channel[p] : p);
}

// Applies the rows of one place for this kind. 0 when a row refuses the file.
static int ApplyRows(AbfHeader *h, const OlderBlock &block, int kind, OlderPlace place)
{
    for (const OlderMapping &row : OLDER_MAPPING) {
        if (row.place != place || (row.kinds & (1u << kind)) == 0)
            continue;
        if (row.rule == SEQUENCE) {
            StoreSequence(h, row, block);
            continue;
        }
        int items = ItemCount(h, row);
        for (int i = 0; i < items; i++) {
            int to = Destination(h, row, i);
            if (row.store == TEXT) {
                StoreText(h, to, row.width, block.bytes + row.from + row.width * i);
                continue;
            }
            double value = 0.0;
            if (!RuleValue(row, block.floats[row.from + i], &value))
                return 0;
            StoreNumber(h, to, row.store, value);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Conversion

static int ReadBlock(AbfRawFile *file, int mbf, OlderBlock *block)
{
    // The block, then the two texts, as three reads.
    if (!AbfRawSeek(file, 0) || !AbfRawRead(file, block->bytes, OLDER_BLOCK_SIZE) ||
        !AbfRawRead(file, block->bytes + OLDER_BLOCK_SIZE, OLDER_COMMENT_SIZE) ||
        !AbfRawRead(file, block->bytes + OLDER_BLOCK_SIZE + OLDER_COMMENT_SIZE, OLDER_NAMES_SIZE))
        return 0;
    for (int i = 0; i < OLDER_FLOATS; i++) {
        uint32_t bits = WordAt(block->bytes + 4 * i);
        block->floats[i] = mbf ? AbfMbfToIeee(bits) : IeeeFromBits(bits);
    }
    return 1;
}

static void ClearRange(AbfHeader *h, int from, int to)
{
    memset(h->bytes + from, 0, (size_t)(to - from));
}

// The old single-DAC stimulus fields: only what the episodic rows set survives.
static void ClearOldStimulus(AbfHeader *h)
{
    AbfSetI32(h, ABF_OFF_OLD_DAC_FILE_BLOCK, 0);
    AbfSetI32(h, ABF_OFF_OLD_DAC_FILE_SWEEPS, 0);
    ClearRange(h, ABF_OFF_OLD_STIMULUS_SWITCH, ABF_OFF_OLD_EPOCH_TYPE);  // switch, source, DAC, spare
    ClearRange(h, ABF_OFF_OLD_EPOCH_TYPE, ABF_OFF_OLD_EPOCHS_END);
    ClearRange(h, ABF_OFF_OLD_DAC_FILE_SCALE, ABF_OFF_OLD_DAC_FILE_PATH);  // scale, offset, sweep, channel
    AbfSetText(h, ABF_OFF_OLD_DAC_FILE_PATH, 84, "");
    ClearRange(h, ABF_OFF_OLD_TRAIN_ENABLE, ABF_OFF_OLD_TRAIN_END);
    AbfSetI16(h, ABF_OFF_OLD_USER_LIST_PARAM, 0);
    AbfSetText(h, ABF_OFF_OLD_USER_LIST, 80, "");
    ClearRange(h, ABF_OFF_OLD_LEAK_ENABLE, ABF_OFF_OLD_LEAK_END);
    AbfSetI16(h, ABF_OFF_OLD_USER_LIST_ENABLE, 0);
}

static void SetOlderConstants(AbfHeader *h)
{
    AbfSetI16(h, ABF_OFF_SAMPLE_FORMAT, 0);
    AbfSetI16(h, ABF_OFF_LEADING_SAMPLES_TO_SKIP, 0);
    AbfSetF32(h, ABF_OFF_SYNCH_TIME_UNIT_US, 0.0f);
    AbfSetF32(h, ABF_OFF_SECOND_SAMPLE_INTERVAL_US, 0.0f);
    AbfSetI32(h, ABF_OFF_SECOND_INTERVAL_START, 0);
    AbfSetI16(h, ABF_OFF_CONDITIONER_PRESENT, 0);
    AbfSetI16(h, ABF_OFF_OLD_TELEGRAPH_ENABLED, 0);
    for (int c = 0; c < ABF_MAX_CHANNELS; c++)
        AbfSetI16(h, AbfOffTelegraphEnabled(c), 0);
}

// A section needs both its block and its count.
static void ClearHalfSection(AbfHeader *h, int blockOffset, int countOffset)
{
    if (AbfGetI32(h, blockOffset) <= 0 || AbfGetI32(h, countOffset) <= 0) {
        AbfSetI32(h, blockOffset, 0);
        AbfSetI32(h, countOffset, 0);
    }
}

// Mode and sweep size of each kind. 0 when the sweep size is no whole
// number of sampling cycles.
static int SetKindLayout(AbfHeader *h, int kind)
{
    int32_t channels = AbfChannelCount(h);
    int32_t perSweep = AbfSamplesPerSweep(h);
    bool segments = kind == ABF_KIND_OLD_EPISODIC || AbfSynchCount(h) > 0;
    if (segments && (perSweep <= 0 || perSweep % channels != 0))
        return 0;
    if (kind == ABF_KIND_OLD_EPISODIC) {
        AbfSetI16(h, ABF_OFF_OPERATION_MODE, ABF_MODE_EPISODIC);
        AbfSetI32(h, ABF_OFF_SWEEP_COUNT, AbfTotalSampleCount(h) / perSweep);
    } else if (segments) {
        AbfSetI16(h, ABF_OFF_OPERATION_MODE, ABF_MODE_VARLEN_EVENTS);
        AbfSetI32(h, ABF_OFF_SWEEP_COUNT, 0);
    } else {
        // Gap-free: the frame builder sets the real size when the file is opened.
        AbfSetI16(h, ABF_OFF_OPERATION_MODE, ABF_MODE_GAPFREE);
        AbfSetI32(h, ABF_OFF_SAMPLES_PER_SWEEP, 512 * channels);
        AbfSetI32(h, ABF_OFF_SWEEP_COUNT, 0);
    }
    return 1;
}

// The samples the file really holds after the data start; a recording cut
// short keeps its whole sweeps.
static void CutToAvailableSamples(AbfHeader *h, int64_t fileSize)
{
    int64_t available = (fileSize - 8 * (int64_t)AbfSynchCount(h) - (int64_t)ABF_BLOCK_SIZE * AbfDataBlock(h)) / 2;
    if (available < 0)
        available = 0;
    if (available >= AbfTotalSampleCount(h))
        return;
    int mode = AbfOperationMode(h);
    if (mode != ABF_MODE_VARLEN_EVENTS && mode != ABF_MODE_GAPFREE) {
        int64_t sweeps = available / AbfSamplesPerSweep(h);
        AbfSetI32(h, ABF_OFF_SWEEP_COUNT, (int32_t)sweeps);
        if (AbfSynchCount(h) != 0)
            AbfSetI32(h, ABF_OFF_SYNCH_COUNT, (int32_t)sweeps);
        available = sweeps * AbfSamplesPerSweep(h);
    }
    AbfSetI32(h, ABF_OFF_TOTAL_SAMPLE_COUNT, (int32_t)available);
}

int AbfConvertOlderKind(AbfRawFile *file, const AbfRecognition *what, int64_t fileSize, AbfHeader *h,
                        int *error)
{
    OlderBlock block;
    if (!ReadBlock(file, what->mbfFloats, &block))
        return Fail(error, ABF_ERROR_HEADER_READ);
    int kind = what->fileKind;
    ClearOldStimulus(h);
    if (!ApplyRows(h, block, kind, HEADER))
        return Fail(error, ABF_ERROR_HEADER_VERSION);
    // Recognition saw the same count; a file changed since then is refused.
    if (AbfChannelCount(h) < 1 || AbfChannelCount(h) > OLDER_POSITIONS)
        return Fail(error, ABF_ERROR_HEADER_VERSION);
    if (!ApplyRows(h, block, kind, POSITION) || !ApplyRows(h, block, kind, CHANNEL))
        return Fail(error, ABF_ERROR_HEADER_VERSION);
    ClearHalfSection(h, ABF_OFF_SYNCH_BLOCK, ABF_OFF_SYNCH_COUNT);
    ClearHalfSection(h, ABF_OFF_TAG_BLOCK, ABF_OFF_TAG_COUNT);
    SetOlderConstants(h);
    if (!SetKindLayout(h, kind))
        return Fail(error, ABF_ERROR_HEADER_VERSION);
    AbfSetI16(h, ABF_OFF_FILE_KIND, kind);
    AbfSetI16(h, ABF_OFF_MBF_FLOATS, what->mbfFloats);
    CutToAvailableSamples(h, fileSize);
    AbfOlderVersionFixes(h);
    AbfUpgradeHeader(h);
    AbfSetF32(h, ABF_OFF_HEADER_VERSION, 1.65f);
    AbfSetI32(h, ABF_OFF_HEADER_LENGTH, ABF_EXTENDED_HEADER_SIZE);
    return 1;
}

// ---------------------------------------------------------------------------
// Fixes of headers written by versions below 1.4 and 1.5

// The text fields a header below 1.4 holds in the OEM character set.
static const struct {
    int offset;
    int width;
} OEM_TEXTS[] = {
    {ABF_OFF_COMMENT_OLD, 56},
    {ABF_OFF_CHANNEL_NAME, ABF_MAX_CHANNELS * ABF_CHANNEL_NAME_LEN},
    {ABF_OFF_CHANNEL_UNIT, ABF_MAX_CHANNELS * ABF_CHANNEL_UNIT_LEN},
    {AbfOffDacChannelName(0), ABF_DAC_NAME_COUNT * ABF_CHANNEL_NAME_LEN},
    {AbfOffDacChannelUnit(0), ABF_DAC_NAME_COUNT * ABF_CHANNEL_UNIT_LEN},
    {ABF_OFF_OLD_DAC_FILE_PATH, 84},
    {ABF_OFF_OLD_USER_LIST, 80},
    {ABF_OFF_MATH_TEXT, 8},
};

// A header whose 6-character creator text is this one already holds its
// texts in the ANSI set.
static const char OLDER_ANSI_CREATOR[] = "AXENGN";
constexpr int OLDER_CREATOR_OFFSET = ABF_OFF_CREATOR;

static bool TextsAreOem(const AbfHeader *h)
{
    for (int i = 0; i < 6; i++) {
        int c = h->bytes[OLDER_CREATOR_OFFSET + i];
        if (std::toupper(c) != OLDER_ANSI_CREATOR[i])
            return true;
    }
    return false;
}

// Appends the blank-trimmed field at offset (width bytes) to path.
static void AppendTrimmed(char *path, size_t cap, const AbfHeader *h, int offset, int width)
{
    char part[64];
    AbfGetText(h, offset, width, part, sizeof part);
    TextAppend(path, cap, part);
}

// The old reference to a DAC file, a 12-character name followed by a
// 60-character folder, rebuilt into one path of at most 84 characters.
static void RebuildDacFilePath(AbfHeader *h)
{
    constexpr int NAME = ABF_OFF_OLD_DAC_FILE_PATH, NAME_WIDTH = 12, FOLDER = NAME + NAME_WIDTH, FOLDER_WIDTH = 60, PATH_WIDTH = 84;
    char name[NAME_WIDTH + 1];
    char path[PATH_WIDTH + 8] = "";
    AbfGetText(h, NAME, NAME_WIDTH, name, sizeof name);
    AppendTrimmed(path, sizeof path, h, FOLDER, FOLDER_WIDTH);
    size_t length = strlen(path);
    if (length > 0 && path[length - 1] != '\\' && path[length - 1] != ':')
        TextAppend(path, sizeof path, "\\");
    TextAppend(path, sizeof path, name);
    if (strchr(name, '.') == nullptr)
        TextAppend(path, sizeof path, ".DAT");
    path[PATH_WIDTH] = '\0';
    AbfSetText(h, NAME, PATH_WIDTH, path);
}

static void FixBelow14(AbfHeader *h)
{
    int mode = AbfOperationMode(h);
    if (TextsAreOem(h))
        for (const auto &text : OEM_TEXTS)
            TextOemToAnsi(reinterpret_cast<char *>(h->bytes + text.offset), (size_t)text.width);
    if (mode == ABF_MODE_GAPFREE && AbfGetI16(h, ABF_OFF_BELOW_14_I16_A) > 0)
        AbfSetI16(h, ABF_OFF_BELOW_14_I16_A, 0);
    AbfSetF32(h, ABF_OFF_BELOW_14_SECONDS,
              (float)((double)AbfGetI32(h, ABF_OFF_BELOW_14_SAMPLES) * AbfSampleIntervalUs(h) * 1e-6));
    for (int i = 0; i < ABF_MAX_CHANNELS; i++) {
        if (AbfGetF32(h, ABF_OFF_BELOW_14_F32_A + 4 * i) != 100000.0f)
            h->bytes[ABF_OFF_BELOW_14_MARKS_A + i] = 1;
        if (AbfGetF32(h, ABF_OFF_BELOW_14_F32_B + 4 * i) != 0.0f)
            h->bytes[ABF_OFF_BELOW_14_MARKS_B + i] = 1;
    }
    if (mode == ABF_MODE_EPISODIC && AbfGetI16(h, ABF_OFF_BELOW_14_I16_B) == 2) {
        int v = AbfGetI16(h, ABF_OFF_BELOW_14_I16_A);
        AbfSetI16(h, ABF_OFF_NORMALISED_I16_D, v == -2 ? -2 : v == -1 ? -3 : -1);
        AbfSetI16(h, ABF_OFF_BELOW_14_I16_A, 0);
        AbfSetI16(h, ABF_OFF_BELOW_14_I16_B, 0);
    }
    if (mode == ABF_MODE_EPISODIC && AbfGetI16(h, ABF_OFF_OLD_WAVEFORM_SOURCE) == 2)
        RebuildDacFilePath(h);
    AbfSetI32(h, ABF_OFF_BELOW_14_I32, 5);
    AbfSetI32(h, ABF_OFF_BELOW_14_I32_B, 3);
}

void AbfOlderVersionFixes(AbfHeader *h)
{
    for (int d = 0; d < ABF_DAC_COUNT; d++) {
        AbfSetI16(h, ABF_OFF_OLDER_I16_A + 2 * d, 0);
        AbfSetI16(h, ABF_OFF_OLDER_I16_B + 2 * d, 1);
        AbfSetI16(h, ABF_OFF_OLDER_I16_C + 2 * d, 1);
    }
    float version = AbfFileVersion(h);
    if (version < 1.4f)
        FixBelow14(h);
    if (version < 1.5f)
        AbfSetI16(h, ABF_OFF_BELOW_15_I16, 2);
}

// ---------------------------------------------------------------------------
// Sweep table

constexpr int OLDER_SYNCH_ENTRY_SIZE = 4;   // {int16 count, int16 length in bytes}

static int16_t I16At(const unsigned char *p)
{
    return (int16_t)(uint16_t)(p[0] | (p[1] << 8));
}

// Appends the sweeps of the on-disk entries. A sweep must lie inside the
// data and fit a sweep buffer.
static int AppendOlderEntries(AbfFile *slot, const AbfHeader *h, const unsigned char *entries, uint32_t count,
                              int64_t dataBytes, uint32_t *dropped, int *error)
{
    int64_t perSweep = AbfSamplesPerSweep(h);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; i++) {
        int64_t c = I16At(entries + OLDER_SYNCH_ENTRY_SIZE * i);
        int64_t l = I16At(entries + OLDER_SYNCH_ENTRY_SIZE * i + 2);
        if (l < 0) {
            (*dropped)++;
            continue;
        }
        int64_t m = 2 * perSweep * (int64_t)i;
        int64_t k = l >> 1;
        int64_t t = 0;
        if (c != 0) {
            t = k + perSweep * (c - 1);
            if (t < 0)
                t = 0;
            k = perSweep;
        } else {
            m += 2 * perSweep - l;
        }
        if (k > perSweep || m < 0 || m + 2 * k > dataBytes || m > (int64_t)0xFFFFFFFFu)
            return Fail(error, ABF_ERROR_BAD_SYNCH);
        if (!AbfSynchAppend(&slot->synch, AbfClampToU32((double)(sum + (uint64_t)t)), (uint32_t)k, (uint32_t)m))
            return Fail(error, ABF_ERROR_TEMP_FILE);
        sum += (uint64_t)(k + t);
    }
    return 1;
}

int AbfBuildOlderSweeps(AbfFile *slot, AbfHeader *h, int *error)
{
    if (AbfSynchCount(h) <= 0 || AbfSynchBlock(h) <= 0) {
        if (AbfOperationMode(h) != ABF_MODE_EPISODIC)
            return Fail(error, ABF_ERROR_NO_SYNCH);
        slot->sweepCount = (uint32_t)(AbfTotalSampleCount(h) / AbfSamplesPerSweep(h));
        slot->hasTable = 0;
        return 1;
    }
    int64_t fileSize = 0;
    uint32_t count = (uint32_t)AbfSynchCount(h);
    int64_t position = (int64_t)AbfSynchBlock(h) * ABF_BLOCK_SIZE;
    // A file cut short inside its synch array keeps the entries that lie
    // wholly in it; an array with none in the file fails as a read before it
    // sizes a buffer.
    if (!AbfRawSize(&slot->file, &fileSize) || position + OLDER_SYNCH_ENTRY_SIZE > fileSize)
        return Fail(error, ABF_ERROR_READ_SYNCH);
    int64_t inFile = (fileSize - position) / OLDER_SYNCH_ENTRY_SIZE;
    if (inFile < (int64_t)count) {
        count = (uint32_t)inFile;
        slot->synchInFile = count;
    }
    size_t bytes = (size_t)count * OLDER_SYNCH_ENTRY_SIZE;
    unsigned char *entries = static_cast<unsigned char *>(malloc(bytes));
    if (entries == nullptr)
        return Fail(error, ABF_ERROR_OUT_OF_MEMORY);
    if (!AbfRawSeek(&slot->file, position) || !AbfRawRead(&slot->file, entries, bytes)) {
        free(entries);
        return Fail(error, ABF_ERROR_READ_SYNCH);
    }
    // Every sweep lies between the data start and the end of the file.
    int64_t dataBytes = fileSize - AbfDataOffset(h);
    uint32_t dropped = 0;
    int ok = AppendOlderEntries(slot, h, entries, count, dataBytes, &dropped, error);
    free(entries);
    if (ok && !AbfSynchSetMode(&slot->synch, 1))
        ok = Fail(error, ABF_ERROR_TEMP_FILE);
    if (!ok)
        return 0;
    AbfSetI32(h, ABF_OFF_SYNCH_COUNT, (int32_t)(count - dropped));
    slot->sweepCount = count - dropped;
    slot->hasTable = 1;
    return 1;
}
