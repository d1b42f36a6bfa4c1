#include "analysis/detect.h"

#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static SpikeListReallocFn gSpikeListRealloc = realloc;

double LocalSlope(const int16_t *samples, int count)
{
    // A window of fewer than two samples has no slope; reading a second sample
    // that the caller never gave would go past its buffer.
    if (count < 2)
        return 0.0;
    if (count == 2)
        return (double)samples[1] - (double)samples[0];
    double meanX = 0.0;
    for (int x = 0; x < count; ++x)
        meanX += x;
    meanX /= count;
    double products = 0.0;
    double squares = 0.0;
    for (int x = 0; x < count; ++x) {
        double dx = x - meanX;
        products += samples[x] * dx;
        squares += dx * dx;
    }
    return products / squares;
}

double SampleTime(const double *times, int timeCount, int index)
{
    if (index > 0 && index < timeCount)
        return times[index];
    return 0.0;
}

int FirstSampleAtOrAfter(const double *times, int timeCount, double timeMs)
{
    for (int i = 0; i < timeCount; ++i) {
        if (times[i] >= timeMs)
            return i;
    }
    return 0;
}

int AppendSpike(SpikeList *list, float latency, float amplitude)
{
    // A count outside 0..capacity would make the store below miss the arrays.
    if (list->count < 0 || list->count > list->capacity)
        return 0;
    if (list->count >= list->capacity) {
        size_t grown = (size_t)list->capacity + SPIKE_LIST_STEP;
        if (grown > (size_t)INT_MAX || grown > SIZE_MAX / sizeof(float))
            return 0;
        size_t bytes = grown * sizeof(float);
        float *latencies = (float *)gSpikeListRealloc(list->latencies, bytes);
        if (!latencies)
            return 0;
        list->latencies = latencies;
        // Only the latencies have grown so far: the capacity stays until both
        // arrays hold the new size, so a failure here leaves a usable list.
        float *amplitudes = (float *)gSpikeListRealloc(list->amplitudes, bytes);
        if (!amplitudes)
            return 0;
        list->amplitudes = amplitudes;
        list->capacity = (int)grown;
    }
    list->latencies[list->count] = latency;
    list->amplitudes[list->count] = amplitude;
    ++list->count;
    return 1;
}

void SpikeListFree(SpikeList *list)
{
    free(list->latencies);
    free(list->amplitudes);
    list->latencies = nullptr;
    list->amplitudes = nullptr;
    list->count = 0;
    list->capacity = 0;
}

SpikeListReallocFn SpikeListSetRealloc(SpikeListReallocFn fn)
{
    SpikeListReallocFn previous = gSpikeListRealloc;
    gSpikeListRealloc = fn ? fn : realloc;
    return previous;
}

namespace {

// Everything one sweep's detection reads, fixed for the sweep, plus what it
// has found so far.
struct SweepScan {
    const int16_t *raw;
    int last; // highest index visited: the slope window must fit in the sweep
    float scale;
    float shift;
    const double *times;
    int timeCount;
    int sign; // +1 for positive-going spikes, -1 for 'N'
    int slopeMethod;
    float threshold;
    float hysteresis;
    double maxDurationMs;
    double noise;
    double completeBelow; // slope method: sign * slope below this completes
    int epochChosen;
    int epochFirst;
    int epochLast;
    double onsetMs;
    SpikeList *list;
    int found;
    int lost;
};

} // namespace

// Two statements, so that no compiler can fuse them into one rounding.
static inline float UserValue(int16_t raw, float scale, float shift)
{
    float product = (float)raw * scale;
    return product + shift;
}

static void SweepScanInit(SweepScan *w, const int16_t *raw, int count, float scale, float shift,
                          const double *times, int timeCount, const SpikeParams *params,
                          double noise, int epochFirst, int epochLast, SpikeList *list)
{
    w->raw = raw;
    w->last = count >= SLOPE_WINDOW ? count - SLOPE_WINDOW : -1;
    w->scale = scale;
    w->shift = shift;
    w->times = times;
    w->timeCount = timeCount;
    w->sign = params->polarity == 'N' ? -1 : 1;
    w->slopeMethod = params->detectionMethod == 'R';
    w->threshold = params->thresholdMv;
    w->hysteresis = params->hysteresisMv;
    w->maxDurationMs = params->maxSpikeDurationMs;
    w->noise = noise;
    // Mirror image of the start rule: a spike ends where the slope has turned
    // back past the noise level scaled by ascending / descending factor.
    float factor = params->ascendingSlopeFactor / params->descendingSlopeFactor;
    w->completeBelow = -((double)factor * noise);
    w->epochChosen = params->stimulusEpoch >= 'A' && params->stimulusEpoch <= 'F';
    w->epochFirst = epochFirst;
    w->epochLast = epochLast;
    w->onsetMs = params->countOnsetMs;
    w->list = list;
    w->found = 0;
    w->lost = 0;
}

static double SweepTime(const SweepScan *w, int index)
{
    return SampleTime(w->times, w->timeCount, index);
}

// A sample can start a candidate: beyond the threshold in the spike's
// direction, or a slope steeper than the noise level in that direction (for
// positive spikes a rise, the mirror image of the fall that starts a negative one).
static int SweepTriggers(const SweepScan *w, float v, double slope)
{
    if (w->slopeMethod)
        return w->sign * slope > w->noise;
    return w->sign * w->threshold < w->sign * v;
}

// A candidate completes: back over the hysteresis level (strictly), or a
// slope turned against the spike's direction past the completion level.
static int SweepCompletes(const SweepScan *w, float v, double slope)
{
    if (w->slopeMethod)
        return w->sign * slope < w->completeBelow;
    return w->sign * v < w->sign * w->hysteresis;
}

// The candidate raw[start..end] has completed at end: takes its peak (the
// latest of equal extremes) and stores it when its latency counts.
static void SweepAcceptSpike(SweepScan *w, int start, int end)
{
    // Only the extreme in the spike's direction is looked for; walking back
    // from the end with a strict comparison keeps the latest of equal samples.
    const int16_t *raw = w->raw;
    int peakAt = end;
    if (w->sign < 0) {
        for (int j = end - 1; j >= start; --j)
            if (raw[j] < raw[peakAt])
                peakAt = j;
    } else {
        for (int j = end - 1; j >= start; --j)
            if (raw[j] > raw[peakAt])
                peakAt = j;
    }
    float amplitude = UserValue(raw[peakAt], w->scale, w->shift);
    double latency;
    if (!w->epochChosen)
        latency = SweepTime(w, peakAt) - w->onsetMs;
    else if (peakAt < w->epochFirst || peakAt > w->epochLast)
        latency = -1.0;
    else
        latency = SweepTime(w, peakAt) - SweepTime(w, w->epochFirst);
    if (!(latency >= 0.0))
        return;
    if (AppendSpike(w->list, (float)latency, amplitude))
        ++w->found;
    else
        ++w->lost;
}

int DetectSpikesInSweepReference(const int16_t *raw, int count, float scale, float shift,
                                 const double *times, int timeCount,
                                 const SpikeParams *params, double noise, int epochFirst,
                                 int epochLast, SpikeList *list, int *lostSpikes)
{
    SweepScan w;
    SweepScanInit(&w, raw, count, scale, shift, times, timeCount, params, noise, epochFirst,
                  epochLast, list);
    int inSpike = 0;
    int start = 0;
    for (int i = 0; i <= w.last; ++i) {
        float v = UserValue(raw[i], scale, shift);
        double slope = w.slopeMethod ? LocalSlope(raw + i, SLOPE_WINDOW) : 0.0;
        if (SweepTriggers(&w, v, slope) && !inSpike) {
            start = i;
            inSpike = 1;
        }
        if (!inSpike)
            continue;
        int complete = SweepCompletes(&w, v, slope);
        if (SweepTime(&w, i) - SweepTime(&w, start) > w.maxDurationMs)
            inSpike = 0;
        else if (complete) {
            SweepAcceptSpike(&w, start, i);
            inSpike = 0;
        }
    }
    if (lostSpikes)
        *lostSpikes = w.lost;
    return w.found;
}

// ---- The fast path ----------------------------------------------------------
//
// Outside a candidate nothing happens until a sample triggers, and whether a
// sample triggers depends only on its raw value (threshold method) or on the
// raw difference raw[i+2] - raw[i] (slope method). Both tests therefore have
// exact integer forms, and the search for the next trigger can take many
// samples at once; the candidate itself is then followed sample by sample with
// the same arithmetic as the reference.

namespace {

struct TriggerTest {
    int never;     // no sample of the sweep can start a candidate
    int useSlope;  // slope method: sign * (raw[i+2] - raw[i]) > slopeAbove
    int16_t lo;    // threshold method: lo <= raw[i] <= hi
    int16_t hi;
    int16_t slopeAbove;
    int completeBelow; // slope method: sign * (raw[i+2] - raw[i]) < completeBelow completes
};

} // namespace

// raw * scale + shift rounds monotonically in raw (each rounding is monotone
// and so is the exact product), so with finite values the samples that pass
// the threshold form one run at the low or the high end of the 16-bit range.
// Finds that run with the exact float test; returns 0 when the values are not
// all finite (an infinity or NaN breaks the monotony).
static int ThresholdTriggerRange(const SweepScan *w, TriggerTest *t)
{
    if (!std::isfinite(w->scale) || !std::isfinite(w->shift))
        return 0;
    if (!std::isfinite(UserValue(INT16_MIN, w->scale, w->shift)) ||
        !std::isfinite(UserValue(INT16_MAX, w->scale, w->shift)))
        return 0;
    auto passes = [w](int r) {
        return SweepTriggers(w, UserValue((int16_t)r, w->scale, w->shift), 0.0) != 0;
    };
    int atLowest = passes(INT16_MIN);
    int atHighest = passes(INT16_MAX);
    t->lo = INT16_MIN;
    t->hi = INT16_MAX;
    if (atLowest == atHighest) {
        t->never = !atLowest;
        return 1;
    }
    // Invariant: passes(a) == atLowest, passes(b) == atHighest.
    int a = INT16_MIN;
    int b = INT16_MAX;
    while (b - a > 1) {
        int mid = a + (b - a) / 2;
        if (passes(mid) == atLowest)
            a = mid;
        else
            b = mid;
    }
    if (atHighest)
        t->lo = (int16_t)b;
    else
        t->hi = (int16_t)a;
    return 1;
}

// slope = (raw[i+2] - raw[i]) / 2 exactly, so sign * slope > noise is
// sign * d > 2 * noise for the integer difference d, that is
// sign * d >= floor(2 * noise) + 1. Returns 0 when that bound does not fit the
// saturating 16-bit difference the scan uses.
static int SlopeTriggerBound(const SweepScan *w, TriggerTest *t)
{
    double twice = 2.0 * w->noise;
    if (std::isnan(twice) || twice >= 65535.0) {
        t->never = 1;
        return 1;
    }
    if (twice < -32768.0)
        return 0;
    int atLeast = (int)std::floor(twice) + 1;
    if (atLeast < -32767 || atLeast > 32767)
        return 0;
    t->slopeAbove = (int16_t)(atLeast - 1);
    return 1;
}

// sign * slope < completeBelow is sign * d < 2 * completeBelow for the integer
// difference d (doubling is exact), that is sign * d < ceil(2 * completeBelow).
// d lies in -65535..65535, so bounds beyond that range are clamped to it.
static int SlopeCompleteBound(double completeBelow)
{
    const double outside = 65536.0;
    double twice = 2.0 * completeBelow;
    if (std::isnan(twice) || twice <= -outside)
        return -(int)outside;   // never completes
    if (twice >= outside)
        return (int)outside;    // always completes
    return (int)std::ceil(twice);
}

static int TriggerTestInit(const SweepScan *w, TriggerTest *t)
{
    t->completeBelow = SlopeCompleteBound(w->completeBelow);
    t->never = 0;
    t->useSlope = w->slopeMethod;
    t->lo = INT16_MIN;
    t->hi = INT16_MAX;
    t->slopeAbove = 0;
    return w->slopeMethod ? SlopeTriggerBound(w, t) : ThresholdTriggerRange(w, t);
}

#if defined(__SSE2__)
// The first lane set in four vectors of 16-bit lane masks (0..31), or 32.
// Taking it from the masks spares a second, scalar pass over the block that
// held the trigger, and candidates are frequent with the slope method.
static int FirstLaneSet(const __m128i *masks)
{
    for (int k = 0; k < 4; ++k) {
        int bits = _mm_movemask_epi8(masks[k]);
        if (bits != 0)
            return 8 * k + __builtin_ctz((unsigned)bits) / 2;
    }
    return 32;
}
#endif

#if defined(__SSE2__)
// Lanes of x beyond limit: below it when Below, else above it.
template <bool Below>
static inline __m128i LanesBeyond(__m128i x, __m128i limit)
{
    return Below ? _mm_cmpgt_epi16(limit, x) : _mm_cmpgt_epi16(x, limit);
}

// The lane-wise extreme of four vectors in the direction of Below. Whether any
// sample of a block is beyond a limit is whether its extreme is, so one
// comparison tests a block; the lanes are compared one by one only in the
// block that holds a hit.
template <bool Below>
static inline __m128i Extreme(const __m128i *x)
{
    return Below ? _mm_min_epi16(_mm_min_epi16(x[0], x[1]), _mm_min_epi16(x[2], x[3]))
                 : _mm_max_epi16(_mm_max_epi16(x[0], x[1]), _mm_max_epi16(x[2], x[3]));
}

// The first of 32 samples in x[0..3] beyond limit (the block holds one).
template <bool Below>
static inline int FirstBeyond(const __m128i *x, __m128i limit)
{
    __m128i hits[4];
    for (int k = 0; k < 4; ++k)
        hits[k] = LanesBeyond<Below>(x[k], limit);
    return FirstLaneSet(hits);
}

// First i in [from, last] with raw[i] beyond bound (above it, or below it when
// Below), or last + 1. A threshold's trigger range is usually one end of the
// 16-bit range, and then one comparison a block decides.
template <bool Below>
static int ScanBeyond(const int16_t *raw, int from, int last, int16_t bound)
{
    int i = from;
    const __m128i limit = _mm_set1_epi16(bound);
    for (; i <= last - 31; i += 32) {
        __m128i x[4];
        for (int k = 0; k < 4; ++k)
            x[k] = _mm_loadu_si128((const __m128i *)(raw + i + 8 * k));
        if (_mm_movemask_epi8(LanesBeyond<Below>(Extreme<Below>(x), limit)) != 0)
            return i + FirstBeyond<Below>(x, limit);
    }
    for (; i <= last; ++i) {
        if (Below ? raw[i] < bound : raw[i] > bound)
            return i;
    }
    return last + 1;
}
#endif

// First i in [from, last] with lo <= raw[i] <= hi, or last + 1.
static int ScanForLevel(const int16_t *raw, int from, int last, int16_t lo, int16_t hi)
{
    int i = from;
#if defined(__SSE2__)
    if (hi == INT16_MAX && lo > INT16_MIN)
        return ScanBeyond<false>(raw, from, last, (int16_t)(lo - 1));
    if (lo == INT16_MIN && hi < INT16_MAX)
        return ScanBeyond<true>(raw, from, last, (int16_t)(hi + 1));
    const __m128i low = _mm_set1_epi16(lo);
    const __m128i high = _mm_set1_epi16(hi);
    const __m128i ones = _mm_set1_epi16(-1);
    for (; i <= last - 31; i += 32) {
        __m128i inside[4];
        __m128i any = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) {
            __m128i x = _mm_loadu_si128((const __m128i *)(raw + i + 8 * k));
            __m128i out = _mm_or_si128(_mm_cmpgt_epi16(low, x), _mm_cmpgt_epi16(x, high));
            inside[k] = _mm_xor_si128(out, ones);
            any = _mm_or_si128(any, inside[k]);
        }
        if (_mm_movemask_epi8(any) != 0)
            return i + FirstLaneSet(inside);
    }
#endif
    for (; i <= last; ++i) {
        if (raw[i] >= lo && raw[i] <= hi)
            return i;
    }
    return last + 1;
}

// First i in [from, last] with sign * (raw[i+2] - raw[i]) > above, or last + 1.
// The vector form saturates the difference to 16 bits, which keeps every
// comparison with a bound in -32768..32766 exact.
static int ScanForSlope(const int16_t *raw, int from, int last, int sign, int16_t above)
{
    int i = from;
#if defined(__SSE2__)
    const __m128i bound = _mm_set1_epi16(above);
    const int later = sign > 0 ? 2 : 0;
    const int earlier = 2 - later;
    for (; i <= last - 31; i += 32) {
        __m128i d[4];
        for (int k = 0; k < 4; ++k) {
            __m128i a = _mm_loadu_si128((const __m128i *)(raw + i + 8 * k + later));
            __m128i b = _mm_loadu_si128((const __m128i *)(raw + i + 8 * k + earlier));
            d[k] = _mm_subs_epi16(a, b);
        }
        if (_mm_movemask_epi8(LanesBeyond<false>(Extreme<false>(d), bound)) != 0)
            return i + FirstBeyond<false>(d, bound);
    }
#endif
    for (; i <= last; ++i) {
        if (sign * (raw[i + 2] - raw[i]) > above)
            return i;
    }
    return last + 1;
}

// First sample at or after from that can start a candidate, or last + 1.
static int ScanForTrigger(const TriggerTest *t, const int16_t *raw, int from, int last, int sign)
{
    return t->useSlope ? ScanForSlope(raw, from, last, sign, t->slopeAbove)
                       : ScanForLevel(raw, from, last, t->lo, t->hi);
}

// Follows the candidate that starts at start until it completes or is dropped.
// Returns the index where it ended, or last when the sweep ended first (the
// open candidate is then discarded). Threshold method.
static int FollowLevelCandidate(SweepScan *w, int start)
{
    const double startTime = SweepTime(w, start);
    for (int i = start; i <= w->last; ++i) {
        float v = UserValue(w->raw[i], w->scale, w->shift);
        if (SweepTime(w, i) - startTime > w->maxDurationMs)
            return i;
        if (SweepCompletes(w, v, 0.0)) {
            SweepAcceptSpike(w, start, i);
            return i;
        }
    }
    return w->last;
}

// The same for the slope method, with the completion test in its integer
// form: slope = (raw[i+2] - raw[i]) / 2 exactly, as LocalSlope gives it over
// SLOPE_WINDOW samples.
static int FollowSlopeCandidate(SweepScan *w, const TriggerTest *t, int start)
{
    const double startTime = SweepTime(w, start);
    const int16_t *raw = w->raw;
    for (int i = start; i <= w->last; ++i) {
        if (SweepTime(w, i) - startTime > w->maxDurationMs)
            return i;
        if (w->sign * (raw[i + 2] - raw[i]) < t->completeBelow) {
            SweepAcceptSpike(w, start, i);
            return i;
        }
    }
    return w->last;
}

int DetectSpikesInSweep(const int16_t *raw, int count, float scale, float shift,
                        const double *times, int timeCount, const SpikeParams *params,
                        double noise, int epochFirst, int epochLast, SpikeList *list,
                        int *lostSpikes)
{
    SweepScan w;
    SweepScanInit(&w, raw, count, scale, shift, times, timeCount, params, noise, epochFirst,
                  epochLast, list);
    TriggerTest t;
    if (!TriggerTestInit(&w, &t))
        return DetectSpikesInSweepReference(raw, count, scale, shift, times, timeCount, params,
                                            noise, epochFirst, epochLast, list, lostSpikes);
    int i = t.never ? w.last + 1 : 0;
    while (i <= w.last) {
        i = ScanForTrigger(&t, raw, i, w.last, w.sign);
        if (i > w.last)
            break;
        i = (t.useSlope ? FollowSlopeCandidate(&w, &t, i) : FollowLevelCandidate(&w, i)) + 1;
    }
    if (lostSpikes)
        *lostSpikes = w.lost;
    return w.found;
}
