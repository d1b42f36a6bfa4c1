// The header record: defaults, the extended-form test, copy-in and copy-out
// between a caller's buffer and the layer's private 6144-byte form, the
// upgrade of headers written before version 1.65, and derived values.
#include "abf/abf_internal.h"
#include "platform/text.h"

#include <cmath>

// Treats a header as one flat byte array and reads and writes its fields at fixed offsets. The
// same array holds an old set of stimulus fields for a single DAC and a newer set with a place for
// each DAC. MapOldToExtended carries the first into the second for both AbfHeaderCopyIn and
// AbfUpgradeHeader, and AbfHeaderCopyOut makes the way back. AbfIsExtendedHeader chooses between a
// whole copy and this translation, so a buffer has to hold a meaningful header before it is passed
// in. Text fields are padded with blanks and carry no terminator when full.
void AbfSetText(AbfHeader *h, int off, int width, const char *text)
{
    int i = 0;
    // A null text skips this loop, so the whole field becomes blanks. A text longer than width is
    // cut.
    if (text != nullptr)
        for (; i < width && text[i] != '\0'; i++)
            h->bytes[off + i] = (unsigned char)text[i];
    for (; i < width; i++)
        h->bytes[off + i] = ' ';
}

// Returns the number of characters put in dst, without the terminator. A field holding "AI #0" and
// five blanks gives "AI #0" and 5. With a cap of 4 it gives "AI " and 3, because blanks are
// trimmed before the cut to cap - 1 and not after it.
size_t AbfGetText(const AbfHeader *h, int off, int width, char *dst, size_t cap)
{
    // Must come before cap - 1 is formed below, which would wrap to a huge size for a cap of 0.
    if (cap == 0)
        return 0;
    int end = width;
    for (int i = 0; i < width; i++)
        if (h->bytes[off + i] == '\0') {
            end = i;
            break;
        }
    // Starts from the first zero byte if there was one, so blanks standing before that byte are
    // dropped too.
    while (end > 0 && h->bytes[off + end - 1] == ' ')
        end--;
    size_t n = (size_t)end < cap - 1 ? (size_t)end : cap - 1;
    memcpy(dst, h->bytes + off, n);
    dst[n] = '\0';
    return n;
}

// The name is built in a local buffer because TextFormat needs room for a terminator, which must
// not spill into the next header field. AbfSetText then cuts or pads the name to the field width.
static void SetNumberedName(AbfHeader *h, int off, int width, const char *format, int number)
{
    char name[32];
    TextFormat(name, sizeof name, format, number);
    AbfSetText(h, off, width, name);
}

// Clears everything first, so a field not set below is zero. The result passes
// AbfIsExtendedHeader: data block 12 lies in the range where signature, version and length are all
// tested, and the three are set to match.
void AbfInitializeHeader(AbfHeader *h)
{
    memset(h->bytes, 0, sizeof h->bytes);
    memcpy(h->bytes + ABF_OFF_SIGNATURE, "ABF ", 4);
    AbfSetF32(h, ABF_OFF_FILE_VERSION, 1.65f);
    AbfSetF32(h, ABF_OFF_HEADER_VERSION, 1.65f);
    AbfSetI32(h, ABF_OFF_HEADER_LENGTH, ABF_EXTENDED_HEADER_SIZE);
    AbfSetI16(h, ABF_OFF_FILE_KIND, ABF_KIND_ABF);
    AbfSetI16(h, ABF_OFF_OPERATION_MODE, ABF_MODE_GAPFREE);
    AbfSetI16(h, ABF_OFF_CHANNEL_COUNT, 1);
    AbfSetF32(h, ABF_OFF_SAMPLE_INTERVAL_US, 100.0f);
    AbfSetI32(h, ABF_OFF_SAMPLES_PER_SWEEP, 512);
    AbfSetI32(h, ABF_OFF_DATA_BLOCK, 12);
    AbfSetF32(h, ABF_OFF_ADC_RANGE_VOLTS, 10.24f);
    AbfSetF32(h, ABF_OFF_DAC_RANGE_VOLTS, 10.24f);
    AbfSetI32(h, ABF_OFF_ADC_RESOLUTION, 32768);
    AbfSetI32(h, ABF_OFF_DAC_RESOLUTION, 32768);
    for (int c = 0; c < ABF_MAX_CHANNELS; c++) {
        // Position 0 samples channel 0, in step with the channel count of 1. The value -1 marks an
        // unused position.
        AbfSetI16(h, AbfOffSamplingSequence(c), c == 0 ? 0 : -1);
        SetNumberedName(h, AbfOffChannelName(c), ABF_CHANNEL_NAME_LEN, "AI #%-8d", c);
        AbfSetText(h, AbfOffChannelUnit(c), ABF_CHANNEL_UNIT_LEN, "pA");
        AbfSetF32(h, AbfOffAdcGain(c), 1.0f);
        AbfSetF32(h, AbfOffChannelScale(c), 0.1f);
        AbfSetF32(h, AbfOffConditionerGain(c), 1.0f);
        AbfSetF32(h, AbfOffTelegraphGain(c), 1.0f);
    }
    for (int d = 0; d < ABF_DAC_NAME_COUNT; d++) {
        SetNumberedName(h, AbfOffDacChannelName(d), ABF_CHANNEL_NAME_LEN, "AO #%-8d", d);
        AbfSetText(h, AbfOffDacChannelUnit(d), ABF_CHANNEL_UNIT_LEN, "mV");
    }
    // The remaining text fields: creator, comments, DAC-file paths, user lists.
    AbfSetText(h, ABF_OFF_CREATOR, 6, "");
    AbfSetText(h, ABF_OFF_COMMENT_OLD, 56, "");
    AbfSetText(h, ABF_OFF_MATH_OPERATOR, 2, "");
    AbfSetText(h, ABF_OFF_OLD_DAC_FILE_PATH, 84, "");
    AbfSetText(h, ABF_OFF_OLD_USER_LIST, 80, "");
    AbfSetText(h, ABF_OFF_COMMENT, 56, "");
    for (int d = 0; d < ABF_DAC_COUNT; d++) {
        AbfSetF32(h, AbfOffDacFileScale(d), 1.0f);
        AbfSetText(h, AbfOffDacFilePath(d), 256, "");
        AbfSetText(h, AbfOffUserList(d), ABF_USER_LIST_LEN, "");
    }
}

// A data block outside 10 to 12 settles the answer alone, so a header with block 4 counts as
// extended whatever its signature. Within 10 to 12 the block proves nothing, and signature,
// version and length must all agree. The answer decides whether the copy functions touch the full
// extended size of the caller's buffer or just the old size.
int AbfIsExtendedHeader(const AbfHeader *h)
{
    int32_t dataBlock = AbfDataBlock(h);
    if (dataBlock < 10 || dataBlock > 12)
        return 1;
    return memcmp(h->bytes, "ABF ", 4) == 0 && AbfHeaderVersion(h) >= 1.65f &&
           AbfHeaderLength(h) == ABF_EXTENDED_HEADER_SIZE;
}

// ---------------------------------------------------------------------------
// The old single-DAC fields and their per-DAC places.

static int OldActiveDac(const AbfHeader *h)
{
    // The result is used as an index into the per-DAC places, and AbfUpgradeHeader forms the other
    // DAC as 1 - d, so any number but 0 or 1 falls back to 0.
    int d = AbfActiveDac(h);
    return d == 0 || d == 1 ? d : 0;
}

static void CopyBytes(AbfHeader *to, int toOff, const AbfHeader *from, int fromOff, int n)
{
    // Both headers may be the same one, as in AbfUpgradeHeader, and memmove permits source and
    // target to overlap. The bytes are moved unread, so integers, floats and text all pass
    // unchanged.
    memmove(to->bytes + toOff, from->bytes + fromOff, (size_t)n);
}

static void Widen16(AbfHeader *to, int toOff, const AbfHeader *from, int fromOff)
{
    AbfSetI32(to, toOff, AbfGetI16(from, fromOff));
}

// Holds the value in -32768..30000 so that it fits 16 bits: 45000 becomes 30000 and -40000 becomes
// -32768. The upper bound lies below the 16-bit limit, so an old value of 32000 widened on the way
// in comes back as 30000.
static void Narrow32(AbfHeader *to, int toOff, const AbfHeader *from, int fromOff)
{
    int32_t v = AbfGetI32(from, fromOff);
    if (v > 29999)
        v = 30000;
    if (v < -32768)
        v = -32768;
    AbfSetI16(to, toOff, v);
}

// Moves the old fields of `from` into the per-DAC places of DAC d in `to`
// (both may be the same header). The DAC-file block and waveform source are
// left to the caller, whose rules differ.
static void MapOldToExtended(AbfHeader *to, const AbfHeader *from, int d)
{
    CopyBytes(to, AbfOffDacFileSweeps(d), from, ABF_OFF_OLD_DAC_FILE_SWEEPS, 4);
    AbfSetI16(to, AbfOffDacSpare(d), AbfGetI16(from, ABF_OFF_OLD_DAC_SPARE));
    for (int e = 0; e < ABF_EPOCH_COUNT; e++) {
        // The old form packs each epoch field as an array of its own, so epoch 3 has its type 6
        // bytes and its level 12 bytes past the start.
        CopyBytes(to, AbfOffEpochType(d, e), from, ABF_OFF_OLD_EPOCH_TYPE + 2 * e, 2);
        CopyBytes(to, AbfOffEpochInitLevel(d, e), from, ABF_OFF_OLD_EPOCH_INIT_LEVEL + 4 * e, 4);
        CopyBytes(to, AbfOffEpochLevelInc(d, e), from, ABF_OFF_OLD_EPOCH_LEVEL_INC + 4 * e, 4);
        // Durations are 2 bytes in the old form and 4 in the new one, so a plain byte copy would
        // leave half of the target unset.
        Widen16(to, AbfOffEpochInitDuration(d, e), from, ABF_OFF_OLD_EPOCH_INIT_DURATION + 2 * e);
        Widen16(to, AbfOffEpochDurationInc(d, e), from, ABF_OFF_OLD_EPOCH_DURATION_INC + 2 * e);
    }
    CopyBytes(to, AbfOffDacFileScale(d), from, ABF_OFF_OLD_DAC_FILE_SCALE, 4);
    CopyBytes(to, AbfOffDacFileOffset(d), from, ABF_OFF_OLD_DAC_FILE_OFFSET, 4);
    Widen16(to, AbfOffDacFileSweepNumber(d), from, ABF_OFF_OLD_DAC_FILE_SWEEP_NUMBER);
    CopyBytes(to, AbfOffDacFileChannel(d), from, ABF_OFF_OLD_DAC_FILE_CHANNEL, 2);
    // The old path fills just 84 of the 256 bytes, so the field is blanked first to keep earlier
    // text from trailing behind it. The user list below is handled the same way.
    AbfSetText(to, AbfOffDacFilePath(d), 256, "");
    CopyBytes(to, AbfOffDacFilePath(d), from, ABF_OFF_OLD_DAC_FILE_PATH, 84);
    int c = AbfGetI16(from, ABF_OFF_OLD_TRAIN_DAC);
    // The old form has one train block and names its DAC in a field. It is moved only if that is
    // DAC d, which also keeps an out-of-range number from being used as an index.
    if (c == d) {
        CopyBytes(to, AbfOffTrainEnable(c), from, ABF_OFF_OLD_TRAIN_ENABLE, 2);
        for (int k = 0; k < 5; k++)
            CopyBytes(to, AbfOffTrainValue(c, k), from, ABF_OFF_OLD_TRAIN_VALUES + 4 * k, 4);
        // The old last value goes to slot 6. Slot 5 has no old counterpart and is not written
        // here.
        CopyBytes(to, AbfOffTrainValue(c, 6), from, ABF_OFF_OLD_TRAIN_LAST, 4);
    }
    CopyBytes(to, AbfOffUserListEnable(d), from, ABF_OFF_OLD_USER_LIST_ENABLE, 2);
    CopyBytes(to, AbfOffUserListParam(d), from, ABF_OFF_OLD_USER_LIST_PARAM, 2);
    AbfSetText(to, AbfOffUserList(d), ABF_USER_LIST_LEN, "");
    CopyBytes(to, AbfOffUserList(d), from, ABF_OFF_OLD_USER_LIST, 80);
    CopyBytes(to, AbfOffLeakEnable(d), from, ABF_OFF_OLD_LEAK_ENABLE, 2);
    CopyBytes(to, AbfOffLeakI16A(d), from, ABF_OFF_OLD_LEAK_I16_A, 2);
    CopyBytes(to, AbfOffLeakI16B(d), from, ABF_OFF_OLD_LEAK_I16_B, 2);
    CopyBytes(to, AbfOffLeakF32(d), from, ABF_OFF_OLD_LEAK_F32, 4);
    int t = AbfGetI16(from, ABF_OFF_OLD_TELEGRAPH_CHANNEL);
    // This number selects an input channel and is independent of d. Outside the channel range
    // there is no place to write to, so the telegraph fields are left alone.
    if (t >= 0 && t < ABF_MAX_CHANNELS) {
        CopyBytes(to, AbfOffTelegraphEnabled(t), from, ABF_OFF_OLD_TELEGRAPH_ENABLED, 2);
        CopyBytes(to, AbfOffTelegraphI16(t), from, ABF_OFF_OLD_TELEGRAPH_I16, 2);
        CopyBytes(to, AbfOffTelegraphGain(t), from, ABF_OFF_OLD_TELEGRAPH_GAIN, 4);
        CopyBytes(to, AbfOffTelegraphF1(t), from, ABF_OFF_OLD_TELEGRAPH_F1, 4);
        CopyBytes(to, AbfOffTelegraphF2(t), from, ABF_OFF_OLD_TELEGRAPH_F2, 4);
    }
}

// Reads the old filter switch from h itself, so the old part of the header must already be in
// place. Any nonzero switch is stored as 1.
static void SetFilterDefaults(AbfHeader *h)
{
    for (int k = 0; k < 4; k++) {
        AbfSetF32(h, AbfOffFilterFactor(k), 1.0f);
        AbfSetF32(h, AbfOffFilterOffset(k), 0.0f);
    }
    AbfSetI16(h, ABF_OFF_FILTER_SWITCH, AbfGetI16(h, ABF_OFF_OLD_FILTER_SWITCH) != 0);
}

void AbfHeaderCopyIn(const AbfHeader *caller, AbfHeader *work)
{
    if (AbfIsExtendedHeader(caller)) {
        memcpy(work->bytes, caller->bytes, sizeof work->bytes);
        return;
    }
    // The old form supplies just the first ABF_OLD_HEADER_SIZE bytes. Without the clearing, the
    // places of the other DAC would keep whatever work held before.
    memset(work->bytes, 0, sizeof work->bytes);
    memcpy(work->bytes, caller->bytes, ABF_OLD_HEADER_SIZE);
    int d = OldActiveDac(caller);
    MapOldToExtended(work, caller, d);
    // The DAC-file block is carried over here, whereas AbfUpgradeHeader sets it to 0.
    CopyBytes(work, AbfOffDacFileBlock(d), caller, 60, 4);
    int source = AbfGetI16(caller, ABF_OFF_OLD_WAVEFORM_SOURCE);
    AbfSetI16(work, AbfOffWaveformEnable(d), source != 0);
    // The old source splits into a switch and a source: 0 gives off and 1, 1 gives on and 1, 2
    // gives on and 2. Any other value, such as 5, gives on and 1.
    AbfSetI16(work, AbfOffWaveformSource(d), source == 2 ? 2 : 1);
    SetFilterDefaults(work);
    // With a data block of 10 to 12, AbfIsExtendedHeader accepts work only if these two fields are
    // set and the signature is "ABF ".
    AbfSetF32(work, ABF_OFF_HEADER_VERSION, 1.65f);
    AbfSetI32(work, ABF_OFF_HEADER_LENGTH, ABF_EXTENDED_HEADER_SIZE);
}

void AbfHeaderCopyOut(const AbfHeader *work, AbfHeader *caller)
{
    // The present contents of the caller's buffer choose the form, so it must not be cleared
    // before the call. If either header is in the old form, the caller gets just the old size.
    if (AbfIsExtendedHeader(caller) && AbfIsExtendedHeader(work)) {
        memcpy(caller->bytes, work->bytes, sizeof caller->bytes);
        return;
    }
    // This also brings along the old fields of work, which may lag behind its per-DAC places. The
    // copies below therefore have to follow and overwrite them.
    memcpy(caller->bytes, work->bytes, ABF_OLD_HEADER_SIZE);
    AbfSetF32(caller, ABF_OFF_FILE_VERSION, 1.5f);
    AbfSetF32(caller, ABF_OFF_HEADER_VERSION, 1.5f);
    AbfSetI32(caller, ABF_OFF_HEADER_LENGTH, ABF_OLD_HEADER_SIZE);
    int d = OldActiveDac(work);
    CopyBytes(caller, 60, work, AbfOffDacFileBlock(d), 4);
    CopyBytes(caller, 64, work, AbfOffDacFileSweeps(d), 4);
    // Joins switch and source into the one old number again: a disabled waveform gives 0 whatever
    // its source says.
    int source = AbfWaveformEnable(work, d) ? AbfWaveformSource(work, d) : 0;
    AbfSetI16(caller, ABF_OFF_OLD_WAVEFORM_SOURCE, source);
    AbfSetI16(caller, ABF_OFF_OLD_DAC_SPARE, AbfGetI16(work, AbfOffDacSpare(d)));
    for (int e = 0; e < ABF_EPOCH_COUNT; e++) {
        CopyBytes(caller, ABF_OFF_OLD_EPOCH_TYPE + 2 * e, work, AbfOffEpochType(d, e), 2);
        CopyBytes(caller, ABF_OFF_OLD_EPOCH_INIT_LEVEL + 4 * e, work, AbfOffEpochInitLevel(d, e), 4);
        CopyBytes(caller, ABF_OFF_OLD_EPOCH_LEVEL_INC + 4 * e, work, AbfOffEpochLevelInc(d, e), 4);
        Narrow32(caller, ABF_OFF_OLD_EPOCH_INIT_DURATION + 2 * e, work, AbfOffEpochInitDuration(d, e));
        Narrow32(caller, ABF_OFF_OLD_EPOCH_DURATION_INC + 2 * e, work, AbfOffEpochDurationInc(d, e));
    }
    CopyBytes(caller, ABF_OFF_OLD_DAC_FILE_SCALE, work, AbfOffDacFileScale(d), 4);
    CopyBytes(caller, ABF_OFF_OLD_DAC_FILE_OFFSET, work, AbfOffDacFileOffset(d), 4);
    Narrow32(caller, ABF_OFF_OLD_DAC_FILE_SWEEP_NUMBER, work, AbfOffDacFileSweepNumber(d));
    CopyBytes(caller, ABF_OFF_OLD_DAC_FILE_CHANNEL, work, AbfOffDacFileChannel(d), 2);
    // A path longer than 84 characters loses its end here, as does a user list longer than 80
    // below.
    CopyBytes(caller, ABF_OFF_OLD_DAC_FILE_PATH, work, AbfOffDacFilePath(d), 84);
    int c = AbfGetI16(work, ABF_OFF_OLD_TRAIN_DAC);
    // If the train belongs to another DAC, the caller keeps the old train fields that came with
    // the block copy above.
    if (c == d) {
        CopyBytes(caller, ABF_OFF_OLD_TRAIN_ENABLE, work, AbfOffTrainEnable(c), 2);
        for (int k = 0; k < 5; k++)
            CopyBytes(caller, ABF_OFF_OLD_TRAIN_VALUES + 4 * k, work, AbfOffTrainValue(c, k), 4);
        CopyBytes(caller, ABF_OFF_OLD_TRAIN_LAST, work, AbfOffTrainValue(c, 6), 4);
    }
    CopyBytes(caller, ABF_OFF_OLD_USER_LIST_ENABLE, work, AbfOffUserListEnable(d), 2);
    CopyBytes(caller, ABF_OFF_OLD_USER_LIST_PARAM, work, AbfOffUserListParam(d), 2);
    CopyBytes(caller, ABF_OFF_OLD_USER_LIST, work, AbfOffUserList(d), 80);
    CopyBytes(caller, ABF_OFF_OLD_LEAK_ENABLE, work, AbfOffLeakEnable(d), 2);
    CopyBytes(caller, ABF_OFF_OLD_LEAK_I16_A, work, AbfOffLeakI16A(d), 2);
    CopyBytes(caller, ABF_OFF_OLD_LEAK_I16_B, work, AbfOffLeakI16B(d), 2);
    CopyBytes(caller, ABF_OFF_OLD_LEAK_F32, work, AbfOffLeakF32(d), 4);
    int t = AbfGetI16(work, ABF_OFF_OLD_TELEGRAPH_CHANNEL);
    if (t >= 0 && t < ABF_MAX_CHANNELS) {
        CopyBytes(caller, ABF_OFF_OLD_TELEGRAPH_ENABLED, work, AbfOffTelegraphEnabled(t), 2);
        CopyBytes(caller, ABF_OFF_OLD_TELEGRAPH_I16, work, AbfOffTelegraphI16(t), 2);
        CopyBytes(caller, ABF_OFF_OLD_TELEGRAPH_GAIN, work, AbfOffTelegraphGain(t), 4);
        CopyBytes(caller, ABF_OFF_OLD_TELEGRAPH_F1, work, AbfOffTelegraphF1(t), 4);
        CopyBytes(caller, ABF_OFF_OLD_TELEGRAPH_F2, work, AbfOffTelegraphF2(t), 4);
    }
    // Changes just the DAC number the caller sees. The fields above have already been taken from
    // DAC d.
    if (AbfWaveformEnable(work, 1) == 0 && AbfGetI16(work, ABF_OFF_OLD_STIMULUS_SWITCH) == 0)
        AbfSetI16(caller, ABF_OFF_ACTIVE_DAC, 0);
}

// Turns YYMMDD into YYYYMMDD: 980315 becomes 19980315, and 50412, with year 5, becomes 20050412. A
// year of four digits is left as it is, so a second call changes nothing.
int32_t AbfWidenDate(int32_t date)
{
    // A negative date is a recording without a date; widening it would only
    // make up a nonsense date.
    if (date < 0)
        return date;
    int32_t y = date / 10000;
    // Years 80 to 999 get 1900 and smaller ones 2000. A year counted from 1900 thus works as well:
    // 101 becomes 2001.
    if (y < 1000)
        y += y >= 80 ? 1900 : 2000;
    return y * 10000 + (date % 10000) / 100 * 100 + date % 100;
}

// Works in place and leaves the old fields standing. AbfConvertOlderKind calls
// AbfOlderVersionFixes first, because those fixes edit old fields such as the comment and the
// DAC-file path, which are copied from here on.
void AbfUpgradeHeader(AbfHeader *h)
{
    // Both conditions are needed: a header of another file kind is upgraded whatever its version
    // number, since its numbering is not that of ABF files.
    if (AbfFileVersion(h) >= 1.65f && AbfFileKind(h) == ABF_KIND_ABF)
        return;
    int d = OldActiveDac(h);
    int other = 1 - d;
    MapOldToExtended(h, h, d);
    AbfSetI32(h, AbfOffDacFileBlock(d), 0);
    int source = AbfGetI16(h, ABF_OFF_OLD_WAVEFORM_SOURCE);
    AbfSetI16(h, AbfOffWaveformEnable(d), source != 0);
    // The source is stored as read, so 0 stays 0 here, while AbfHeaderCopyIn turns it into 1.
    AbfSetI16(h, AbfOffWaveformSource(d), source);
    // The other DAC had no stimulus in the old form.
    AbfSetI32(h, AbfOffDacFileBlock(other), 0);
    AbfSetI32(h, AbfOffDacFileSweeps(other), 0);
    AbfSetI16(h, AbfOffWaveformEnable(other), 0);
    AbfSetI16(h, AbfOffWaveformSource(other), 1);
    AbfSetI16(h, AbfOffDacSpare(other), 0);
    for (int e = 0; e < ABF_EPOCH_COUNT; e++) {
        AbfSetI16(h, AbfOffEpochType(other, e), 0);
        AbfSetF32(h, AbfOffEpochInitLevel(other, e), 0.0f);
        AbfSetF32(h, AbfOffEpochLevelInc(other, e), 0.0f);
        AbfSetI32(h, AbfOffEpochInitDuration(other, e), 0);
        AbfSetI32(h, AbfOffEpochDurationInc(other, e), 0);
    }
    AbfSetF32(h, AbfOffDacFileScale(other), 0.0f);
    AbfSetF32(h, AbfOffDacFileOffset(other), 0.0f);
    AbfSetI32(h, AbfOffDacFileSweepNumber(other), 0);
    AbfSetI16(h, AbfOffDacFileChannel(other), 0);
    memset(h->bytes + AbfOffDacFilePath(other), 0, 256);
    AbfSetI16(h, AbfOffTrainEnable(other), 0);
    // Clears all seven slots, including slot 5, which the mapping never fills.
    for (int k = 0; k <= 6; k++)
        AbfSetI32(h, AbfOffTrainValue(other, k), 0);
    AbfSetI16(h, AbfOffUserListEnable(other), 0);
    AbfSetI16(h, AbfOffUserListParam(other), 0);
    memset(h->bytes + AbfOffUserList(other), 0, ABF_USER_LIST_LEN);
    AbfSetI16(h, AbfOffLeakEnable(other), 0);
    AbfSetI16(h, AbfOffLeakI16A(other), 0);
    AbfSetI16(h, AbfOffLeakI16B(other), 0);
    AbfSetF32(h, AbfOffLeakF32(other), 0.0f);
    SetFilterDefaults(h);
    // AbfHeaderCopyIn has no such step; the comment moves to its new place only in an upgrade.
    CopyBytes(h, ABF_OFF_COMMENT, h, ABF_OFF_COMMENT_OLD, 56);
    AbfSetI32(h, ABF_OFF_START_DATE, AbfWidenDate(AbfStartDate(h)));
    AbfSetI16(h, ABF_OFF_UPGRADED, 1);
}

// ---------------------------------------------------------------------------
// Derived values

int AbfSampleSize(const AbfHeader *h)
{
    return AbfSampleFormat(h) != 0 ? 4 : 2;
}

// The result is in bytes. The casts to 64 bits come before the multiplications, so a large block
// number does not overflow.
int64_t AbfDataOffset(const AbfHeader *h)
{
    int64_t offset = (int64_t)AbfDataBlock(h) * ABF_BLOCK_SIZE;
    // Leading samples count only in gap-free mode: 100 of them at 2 bytes each move the start by
    // 200 bytes.
    if (AbfOperationMode(h) == ABF_MODE_GAPFREE)
        offset += (int64_t)AbfLeadingSamplesToSkip(h) * AbfSampleSize(h);
    return offset;
}

// Rounds the time of one pass over all channels to 0.1 us and divides it again by the channel
// count. With 3 channels at 33.33 us, a pass of 99.99 us becomes 100.0 us and the result is
// 33.333... us. A which of 2 takes the second interval, and any other value takes the first.
double AbfRoundedSampleIntervalUs(const AbfHeader *h, int which)
{
    // A count below 1 is taken as 1, which keeps the division below from having a zero divisor.
    double channels = AbfChannelCount(h) < 1 ? 1.0 : (double)AbfChannelCount(h);
    double interval = which == 2 ? AbfSecondSampleIntervalUs(h) : AbfSampleIntervalUs(h);
    return std::floor(channels * interval * 10.0 + 0.5) / (channels * 10.0);
}

uint32_t AbfClampToU32(double value)
{
    // Written as a negated comparison so that NaN, which fails every comparison, gives 0 along
    // with zero and negative values.
    if (!(value > 0.0))
        return 0;
    // Converting a double beyond the range of the target type is undefined in C++, so the limit is
    // tested before the cast. Inside the range the fraction is dropped: 7.9 gives 7.
    if (value >= 4294967295.0)
        return 0xFFFFFFFFu;
    return (uint32_t)value;
}
