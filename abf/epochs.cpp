// Sweep time base and stimulus epochs: sweep start times, the time of every
// sample in a sweep, and the levels, durations and sample limits of the
// stimulus epochs of episodic recordings.
#include "abf/abf_internal.h"
#include "platform/text.h"

#include <cmath>

// Stores the number only when the caller passed somewhere to put it, and returns 0 either way, so
// a failed check can report and leave in one return statement.
static int Fail(int *error, int number)
{
    if (error != nullptr)
        *error = number;
    return 0;
}

static int ValidDac(int dac)
{
    return dac == 0 || dac == 1;
}

static int ValidEpoch(int epoch)
{
    return epoch >= 0 && epoch < ABF_EPOCH_COUNT;
}

// Never below 1, because callers divide by the result and AbfGetTimebase steps its loop by it; a
// zero there would never advance.
static int Channels(const AbfHeader *h)
{
    int n = AbfChannelCount(h);
    return n < 1 ? 1 : n;
}

// The all-channel sample at which the second sample interval takes over.
static int64_t SplitPoint(const AbfHeader *h)
{
    int64_t perSweep = AbfSamplesPerSweep(h);
    float second = AbfSecondSampleIntervalUs(h);
    // Returning the sweep length puts every sample before the split, so the first interval applies
    // throughout.
    if (AbfOperationMode(h) != ABF_MODE_EPISODIC || second == 0.0f || second == AbfSampleIntervalUs(h))
        return perSweep;
    int64_t split = AbfGetI32(h, ABF_OFF_SECOND_INTERVAL_START);
    // Without a positive stored start, the second interval takes over halfway through the sweep.
    if (split <= 0)
        split = perSweep / 2;
    // Rounded down so that all channels of one multiplexed group share an interval: with 4
    // channels, 1001 becomes 1000.
    return split - split % Channels(h);
}

// ---------------------------------------------------------------------------
// User lists

size_t AbfGetUserListItem(const AbfHeader *header, int dac, unsigned item, char *text, size_t size)
{
    if (text == nullptr || size == 0)
        return 0;
    text[0] = '\0';
    if (!ValidDac(dac))
        return 0;
    // The header field may be filled to its last byte, so it is copied with room for a terminator
    // before the string functions run on it.
    char list[ABF_USER_LIST_LEN + 1];
    memcpy(list, header->bytes + AbfOffUserList(dac), ABF_USER_LIST_LEN);
    list[ABF_USER_LIST_LEN] = '\0';
    const char *piece = list;
    // Items count from 1, and item 0 also gives the first. A list that runs out keeps its last
    // piece: in "10,20,30", item 2 is "20" and item 5 is "30".
    for (unsigned k = 1; k < item; k++) {
        const char *comma = strchr(piece, ',');
        if (comma == nullptr)
            break;
        piece = comma + 1;
    }
    const char *end = strchr(piece, ',');
    size_t length = end != nullptr ? (size_t)(end - piece) : strlen(piece);
    size_t n = length < size - 1 ? length : size - 1;
    memcpy(text, piece, n);
    text[n] = '\0';
    return n;
}

// A decimal number at the start of text (leading blanks skipped), read the
// same way whatever locale the program runs in. No number gives 0.
static double ParseDecimal(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    double sign = 1.0;
    if (*text == '+' || *text == '-')
        sign = *text++ == '-' ? -1.0 : 1.0;
    double value = 0.0;
    for (; *text >= '0' && *text <= '9'; text++)
        value = value * 10.0 + (*text - '0');
    if (*text == '.') {
        double scale = 0.1;
        for (text++; *text >= '0' && *text <= '9'; text++, scale *= 0.1)
            value += (*text - '0') * scale;
    }
    if (*text == 'e' || *text == 'E') {
        text++;
        int expSign = 1;
        if (*text == '+' || *text == '-')
            expSign = *text++ == '-' ? -1 : 1;
        // Accumulation stops once the exponent reaches 400, so it cannot exceed 3999 and overflow
        // the int; further digits are ignored. For "1.5e-2", value is 1.5 and exponent 2 with a
        // negative sign, giving 0.015.
        int exponent = 0;
        for (; *text >= '0' && *text <= '9' && exponent < 400; text++)
            exponent = exponent * 10 + (*text - '0');
        value *= std::pow(10.0, expSign * exponent);
    }
    return sign * value;
}

// The sweep number serves as the item number, so sweeps beyond the end of the list reuse its last
// value. The buffer holds a whole list, so no item is cut.
static double UserListValue(const AbfHeader *h, int dac, unsigned sweep)
{
    char item[ABF_USER_LIST_LEN + 1];
    AbfGetUserListItem(h, dac, sweep, item, sizeof item);
    return ParseDecimal(item);
}

// ---------------------------------------------------------------------------
// Epochs

double AbfGetEpochLevel(const AbfHeader *header, int dac, unsigned sweep, int epoch)
{
    if (!ValidDac(dac) || !ValidEpoch(epoch))
        return 0.0;
    // List parameters 21 to 30 replace the level of epochs 0 to 9: parameter 23 makes the list
    // supply epoch 2, and the initial level and increment are then ignored.
    int param = AbfUserListParam(header, dac);
    if (AbfUserListEnable(header, dac) != 0 && param > 20 && param <= 30 && param == epoch + 21)
        return UserListValue(header, dac, sweep);
    double first = AbfEpochInitLevel(header, dac, epoch);
    double increment = AbfEpochLevelInc(header, dac, epoch);
    // Sweep 1 has the initial level itself: -80 with an increment of 10 gives -60 in sweep 3.
    // Converting before the subtraction keeps an unsigned sweep of 0 from wrapping.
    return first + ((double)sweep - 1.0) * increment;
}

// Converting an out-of-range double to int is undefined in C++, so values beyond either end
// saturate and NaN, the one value unequal to itself, becomes 0.
static int ClampToInt(double value)
{
    if (!(value == value))
        return 0;
    if (value > 2147483647.0)
        return 2147483647;
    if (value < -2147483648.0)
        return (-2147483647 - 1);
    return (int)value;
}

int AbfGetEpochDuration(const AbfHeader *header, int dac, unsigned sweep, int epoch)
{
    if (!ValidDac(dac) || !ValidEpoch(epoch))
        return 0;
    // Parameters from 31 up replace durations, with 31 meaning epoch 0, and only on the active
    // DAC. List values lose their fraction.
    int param = AbfUserListParam(header, dac);
    if (AbfUserListEnable(header, dac) != 0 && dac == AbfActiveDac(header) && param > 30 &&
        param == epoch + 31)
        return ClampToInt(std::trunc(UserListValue(header, dac, sweep)));
    // 64-bit arithmetic holds the product of any sweep number and increment; the clamp comes
    // afterwards. A negative increment can make the result negative, which AbfGetEpochLimitsForDac
    // treats as zero length.
    int64_t first = AbfEpochInitDuration(header, dac, epoch);
    int64_t increment = AbfEpochDurationInc(header, dac, epoch);
    return ClampToInt((double)(first + ((int64_t)sweep - 1) * increment));
}

int AbfGetHoldingSamples(const AbfHeader *header)
{
    if (AbfWaveformEnable(header, 0) == 0 && AbfWaveformEnable(header, 1) == 0 &&
        AbfWaveformSource(header, 0) == 0 && AbfWaveformSource(header, 1) == 0 &&
        AbfGetI16(header, ABF_OFF_OLD_STIMULUS_SWITCH) == 0)
        return 0;
    int32_t perSweep = AbfSamplesPerSweep(header);
    // The division comes first and drops the remainder: 2048 samples give 24, and fewer than 512
    // give 0.
    if (AbfFileKind(header) == ABF_KIND_OLD_EPISODIC)
        return perSweep / 512 * 6;
    int channels = Channels(header);
    // One 64th of the sweep, counted over all channels, cut to whole channel groups but never less
    // than one group. With 4 channels, 1000 samples give 15, then 12; 100 samples give 1, then 0,
    // then 4.
    int holding = perSweep / 64;
    holding -= holding % channels;
    return holding < channels ? channels : holding;
}

// Limits are worked out in samples of all channels together and divided by the channel count at
// the end. The results are zero-based, inclusive sample numbers within one channel.
int AbfGetEpochLimitsForDac(const AbfHeader *header, int channel, int dac, unsigned sweep,
                            int epoch, unsigned *first, unsigned *last, int *error)
{
    if (AbfOperationMode(header) != ABF_MODE_EPISODIC)
        return Fail(error, ABF_ERROR_NO_WAVEFORM_DEFINED);
    unsigned position = 0;
    if (!AbfFindChannelPosition(header, channel, &position))
        return Fail(error, ABF_ERROR_CHANNEL_NOT_SAMPLED);
    if (!ValidDac(dac) || AbfWaveformSource(header, dac) == 0)
        return Fail(error, ABF_ERROR_EPOCH_NOT_PRESENT);
    int64_t channels = Channels(header);
    int64_t holding = AbfGetHoldingSamples(header);
    int64_t from, to;
    if (epoch == ABF_EPOCH_HOLDING) {
        // A holding length of 0 fails here for every channel, so the end computed below cannot be
        // negative.
        if ((int64_t)position >= holding)
            return Fail(error, ABF_ERROR_EPOCH_NOT_PRESENT);
        from = 0;
        to = holding - 1;
    } else {
        if (epoch != ABF_EPOCH_AFTER_LAST && (!ValidEpoch(epoch) || AbfEpochType(header, dac, epoch) == 0))
            return Fail(error, ABF_ERROR_EPOCH_NOT_PRESENT);
        // Epochs follow the holding period back to back. With 2 channels, 16 holding samples and
        // epochs of 100 and 50 samples, epoch 1 starts at 16 + 200 = 216 and ends at 315, which is
        // samples 108 to 157 of each channel.
        int64_t start = holding;
        int64_t length = 0;
        for (int i = 0; i < ABF_EPOCH_COUNT && i <= epoch; i++) {
            if (AbfEpochType(header, dac, i) == 0)
                continue;
            // Durations are those of the requested sweep, so an increment in an early epoch moves
            // all later ones. A negative duration counts as zero and cannot pull them backwards.
            length = (int64_t)AbfGetEpochDuration(header, dac, sweep, i) * channels;
            if (length < 0)
                length = 0;
            if (i == epoch)
                break;
            start += length;
        }
        from = start;
        // The stretch after the last epoch runs to the end of the sweep. An epoch of zero length
        // still reports the one sample at its start.
        if (epoch == ABF_EPOCH_AFTER_LAST)
            to = (int64_t)AbfSamplesPerSweep(header) - 1;
        else
            to = length > 0 ? start + length - 1 : start;
    }
    int64_t firstSample = from / channels;
    int64_t lastSample = to / channels;
    // Epochs that fill or overrun the sweep leave nothing after the last one, so the end falls
    // before the start.
    if (lastSample < firstSample || lastSample < 0)
        return Fail(error, ABF_ERROR_EPOCH_NOT_PRESENT);
    if (first != nullptr)
        *first = firstSample > 0xFFFFFFFFll ? 0xFFFFFFFFu : (unsigned)firstSample;
    if (last != nullptr)
        *last = lastSample > 0xFFFFFFFFll ? 0xFFFFFFFFu : (unsigned)lastSample;
    return 1;
}

int AbfGetEpochLimits(const AbfHeader *header, int channel, unsigned sweep, int epoch,
                      unsigned *first, unsigned *last, int *error)
{
    return AbfGetEpochLimitsForDac(header, channel, AbfActiveDac(header), sweep, epoch, first, last, error);
}

// ---------------------------------------------------------------------------
// Time base

double AbfGetInterSweepTimeUs(const AbfHeader *header)
{
    if (AbfOperationMode(header) != ABF_MODE_EPISODIC)
        return 0.0;
    int64_t perSweep = AbfSamplesPerSweep(header);
    int64_t split = SplitPoint(header);
    // Both parts count samples of all channels. For 1000 samples split at 600, with intervals of
    // 10 and 20 us, the sweep lasts 6000 + 8000 = 14000 us.
    double duration = AbfRoundedSampleIntervalUs(header, 1) * (double)split +
                      AbfRoundedSampleIntervalUs(header, 2) * (double)(perSweep - split);
    double conditioning = 0.0;
    for (int d = 0; d < ABF_DAC_COUNT; d++) {
        if (AbfGetI16(header, AbfOffTrainEnable(d)) == 0)
            continue;
        // Train times are in milliseconds: 10 pulses of 5 + 15 ms and 100 ms afterwards make
        // 300000 us. Only the longest train among the DACs counts, not their sum.
        double train = (double)AbfGetI32(header, AbfOffTrainPulses(d)) *
                           ((double)AbfGetF32(header, AbfOffTrainBaselineMs(d)) +
                            (double)AbfGetF32(header, AbfOffTrainStepMs(d))) * 1000.0 +
                       (double)AbfGetF32(header, AbfOffTrainPostMs(d)) * 1000.0;
        if (train > conditioning)
            conditioning = train;
    }
    double leak = 0.0;
    int active = AbfActiveDac(header) == 1 ? 1 : 0;
    if (AbfGetI16(header, AbfOffLeakEnable(active)) != 0) {
        double m = duration / 1000.0;
        double period = AbfGetF32(header, ABF_OFF_LEAK_PERIOD_MS);
        double longer = period > m ? period : m;
        // Every subsweep but the last takes the longer of period and sweep, the last takes one
        // sweep, and the leak time is added twice. With 4 subsweeps, a 20 ms sweep, a 50 ms period
        // and 10 ms leak time, this is 150 + 20 + 20 = 190 ms.
        leak = (((double)AbfGetI16(header, ABF_OFF_LEAK_SUBSWEEPS) - 1.0) * longer + m +
                2.0 * (double)AbfGetF32(header, ABF_OFF_LEAK_TIME_MS)) * 1000.0;
    }
    double shortest = conditioning + leak + duration;
    // The header's start-to-start time, in seconds, applies only when it exceeds what the sweep
    // and its extras need; otherwise sweeps follow without a gap.
    double startToStart = (double)AbfGetF32(header, ABF_OFF_SWEEP_START_TO_START_S) * 1e6;
    return startToStart > shortest ? startToStart : shortest;
}

int AbfGetSweepStartSample(int fileNumber, const AbfHeader *header, unsigned sweep,
                           unsigned *start, int *error)
{
    AbfFile *slot = AbfGetSlot(fileNumber, error);
    if (slot == nullptr)
        return 0;
    if (sweep < 1 || sweep > slot->sweepCount)
        return Fail(error, ABF_ERROR_EPISODE_RANGE);
    uint32_t value;
    // Recorded starts take precedence; the other branches calculate one from the sweep number,
    // which the range check keeps at 1 or more.
    if (slot->hasTable) {
        AbfSynchEntry entry;
        if (!AbfSynchGetEntry(&slot->synch, sweep - 1, &entry))
            return Fail(error, ABF_ERROR_EPISODE_RANGE);
        value = entry.start;
    } else if (AbfOperationMode(header) == ABF_MODE_EPISODIC) {
        // The start is counted in synch time units, or in first sample intervals when no unit is
        // set, and rounded to the nearest. Sweep 3 at 14000 us per sweep and a 10 us unit starts
        // at 28 / 0.01 = 2800.
        float unit = AbfSynchTimeUnitUs(header);
        double u = unit > 0.0f ? (double)unit : AbfRoundedSampleIntervalUs(header, 1);
        double ms = ((double)sweep - 1.0) * (AbfGetInterSweepTimeUs(header) / 1000.0);
        value = AbfClampToU32(std::floor(ms / (u / 1000.0) + 0.5));
    } else {
        // Outside episodic mode sweeps are contiguous. The length is the one fixed when the file
        // was opened, and the 64-bit product saturates.
        uint64_t samples = ((uint64_t)sweep - 1) * slot->samplesPerSweep;
        value = samples > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)samples;
    }
    if (start != nullptr)
        *start = value;
    return 1;
}

int AbfGetSweepStartTime(int fileNumber, const AbfHeader *header, int channel, unsigned sweep,
                         double *startMs, int *error)
{
    unsigned start = 0;
    if (!AbfGetSweepStartSample(fileNumber, header, sweep, &start, error))
        return 0;
    // An unavailable start counts as success with time 0, and returns before the channel is looked
    // up.
    if (start == ABF_START_UNAVAILABLE) {
        if (startMs != nullptr)
            *startMs = 0.0;
        return 1;
    }
    double ms = 0.0;
    AbfSampleToMs(header, start, &ms);
    unsigned position = 0;
    if (!AbfFindChannelPosition(header, channel, &position))
        return Fail(error, ABF_ERROR_INVALID_CHANNEL);
    // Channels are sampled in turn, so each position adds one interval: at 10 us, position 2
    // starts 0.02 ms later.
    ms += AbfRoundedSampleIntervalUs(header, 1) * (double)position * 0.001;
    if (startMs != nullptr)
        *startMs = ms;
    return 1;
}

void AbfGetTimebase(const AbfHeader *header, double startMs, double *times, unsigned count)
{
    if (times == nullptr)
        return;
    int64_t channels = Channels(header);
    int64_t perSweep = AbfSamplesPerSweep(header);
    int64_t split = SplitPoint(header);
    // Successive samples of one channel are a whole channel group apart, so 2 channels at 10 us
    // step by 0.02 ms.
    double firstStep = AbfRoundedSampleIntervalUs(header, 1) * (double)channels / 1000.0;
    double secondStep = AbfRoundedSampleIntervalUs(header, 2) * (double)channels / 1000.0;
    double t = startMs;
    unsigned n = 0;
    // Here q counts samples of all channels and n those of one channel. Filling stops at the end
    // of the sweep or the array, and entries beyond the sweep are left untouched.
    for (int64_t q = 0; q < perSweep && n < count; q += channels) {
        times[n++] = t;
        t += q < split ? firstStep : secondStep;
    }
}
