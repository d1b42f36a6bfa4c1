// Opening a data file: identification, reading and normalising the header,
// checking that its counts fit the file, and building the table of sweeps.
#include "abf/abf_internal.h"

#include <cmath>

// Gives back 0 in each case, so `return Fail(...)` and `ok = Fail(...)` both record the number and
// signal failure in one step. A null error pointer just drops the number.
static int Fail(int *error, int number)
{
    if (error != nullptr)
        *error = number;
    return 0;
}

// ---------------------------------------------------------------------------
// Header

// The kinds of data file read besides ABF 1.x, tried in this order on a file
// without the ABF signature.
static const struct {
    AbfRecogniseFunction recognise;
    AbfConvertFunction convert;
} OTHER_KINDS[] = {
    {AbfRecogniseOlderKind, AbfConvertOlderKind},
};

// Repairs fields that later steps rely on. For ABF 1.x files it runs before AbfUpgradeHeader,
// while NormaliseSecondGroup runs after it.
static void NormaliseFirstGroup(AbfHeader *h)
{
    // Count and block only make sense as a pair, so if either is not positive both become 0.
    // HasSynchArray then sees a plain "no array".
    if (AbfSynchCount(h) <= 0 || AbfSynchBlock(h) <= 0) {
        AbfSetI32(h, ABF_OFF_SYNCH_COUNT, 0);
        AbfSetI32(h, ABF_OFF_SYNCH_BLOCK, 0);
    }
    // Written as a negated comparison so that a NaN, which fails every comparison, also gets the
    // default along with zero and negative ranges.
    if (!(AbfAdcRangeVolts(h) > 1e-10f))
        AbfSetF32(h, ABF_OFF_ADC_RANGE_VOLTS, 10.0f);
    if (!(AbfDacRangeVolts(h) > 1e-10f))
        AbfSetF32(h, ABF_OFF_DAC_RANGE_VOLTS, 10.0f);
}

static void NormaliseSecondGroup(AbfHeader *h)
{
    int v = AbfGetI16(h, ABF_OFF_NORMALISED_I16_D);
    if (v != -2 && v != -3)
        AbfSetI16(h, ABF_OFF_NORMALISED_I16_D, -1);
    if (AbfGetF32(h, ABF_OFF_NORMALISED_F32) < 0.001f)
        AbfSetF32(h, ABF_OFF_NORMALISED_F32, 0.1f);
    for (int d = 0; d < ABF_DAC_COUNT; d++) {
        if (AbfGetI16(h, AbfOffLeakI16A(d)) == 0)
            AbfSetI16(h, AbfOffLeakI16A(d), 1);
        if (AbfGetI32(h, AbfOffDacFileSweepNumber(d)) == -1)
            AbfSetI32(h, AbfOffDacFileSweepNumber(d), 0);
        // Only a DAC with both fields at 0 is changed. A disabled waveform with some other source
        // keeps that source.
        if (AbfWaveformEnable(h, d) == 0 && AbfWaveformSource(h, d) == 0)
            AbfSetI16(h, AbfOffWaveformSource(d), 1);
    }
    if (AbfGetI16(h, ABF_OFF_NORMALISED_I16_A) < 1)
        AbfSetI16(h, ABF_OFF_NORMALISED_I16_A, 1);
    // The two defaults go in together, and only when both fields are 0. One nonzero value leaves
    // the pair as the file had it.
    if (AbfGetI16(h, ABF_OFF_NORMALISED_I16_C) == 0 && AbfGetI32(h, ABF_OFF_NORMALISED_I32) == 0) {
        AbfSetI16(h, ABF_OFF_NORMALISED_I16_C, 64);
        AbfSetI32(h, ABF_OFF_NORMALISED_I32, 1);
    }
    char op = (char)h->bytes[ABF_OFF_MATH_OPERATOR];
    // The operator takes two bytes, so the default writes the character and a following space.
    if (op != '+' && op != '-' && op != '*' && op != '/') {
        h->bytes[ABF_OFF_MATH_OPERATOR] = '+';
        h->bytes[ABF_OFF_MATH_OPERATOR + 1] = ' ';
    }
    v = AbfGetI16(h, ABF_OFF_NORMALISED_I16_B);
    if (v != 0 && v != 1)
        AbfSetI16(h, ABF_OFF_NORMALISED_I16_B, 0);
    AbfSetI32(h, ABF_OFF_START_DATE, AbfWidenDate(AbfStartDate(h)));
}

// A file of one of OTHER_KINDS into work, then out to the caller's header.
static int ReadOtherKind(AbfRawFile *file, const unsigned char *first, AbfHeader *work, AbfHeader *header,
                         int *error)
{
    // Tested ahead of the table so that no recogniser is offered such a file.
    if (memcmp(first, "ATF", 3) == 0)
        return Fail(error, ABF_ERROR_HEADER_UNKNOWN);
    // The first recogniser that accepts the file settles its kind. If its converter then fails,
    // the later entries are not tried.
    for (const auto &kind : OTHER_KINDS) {
        AbfRecognition what;
        if (!kind.recognise(first, &what))
            continue;
        int64_t size = 0;
        // The converter is handed the file positioned at its start, together with its full size.
        if (!AbfRawSize(file, &size) || !AbfRawSeek(file, 0))
            return Fail(error, ABF_ERROR_HEADER_READ);
        if (!kind.convert(file, &what, size, work, error))
            return 0;
        AbfHeaderCopyOut(work, header);
        return 1;
    }
    return Fail(error, ABF_ERROR_HEADER_UNKNOWN);
}

int AbfLooksLikeDataFile(const unsigned char *first, size_t size)
{
    static_assert(ABF_LOOK_SIZE == ABF_IDENTIFY_SIZE);
    if (size < ABF_IDENTIFY_SIZE)
        return 0;
    if (memcmp(first, "ABF ", 4) == 0 || memcmp(first, "ABF2", 4) == 0)
        return 1;
    if (memcmp(first, "ATF", 3) == 0)
        return 0;
    for (const auto &kind : OTHER_KINDS) {
        AbfRecognition what;
        if (kind.recognise(first, &what))
            return 1;
    }
    return 0;
}

// Picks the reader from the first four bytes and does all its work on a local copy. The caller's
// header is written only by the copy-out on the success paths, so a failure leaves it as it was.
int AbfReadHeader(AbfRawFile *file, AbfHeader *header, int *error)
{
    AbfHeader work;
    AbfHeaderCopyIn(header, &work);
    unsigned char first[ABF_IDENTIFY_SIZE];
    // A file too short to give these bytes is reported as an unknown kind, not as a read error.
    if (!AbfRawSeek(file, 0) || !AbfRawRead(file, first, sizeof first))
        return Fail(error, ABF_ERROR_HEADER_UNKNOWN);
    // This is the "ABF " signature with its bytes in reverse order. It is refused here, before the
    // older kinds get a chance to recognise it.
    if (memcmp(first, " FBA", 4) == 0)
        return Fail(error, ABF_ERROR_HEADER_UNKNOWN);
    if (memcmp(first, "ABF2", 4) == 0) {
        if (!AbfConvertAbf2Header(file, &work, error))
            return 0;
        NormaliseFirstGroup(&work);
        NormaliseSecondGroup(&work);
        AbfHeaderCopyOut(&work, header);
        return 1;
    }
    if (memcmp(first, "ABF ", 4) != 0)
        return ReadOtherKind(file, first, &work, header, error);
    // The version is put together byte by byte as little-endian, so the host's byte order does not
    // matter, and memcpy avoids a misaligned or aliased float access. Bytes 00 00 C0 3F give
    // 0x3FC00000, which is 1.5.
    float version;
    uint32_t bits = (uint32_t)first[4] | ((uint32_t)first[5] << 8) | ((uint32_t)first[6] << 16) |
                    ((uint32_t)first[7] << 24);
    memcpy(&version, &bits, 4);
    int64_t size = 0;
    if (!AbfRawSize(file, &size) || !AbfRawSeek(file, 0))
        return Fail(error, ABF_ERROR_HEADER_READ);
    // Stated as the accepted range and negated, so a NaN version is refused too.
    if (!(version >= 1.0f && version < 2.0f))
        return Fail(error, ABF_ERROR_HEADER_VERSION);
    // At this point work still holds what the caller passed in, not the file's header. The
    // caller's header therefore decides whether the extended size is read, except that versions
    // below 1.6 use the old size regardless.
    size_t bytes = AbfIsExtendedHeader(&work) ? ABF_EXTENDED_HEADER_SIZE : ABF_OLD_HEADER_SIZE;
    if (version < 1.6f)
        bytes = ABF_OLD_HEADER_SIZE;
    // Reading into a separate buffer keeps a partial read out of work. When only the old size is
    // read, the bytes of work beyond it keep the values copied in from the caller.
    AbfHeader read;
    int ok = AbfRawSeek(file, 0) && AbfRawRead(file, read.bytes, bytes);
    if (ok)
        memcpy(work.bytes, read.bytes, bytes);
    NormaliseFirstGroup(&work);
    if (!ok)
        return Fail(error, ABF_ERROR_HEADER_READ);
    if (AbfFileVersion(&work) < 1.65f)
        AbfUpgradeHeader(&work);
    // From here on the header describes itself as an extended 1.65 ABF header, whatever was on
    // disk, so later code has one layout to deal with. The file version field is a different one
    // and is not set here.
    AbfSetF32(&work, ABF_OFF_HEADER_VERSION, 1.65f);
    AbfSetI32(&work, ABF_OFF_HEADER_LENGTH, ABF_EXTENDED_HEADER_SIZE);
    AbfSetI16(&work, ABF_OFF_FILE_KIND, ABF_KIND_ABF);
    AbfSetI16(&work, ABF_OFF_MBF_FLOATS, 0);
    NormaliseSecondGroup(&work);
    AbfHeaderCopyOut(&work, header);
    return 1;
}

// ---------------------------------------------------------------------------
// Checks that the counts, blocks and sizes of a header fit its file, before
// any of them sizes a buffer, drives a loop or positions a read.

static int CheckChannels(const AbfHeader *h, int *error)
{
    // A count of at least 1 is also what allows the later divisions by the channel count.
    int channels = AbfChannelCount(h);
    if (channels < 1 || channels > ABF_MAX_CHANNELS)
        return Fail(error, ABF_ERROR_INVALID_PARAMETERS);
    // Only the entries in use are checked. Each must be a valid channel index, from 0 to
    // ABF_MAX_CHANNELS - 1.
    for (int i = 0; i < channels; i++) {
        int c = AbfSamplingSequence(h, i);
        if (c < 0 || c >= ABF_MAX_CHANNELS)
            return Fail(error, ABF_ERROR_INVALID_PARAMETERS);
    }
    return 1;
}

// Every size and offset below depends on the sample size, so a format other
// than the two known ones must not reach them.
static int CheckSampleFormat(const AbfHeader *h, int *error)
{
    int format = AbfSampleFormat(h);
    if (format != 0 && format != 1)
        return Fail(error, ABF_ERROR_SAMPLE_FORMAT);
    return 1;
}

// Must pass before PresentSamples is called, which relies on the data offset lying inside the
// file.
static int CheckDataSection(const AbfHeader *h, int64_t fileSize, int *error)
{
    // The negated test refuses zero, negative and NaN intervals, and isfinite refuses infinity.
    float interval = AbfSampleIntervalUs(h);
    if (!(interval > 0.0f) || !std::isfinite(interval))
        return Fail(error, ABF_ERROR_INVALID_PARAMETERS);
    if (AbfDataBlock(h) < 0 ||
        (AbfOperationMode(h) == ABF_MODE_GAPFREE && AbfLeadingSamplesToSkip(h) < 0))
        return Fail(error, ABF_ERROR_INVALID_PARAMETERS);
    // Sweep offsets are kept in 32 bits, and the data must start inside the
    // file. A recording cut short is opened all the same: its sweeps that lie
    // wholly in the file are read, the others fail to read.
    int64_t dataBytes = (int64_t)AbfTotalSampleCount(h) * AbfSampleSize(h);
    // With 4-byte samples, 1073741823 samples make 4294967292 bytes and pass, while one more makes
    // 4294967296 and is refused. The running byte offsets in the table builders depend on this
    // limit.
    if (dataBytes > (int64_t)0xFFFFFFFFu || AbfDataOffset(h) >= fileSize)
        return Fail(error, ABF_ERROR_INVALID_PARAMETERS);
    return 1;
}

// Scales and times that are no numbers (or a scale of zero, or one that takes
// the largest sample beyond the float range) would turn the values taken from
// the file into "inf" or "nan": the header is damaged.
static int CheckScalesAndTimes(const AbfHeader *h, int *error)
{
    for (int i = 0; i < AbfChannelCount(h); i++) {
        float scale = 0.0f, shift = 0.0f;
        AbfGetChannelScaling(h, AbfSamplingSequence(h, i), &scale, &shift);
        float largest = 32768.0f * std::fabs(scale) + std::fabs(shift);
        if (!std::isfinite(largest) || scale == 0.0f)
            return Fail(error, ABF_ERROR_DAMAGED_SCALING);
    }
    if (!(AbfRoundedSampleIntervalUs(h, 1) > 0.0) || !std::isfinite(AbfSynchTimeUnitUs(h)) ||
        !std::isfinite(AbfSecondSampleIntervalUs(h)))
        return Fail(error, ABF_ERROR_DAMAGED_SCALING);
    if (AbfOperationMode(h) == ABF_MODE_EPISODIC && !std::isfinite(AbfGetInterSweepTimeUs(h)))
        return Fail(error, ABF_ERROR_DAMAGED_SCALING);
    return 1;
}

// The samples (all channels) that the file really holds, at most as many as
// the header says: what sizes buffers from here on, since a cut-short file's
// header promises more than there is.
static uint32_t PresentSamples(const AbfHeader *h, int64_t fileSize)
{
    // Whole samples only: a file of 10001 bytes with data at 2048 and 2-byte samples holds 3976,
    // and the odd byte is dropped. If the header promises 5000 the result is 3976, if it promises
    // 3000 the result is 3000.
    int64_t present = (fileSize - AbfDataOffset(h)) / AbfSampleSize(h);
    int64_t total = AbfTotalSampleCount(h);
    return (uint32_t)(present < total ? present : total);
}

static int HasSynchArray(const AbfHeader *h)
{
    return AbfSynchCount(h) > 0 && AbfSynchBlock(h) > 0;
}

// A recording cut short inside its synch array has as its synch array the
// entries that lie wholly in the file; one cut short before it has none. The
// slot keeps the count the header declares.
static void KeepSynchInFile(AbfFile *slot, AbfHeader *h, int64_t fileSize)
{
    slot->declaredSynch = HasSynchArray(h) ? (uint32_t)AbfSynchCount(h) : 0;
    slot->synchInFile = slot->declaredSynch;
    if (slot->declaredSynch == 0 || !AbfHasAbfSections(h))
        return;
    int64_t at = (int64_t)AbfSynchBlock(h) * ABF_BLOCK_SIZE;
    int64_t inFile = at < fileSize ? (fileSize - at) / ABF_SYNCH_DISK_ENTRY_SIZE : 0;
    if (inFile >= (int64_t)slot->declaredSynch)
        return;
    slot->synchInFile = (uint32_t)inFile;
    AbfSetI32(h, ABF_OFF_SYNCH_COUNT, (int32_t)inFile);
    if (inFile == 0)
        AbfSetI32(h, ABF_OFF_SYNCH_BLOCK, 0);
}

// Fixed-length sweeps (modes 2, 4, 5): the sweep buffer is sized from
// samplesPerSweep, so it must be a real sweep of this recording.
static int CheckSweepSize(const AbfHeader *h, uint32_t present, int *error)
{
    // BuildGapFree, which serves these two modes, works out a sweep length of its own and
    // overwrites the header's.
    int mode = AbfOperationMode(h);
    if (mode == ABF_MODE_GAPFREE || mode == ABF_MODE_VARLEN_EVENTS)
        return 1;
    int32_t perSweep = AbfSamplesPerSweep(h);
    // A sweep needs at least one sample for each channel, so the samples per channel that OpenBody
    // reports cannot come out as 0.
    if (perSweep < AbfChannelCount(h) || perSweep > AbfTotalSampleCount(h))
        return Fail(error, ABF_ERROR_EPISODE_SIZE);
    // Not even one whole sweep in the file: nothing could be read.
    if ((uint32_t)perSweep > present)
        return Fail(error, ABF_ERROR_INVALID_PARAMETERS);
    // Without a synch array nothing else limits the sweep count, so all sweeps together must fit
    // the recording. Ten sweeps of 2000 need a total of at least 20000. The product is taken in 64
    // bits so it cannot wrap.
    if (AbfSynchCount(h) == 0 && mode == ABF_MODE_EPISODIC) {
        int64_t sweeps = AbfSweepCount(h);
        if (sweeps < 0 || sweeps * perSweep > AbfTotalSampleCount(h))
            return Fail(error, ABF_ERROR_EPISODE_SIZE);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Sweep table builders

static uint32_t ReadU32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// A length of k samples (all channels) in synch time units.
static uint32_t ToSynchUnits(const AbfHeader *h, uint32_t k)
{
    // A unit of 0 means that start times are counted in samples, so the length is returned as it
    // is.
    float unit = AbfSynchTimeUnitUs(h);
    if (unit == 0.0f)
        return k;
    // Rounds to the nearest unit: r = 50 with 2 channels and k = 1000 gives 50 * 2 * 1000 * 0.001
    // = 100. The clamp matters because converting an out-of-range double to an integer is
    // undefined.
    double r = AbfRoundedSampleIntervalUs(h, 1);
    return AbfClampToU32(std::floor(r * AbfChannelCount(h) * (double)k * 0.001 + 0.5));
}

// The array's position is its block number times the block size, computed in 64 bits. After
// success the caller has to release the reader with AbfBlockReaderFree.
static int SetupSynchReader(AbfFile *slot, const AbfHeader *h, AbfBlockReader *reader, int *error)
{
    if (!AbfBlockReaderSetup(reader, ABF_SYNCH_DISK_ENTRY_SIZE, ABF_SYNCH_WINDOW, &slot->file,
                             (int64_t)AbfSynchBlock(h) * ABF_BLOCK_SIZE, (uint32_t)AbfSynchCount(h)))
        return Fail(error, ABF_ERROR_OUT_OF_MEMORY);
    return 1;
}

// Gap-free step 1: the on-disk synch array into the slot's table.
static int ReadGapFreeSynch(AbfFile *slot, const AbfHeader *h, int *error)
{
    AbfBlockReader reader;
    if (!SetupSynchReader(slot, h, &reader, error))
        return 0;
    // Samples not yet claimed by an entry. It keeps the sum of all lengths within the header's
    // total, and so keeps offset within 32 bits.
    uint32_t remaining = (uint32_t)AbfTotalSampleCount(h);
    uint32_t maxStart = 0;
    uint32_t offset = 0;
    uint32_t size = (uint32_t)AbfSampleSize(h);
    int ok = 1;
    for (uint32_t i = 0; ok && i < (uint32_t)AbfSynchCount(h); i++) {
        const unsigned char *record = AbfBlockReaderGet(&reader, i);
        if (record == nullptr) {
            ok = Fail(error, ABF_ERROR_BAD_SYNCH);
            break;
        }
        uint32_t start = ReadU32(record);
        uint32_t length = ReadU32(record + 4);
        // Starts may repeat but not go backwards.
        if (length > remaining || start < maxStart) {
            ok = Fail(error, ABF_ERROR_BAD_SYNCH);
            break;
        }
        maxStart = start;
        // The disk entries hold only start and length. The byte offset is derived on the
        // assumption that the data lie back to back: lengths 1000 and 500 with 2-byte samples get
        // offsets 0 and 2000.
        if (!AbfSynchAppend(&slot->synch, start, length, offset))
            ok = Fail(error, ABF_ERROR_TEMP_FILE);
        remaining -= length;
        offset += length * size;
    }
    // The loop breaks rather than returns on an error, so that the reader is freed on every path.
    AbfBlockReaderFree(&reader);
    // Follows the last append and comes before any entry is read back. The other tables built in
    // this file keep the same order.
    if (ok && !AbfSynchSetMode(&slot->synch, 1))
        ok = Fail(error, ABF_ERROR_TEMP_FILE);
    return ok;
}

struct Stretch {
    uint32_t start;
    uint64_t length;
    uint32_t offset;
};

// Cuts the stretch into frames of chunk samples. No frame is made after the
// first one that reaches past the data the file holds (*pastData is set
// then): a damaged synch entry may claim billions of samples, and each frame
// would cost an entry of the table and a sweep of the analysis.
static int EmitStretch(AbfSynchTable *table, const AbfFile *slot, const AbfHeader *h, Stretch stretch,
                       uint32_t chunk, int *pastData)
{
    uint32_t size = (uint32_t)AbfSampleSize(h);
    for (;;) {
        uint32_t length = stretch.length > chunk ? chunk : (uint32_t)stretch.length;
        if (!AbfSynchAppend(table, stretch.start, length, stretch.offset))
            return 0;
        *pastData = (int64_t)stretch.offset + (int64_t)length * size > slot->presentBytes;
        if (*pastData || stretch.length <= chunk)
            return 1;
        stretch.start += ToSynchUnits(h, chunk);
        stretch.offset += chunk * size;
        stretch.length -= chunk;
    }
}

// Gap-free step 3: neighbouring entries merged into stretches, stretches cut into frames.
static int MergeAndCut(AbfFile *slot, const AbfHeader *h, uint32_t chunk, int *error)
{
    AbfSynchTable cut;
    if (!AbfSynchCreate(&cut))
        return Fail(error, ABF_ERROR_TEMP_FILE);
    AbfSynchEntry entry;
    int ok = AbfSynchGetEntry(&slot->synch, 0, &entry);
    Stretch stretch{entry.start, entry.length, entry.offset};
    int pastData = 0;
    for (uint32_t i = 1; ok && !pastData && i < slot->synch.count; i++) {
        ok = AbfSynchGetEntry(&slot->synch, i, &entry);
        if (!ok)
            break;
        uint32_t stretchUnits =
            ToSynchUnits(h, (uint32_t)(stretch.length > 0xFFFFFFFFu ? 0xFFFFFFFFu : stretch.length));
        if ((uint32_t)(stretch.start + stretchUnits) == entry.start) {
            stretch.length += entry.length;
        } else {
            ok = EmitStretch(&cut, slot, h, stretch, chunk, &pastData);
            stretch = Stretch{entry.start, entry.length, entry.offset};
        }
    }
    if (ok && !pastData)
        ok = EmitStretch(&cut, slot, h, stretch, chunk, &pastData);
    if (ok)
        ok = AbfSynchSetMode(&cut, 1);
    if (!ok) {
        AbfSynchClose(&cut);
        return Fail(error, ABF_ERROR_TEMP_FILE);
    }
    AbfSynchMove(&slot->synch, &cut);
    return 1;
}

static int BuildGapFree(AbfFile *slot, AbfHeader *h, unsigned *maxSamples, int *error)
{
    uint32_t channels = (uint32_t)AbfChannelCount(h);
    // Events of variable length cannot be told apart without their synch array.
    if (AbfOperationMode(h) == ABF_MODE_VARLEN_EVENTS && slot->declaredSynch > 0 && !HasSynchArray(h))
        return Fail(error, ABF_ERROR_BAD_SYNCH);
    if (HasSynchArray(h) && !ReadGapFreeSynch(slot, h, error))
        return 0;
    slot->hasTable = slot->synch.count > 0;
    uint32_t frame = *maxSamples;
    if (frame == 0)
        frame = ABF_DEFAULT_FRAME_TOTAL / channels;
    else if (frame != ABF_FRAME_WHOLE && frame > ABF_MAX_FRAME_SAMPLES)
        frame = ABF_MAX_FRAME_SAMPLES;
    // A cut-short recording's last frame ends where its data end, and no
    // frame is longer than the data the file holds.
    int64_t present = slot->presentBytes / AbfSampleSize(h);
    uint32_t perChannel = (uint32_t)(present < slot->totalSamples ? present : slot->totalSamples) / channels;
    if (frame > perChannel)
        frame = perChannel;
    // Fewer samples than channels: there is not one whole sampling cycle.
    if (frame == 0)
        return Fail(error, ABF_ERROR_EPISODE_SIZE);
    AbfSetI32(h, ABF_OFF_SAMPLES_PER_SWEEP, (int32_t)(frame * channels));
    *maxSamples = frame;
    uint32_t sweeps;
    if (slot->hasTable) {
        if (!MergeAndCut(slot, h, frame * channels, error))
            return 0;
        sweeps = slot->synch.count;
    } else {
        sweeps = perChannel / frame;
        uint32_t rest = perChannel % frame;
        if (rest > 0)
            sweeps++;
        slot->lastSweepSamples = (rest > 0 ? rest : frame) * channels;
    }
    AbfSetI32(h, ABF_OFF_SWEEP_COUNT, (int32_t)sweeps);
    slot->sweepCount = sweeps;
    free(slot->readBuffer);
    free(slot->planeBuffer);
    slot->readBuffer = nullptr;
    slot->planeBuffer = nullptr;
    slot->cachedSweep = -1;
    return 1;
}

// Event and episodic step 2: walks the on-disk array with its order checks.
static int ReadEventSynch(AbfFile *slot, const AbfHeader *h, int *error)
{
    AbfBlockReader reader;
    if (!SetupSynchReader(slot, h, &reader, error))
        return 0;
    uint32_t count = (uint32_t)AbfSynchCount(h);
    uint32_t remaining = (uint32_t)AbfTotalSampleCount(h);
    uint32_t perSweep = (uint32_t)AbfSamplesPerSweep(h);
    uint32_t size = (uint32_t)AbfSampleSize(h);
    uint32_t offset = 0;
    int mode = AbfOperationMode(h);
    int overlap = 0;
    int ok = 1;
    // The loop runs one record ahead, because the order and overlap checks compare each entry with
    // its successor. Start and length are copied out of the record before the next one is fetched.
    const unsigned char *record = AbfBlockReaderGet(&reader, 0);
    if (record == nullptr)
        ok = Fail(error, ABF_ERROR_BAD_SYNCH);
    uint32_t start = ok ? ReadU32(record) : 0;
    uint32_t length = ok ? ReadU32(record + 4) : 0;
    for (uint32_t i = 0; ok && i < count; i++) {
        // A sweep longer than a sweep buffer would overrun every reader's buffer.
        if (length > perSweep) {
            ok = Fail(error, ABF_ERROR_BAD_SYNCH);
            break;
        }
        uint32_t nextStart = 0, nextLength = 0;
        // The last entry skips these checks, so its length may exceed the samples remaining. It is
        // still held to the sweep length above.
        if (i + 1 < count) {
            if (length > remaining) {
                ok = Fail(error, ABF_ERROR_BAD_SYNCH);
                break;
            }
            record = AbfBlockReaderGet(&reader, i + 1);
            if (record == nullptr) {
                ok = Fail(error, ABF_ERROR_BAD_SYNCH);
                break;
            }
            nextStart = ReadU32(record);
            nextLength = ReadU32(record + 4);
            // Episodic files are exempt from the order checks, and so is an entry whose start is
            // unavailable.
            if (mode != ABF_MODE_EPISODIC && start != ABF_START_UNAVAILABLE) {
                if ((int32_t)start < 0) {
                    ok = Fail(error, ABF_ERROR_BAD_SYNCH);
                    break;
                }
                // A next start with its top bit set is not compared here. It meets the test above
                // when its own turn comes, unless it is the last entry or marked unavailable.
                if ((int32_t)nextStart >= 0) {
                    if (nextStart <= start) {
                        ok = Fail(error, ABF_ERROR_BAD_SYNCH);
                        break;
                    }
                    // A start of 1000 with length 500 overlaps a next start of 1400 but not one of
                    // 1500. The sum is taken in 64 bits so that it cannot wrap. An overlap is only
                    // noted here; BuildEventEpisodic decides what to do about it.
                    if ((uint64_t)start + length > nextStart)
                        overlap = 1;
                }
            }
        }
        if (!AbfSynchAppend(&slot->synch, start, length, offset)) {
            ok = Fail(error, ABF_ERROR_TEMP_FILE);
            break;
        }
        // Stops at 0 instead of wrapping when the last entry is longer than what remains.
        remaining -= length < remaining ? length : remaining;
        offset += length * size;
        start = nextStart;
        length = nextLength;
    }
    AbfBlockReaderFree(&reader);
    if (ok && !AbfSynchSetMode(&slot->synch, 1))
        ok = Fail(error, ABF_ERROR_TEMP_FILE);
    slot->overlapFound = overlap;
    return ok;
}

// Event step 4: overlapping fixed-length sweeps shortened, or kept whole.
static int RebuildOverlaps(AbfFile *slot, const AbfHeader *h, int keepOverlaps, int *error)
{
    AbfSynchTable rebuilt;
    if (!AbfSynchCreate(&rebuilt))
        return Fail(error, ABF_ERROR_TEMP_FILE);
    uint32_t count = slot->synch.count;
    int ok = 1;
    for (uint32_t i = 0; ok && i < count; i++) {
        AbfSynchEntry entry, next;
        ok = AbfSynchGetEntry(&slot->synch, i, &entry);
        if (!ok)
            break;
        uint32_t length = entry.length;
        // Keeping overlaps gives every entry the full sweep length, whatever length it had. Either
        // way the entry's data offset stays the same.
        if (keepOverlaps) {
            length = (uint32_t)AbfSamplesPerSweep(h);
        } else if (i + 1 < count) {
            ok = AbfSynchGetEntry(&slot->synch, i + 1, &next);
            // Shortens the entry to end where the next begins: start 1000, length 500 and next
            // start 1400 give 400. ReadEventSynch has already made sure that known starts
            // increase, so the difference is at least 1. The last entry has no successor and keeps
            // its length.
            if (ok && entry.start != ABF_START_UNAVAILABLE && next.start != ABF_START_UNAVAILABLE &&
                (uint64_t)next.start < (uint64_t)entry.start + entry.length)
                length = next.start - entry.start;
        }
        ok = ok && AbfSynchAppend(&rebuilt, entry.start, length, entry.offset);
    }
    if (ok)
        ok = AbfSynchSetMode(&rebuilt, 1);
    if (!ok) {
        AbfSynchClose(&rebuilt);
        return Fail(error, ABF_ERROR_TEMP_FILE);
    }
    AbfSynchMove(&slot->synch, &rebuilt);
    return 1;
}

static int BuildEventEpisodic(AbfFile *slot, AbfHeader *h, unsigned flags, int *error)
{
    int mode = AbfOperationMode(h);
    if (!HasSynchArray(h)) {
        if (mode != ABF_MODE_EPISODIC)
            return Fail(error, slot->declaredSynch > 0 ? ABF_ERROR_BAD_SYNCH : ABF_ERROR_NO_SYNCH);
        slot->sweepCount = (uint32_t)AbfSweepCount(h);
        slot->hasTable = 0;
        return 1;
    }
    if (!ReadEventSynch(slot, h, error))
        return 0;
    slot->hasTable = 1;
    slot->sweepCount = (uint32_t)AbfSynchCount(h);
    if (mode == ABF_MODE_FIXLEN_EVENTS && slot->overlapFound &&
        !RebuildOverlaps(slot, h, (flags & ABF_OPEN_KEEP_OVERLAPS) != 0, error))
        return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Opening

static void ClearMissingDacFiles(AbfHeader *h)
{
    for (int d = 0; d < ABF_DAC_COUNT; d++) {
        // Sweeps and block are a pair, so one missing value clears both. A waveform source of 2 is
        // reset with them, so that no DAC keeps that source without a file section behind it.
        if (AbfGetI32(h, AbfOffDacFileSweeps(d)) < 1 || AbfGetI32(h, AbfOffDacFileBlock(d)) < 1) {
            AbfSetI32(h, AbfOffDacFileSweeps(d), 0);
            AbfSetI32(h, AbfOffDacFileBlock(d), 0);
            if (AbfWaveformSource(h, d) == 2)
                AbfSetI16(h, AbfOffWaveformSource(d), 0);
        }
    }
}

// The order of the tests matters: gap-free recordings of every kind go to BuildGapFree, and only
// then are files without ABF sections sent to their own builder. The frame length in maxSamples is
// used by BuildGapFree alone.
static int BuildSweeps(AbfFile *slot, AbfHeader *h, unsigned flags, unsigned *maxSamples, int *error)
{
    int mode = AbfOperationMode(h);
    if (mode == ABF_MODE_GAPFREE)
        return BuildGapFree(slot, h, maxSamples, error);
    if (!AbfHasAbfSections(h))
        return AbfBuildOlderSweeps(slot, h, error);
    if (mode == ABF_MODE_VARLEN_EVENTS)
        return BuildGapFree(slot, h, maxSamples, error);
    if (mode == ABF_MODE_FIXLEN_EVENTS || mode == ABF_MODE_HIGH_SPEED_OSC || mode == ABF_MODE_EPISODIC)
        return BuildEventEpisodic(slot, h, flags, error);
    return Fail(error, ABF_ERROR_INVALID_PARAMETERS);
}

// Steps after the header has been read: checks, sweep table, geometry.
static int OpenBody(AbfFile *slot, AbfHeader *h, unsigned flags, unsigned *maxSamples, int *error)
{
    if (AbfTotalSampleCount(h) < 1 || AbfChannelCount(h) < 1)
        return Fail(error, ABF_ERROR_INVALID_PARAMETERS);
    int64_t fileSize = 0;
    if (!AbfRawSize(&slot->file, &fileSize))
        return Fail(error, ABF_ERROR_READ_DATA);
    if (!CheckSampleFormat(h, error) || !CheckChannels(h, error) || !CheckDataSection(h, fileSize, error) ||
        !CheckScalesAndTimes(h, error))
        return 0;
    slot->declaredSamples = AbfTotalSampleCount(h);
    KeepSynchInFile(slot, h, fileSize);
    uint32_t present = PresentSamples(h, fileSize);
    if (!CheckSweepSize(h, present, error))
        return 0;
    slot->presentBytes = fileSize - AbfDataOffset(h);
    slot->totalSamples = AbfOperationMode(h) == ABF_MODE_GAPFREE && !HasSynchArray(h)
                             ? present
                             : (uint32_t)AbfTotalSampleCount(h);
    ClearMissingDacFiles(h);
    unsigned frame = maxSamples != nullptr ? *maxSamples : 0;
    if (!BuildSweeps(slot, h, flags, &frame, error))
        return 0;
    uint32_t channels = (uint32_t)AbfChannelCount(h);
    uint32_t perSweep = (uint32_t)AbfSamplesPerSweep(h);
    // An event of the older kinds is as long as its synch entry says, and
    // never longer than the samples the file holds: the buffers are sized by
    // those, not by the slot length the header claims.
    if (!AbfHasAbfSections(h) && AbfOperationMode(h) == ABF_MODE_VARLEN_EVENTS && perSweep > present)
        perSweep = present - present % channels;
    if (maxSamples != nullptr)
        *maxSamples = perSweep / channels;
    AbfSetI32(h, ABF_OFF_SWEEP_COUNT, (int32_t)slot->sweepCount);
    slot->channelCount = (int)channels;
    slot->sampleSize = AbfSampleSize(h);
    slot->operationMode = AbfOperationMode(h);
    slot->samplesPerSweep = perSweep;
    slot->dataOffset = AbfDataOffset(h);
    if (!AbfRawSeek(&slot->file, slot->dataOffset))
        return Fail(error, ABF_ERROR_READ_DATA);
    return 1;
}

// Opens a file into a newly allocated slot. Every failure after the allocation releases the slot,
// and fileNumber stays at -1 and the caller's header untouched until the open has succeeded.
int AbfOpenForRead(const char *path, int *fileNumber, unsigned flags, AbfHeader *header,
                   unsigned *maxSamples, unsigned *sweepCount, int *error)
{
    if (fileNumber != nullptr)
        *fileNumber = -1;
    AbfHeader work;
    AbfHeaderCopyIn(header, &work);
    int index = AbfAllocateSlot(error);
    if (index < 0)
        return 0;
    AbfFile *slot = AbfGetSlot(index, nullptr);
    if (path == nullptr || !AbfOpenSlotForRead(slot, path, error)) {
        if (path == nullptr)
            Fail(error, ABF_ERROR_OPEN_FILE);
        AbfReleaseSlot(index);
        return 0;
    }
    // Kept apart from the caller's error because the number is translated: an unknown header
    // becomes an unknown file type, and every other failure, read errors included, becomes invalid
    // parameters.
    int headerError = 0;
    if (!AbfReadHeader(&slot->file, &work, &headerError)) {
        AbfReleaseSlot(index);
        return Fail(error, headerError == ABF_ERROR_HEADER_UNKNOWN ? ABF_ERROR_UNKNOWN_FILE_TYPE
                                                                   : ABF_ERROR_INVALID_PARAMETERS);
    }
    // Returns before OpenBody, so the counts are not checked against the file, no sweep table is
    // built, and maxSamples and sweepCount are not written. The slot stays allocated and is marked
    // as header-only.
    if (flags & ABF_OPEN_HEADER_ONLY) {
        if (AbfFileKind(&work) == ABF_KIND_OLD_CONTINUOUS || AbfFileKind(&work) == ABF_KIND_OLD_EPISODIC) {
            AbfSetI16(&work, ABF_OFF_FILE_KIND, ABF_KIND_ABF);
            AbfSetF32(&work, ABF_OFF_FILE_VERSION, 1.65f);
        }
        slot->flags |= ABF_SLOT_HEADER_ONLY;
        AbfHeaderCopyOut(&work, header);
        if (fileNumber != nullptr)
            *fileNumber = index;
        return 1;
    }
    if (!OpenBody(slot, &work, flags, maxSamples, error)) {
        AbfReleaseSlot(index);
        return 0;
    }
    if (sweepCount != nullptr)
        *sweepCount = slot->sweepCount;
    AbfHeaderCopyOut(&work, header);
    if (fileNumber != nullptr)
        *fileNumber = index;
    return 1;
}
