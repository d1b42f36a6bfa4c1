#include "analysis/detect.h"

#include "analysis/detect_kernel.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

static void SweepScanInit(SweepScan *w, const int16_t *raw, int count, float scale, float shift,
                          const double *times, int timeCount, const SpikeParams *params,
                          double noise, int epochFirst, int epochLast, SpikeList *list)
{
    w->raw = raw;
    w->count = count;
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
    w->timeLimits = nullptr;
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

// The latest extreme of raw[start..end] in the spike's direction.
static int SweepPeakAt(const SweepScan *w, int start, int end)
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
    return peakAt;
}

static float SweepValue(const SweepScan *w, int i)
{
    return UserValue(w->raw[i], w->scale, w->shift);
}

static double SweepSlope(const SweepScan *w, int i)
{
    return w->slopeMethod ? LocalSlope(w->raw + i, SLOPE_WINDOW) : 0.0;
}

static int TriggersAtSample(const SweepScan *w, int i)
{
    return SweepTriggers(w, SweepValue(w, i), SweepSlope(w, i));
}

// ---- what was not counted ----------------------------------------------------

constexpr int REJECT_LIST_STEP = 256;

void SpikeRejectionsClear(SpikeRejections *list)
{
    list->count = 0;
    list->unstored = 0;
    for (int &n : list->reasons)
        n = 0;
}

void SpikeRejectionsFree(SpikeRejections *list)
{
    free(list->items);
    *list = SpikeRejections{};
}

RejectedCandidate *NewRejectGrowing(SpikeRejections *list)
{
    if (list->count < 0 || list->count > list->capacity) {
        ++list->unstored;
        return nullptr;
    }
    if (list->count == list->capacity) {
        size_t grown = (size_t)list->capacity + REJECT_LIST_STEP;
        RejectedCandidate *items = grown > (size_t)INT_MAX ? nullptr
            : (RejectedCandidate *)realloc(list->items, grown * sizeof(RejectedCandidate));
        if (!items) {
            ++list->unstored;
            return nullptr;
        }
        list->items = items;
        list->capacity = (int)grown;
    }
    return &list->items[list->count++];
}

// The bins start at 1 us; shorter durations go into the first one.
constexpr double REJECT_BIN_ORIGIN_MS = 0.001;

static int DurationBin(double ms)
{
    if (!(ms > REJECT_BIN_ORIGIN_MS))
        return 0;
    double bin = std::floor(std::log2(ms / REJECT_BIN_ORIGIN_MS) * REJECT_DURATION_BINS_PER_OCTAVE);
    return bin >= REJECT_DURATION_BINS ? REJECT_DURATION_BINS - 1 : (int)bin;
}

// The bins of the durations seen last in a sweep, a slot for each by a hash
// of its bits: a sweep's candidates span a few lengths of one sample
// interval, so the same durations come again and again, and each would cost
// a logarithm.
struct DurationBinMemo {
    static constexpr int SLOTS = 64;
    uint32_t bits[SLOTS];
    int bin[SLOTS]; // -1: the slot is empty
};

static int MemoizedDurationBin(DurationBinMemo *memo, float ms)
{
    uint32_t bits;
    memcpy(&bits, &ms, sizeof bits);
    int slot = (int)((bits ^ bits >> 11) % DurationBinMemo::SLOTS);
    if (memo->bin[slot] < 0 || memo->bits[slot] != bits) {
        memo->bits[slot] = bits;
        memo->bin[slot] = DurationBin(ms);
    }
    return memo->bin[slot];
}

void RejectTotalsAdd(RejectTotals *totals, const SpikeRejections *sweep)
{
    for (int r = 0; r < REJECT_REASON_COUNT; ++r)
        totals->reasons[r] += sweep->reasons[r];
    DurationBinMemo memo;
    for (int &bin : memo.bin)
        bin = -1;
    for (int k = 0; k < sweep->count; ++k) {
        const RejectedCandidate &item = sweep->items[k];
        if (item.reason != REJECT_TOO_LONG)
            continue;
        ++totals->tooLongBins[MemoizedDurationBin(&memo, item.durationMs)];
        ++totals->tooLongTimed;
    }
}

double RejectTotalsMedianTooLongMs(const RejectTotals *totals)
{
    if (totals->tooLongTimed <= 0)
        return -1;
    long long half = (totals->tooLongTimed + 1) / 2;
    long long seen = 0;
    int bin = 0;
    for (; bin < REJECT_DURATION_BINS - 1; ++bin) {
        seen += totals->tooLongBins[bin];
        if (seen >= half)
            break;
    }
    // The middle of the bin, on the same logarithmic scale.
    return REJECT_BIN_ORIGIN_MS * std::exp2((bin + 0.5) / REJECT_DURATION_BINS_PER_OCTAVE);
}

// The last sample of the candidate that starts at start, as far as it goes
// without a time limit: beyond the threshold (threshold method), or until
// the slope turns back (slope method); at most the sweep's last.
static int CandidateEnd(const SweepScan *w, int start)
{
    int j = start;
    if (w->slopeMethod) {
        while (j < w->last && !SweepCompletes(w, SweepValue(w, j), SweepSlope(w, j)))
            ++j;
        return j;
    }
    while (j < w->last && TriggersAtSample(w, j + 1))
        ++j;
    return j;
}

// The sample-by-sample measure of a candidate for the bookkeeping.
struct SampleMeasure {
    const SweepScan *w;
    int End(int start) const { return CandidateEnd(w, start); }
    int PeakAt(int start, int end) const { return SweepPeakAt(w, start, end); }
};

// The reference loop below with the bookkeeping of what it did not count,
// into x->rejects, one sample at a time: the yardstick of the vector scan
// (ExplainWithKernel), which must report exactly the same. The reference
// keeps its own loop: this one, even with the bookkeeping compiled out,
// measured a quarter slower.
static void ExplainSweep(SweepScan *w, Explanation *x)
{
    const int16_t *raw = w->raw;
    SampleMeasure m = {w};
    int inSpike = 0;
    int start = 0;
    int triggered = 0;
    for (int i = 0; i <= w->last; ++i) {
        float v = UserValue(raw[i], w->scale, w->shift);
        double slope = w->slopeMethod ? LocalSlope(raw + i, SLOPE_WINDOW) : 0.0;
        triggered = SweepTriggers(w, v, slope);
        if (triggered && !inSpike) {
            start = i;
            inSpike = 1;
            ExplainStart(x, start);
        }
        if (!inSpike)
            continue;
        x->beyond = x->beyond && triggered;
        int complete = SweepCompletes(w, v, slope);
        if (SweepTime(w, i) - SweepTime(w, start) > w->maxDurationMs) {
            inSpike = 0;
            ExplainTooLong(w, x, m, start, i);
        } else if (complete) {
            int peakAt = SweepPeakAt(w, start, i);
            ExplainCompleted(w, x, m, start, i, SpikeLatency(w, peakAt) >= 0.0);
            StoreSpike(w, peakAt);
            inSpike = 0;
        }
    }
    ExplainSweepEnd(w, x, m, inSpike, start, triggered);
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
            StoreSpike(&w, SweepPeakAt(&w, start, i));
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
// sample triggers or completes a candidate depends only on its raw value
// (threshold method) or on the raw difference raw[i+2] - raw[i] (slope
// method). Both tests therefore have exact integer forms, which the kernel in
// detect_kernel.h applies to many samples at once; the time limit is the
// reference's own double arithmetic, lane by lane.

// raw * scale + shift rounds monotonically in raw (each rounding is monotone
// and so is the exact product), so with finite values the samples that pass a
// test on the user value form one run at the low or the high end of the
// 16-bit range. Finds that run (lo 1, hi 0 when it is empty); returns 0 when
// the values are not all finite (an infinity or NaN breaks the monotony).
static int RawRangeWhere(const SweepScan *w, int (*test)(const SweepScan *, float), int *lo,
                         int *hi)
{
    if (!std::isfinite(w->scale) || !std::isfinite(w->shift))
        return 0;
    if (!std::isfinite(UserValue(INT16_MIN, w->scale, w->shift)) ||
        !std::isfinite(UserValue(INT16_MAX, w->scale, w->shift)))
        return 0;
    auto passes = [w, test](int r) {
        return test(w, UserValue((int16_t)r, w->scale, w->shift)) != 0;
    };
    int atLowest = passes(INT16_MIN);
    int atHighest = passes(INT16_MAX);
    *lo = INT16_MIN;
    *hi = INT16_MAX;
    if (atLowest == atHighest) {
        if (!atLowest) {
            *lo = 1;
            *hi = 0;
        }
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
        *lo = b;
    else
        *hi = a;
    return 1;
}

static int LevelTriggers(const SweepScan *w, float v)
{
    return SweepTriggers(w, v, 0.0);
}

static int LevelCompletes(const SweepScan *w, float v)
{
    return SweepCompletes(w, v, 0.0);
}

// The differences d = sign * (raw[i+2] - raw[i]) lie in -65535..65535.
constexpr int STEEPEST = 65535;

// slope = (raw[i+2] - raw[i]) / 2 exactly, so sign * slope > noise is
// d > 2 * noise for the integer difference d, that is d > floor(2 * noise).
static void SlopeTriggerBound(const SweepScan *w, TriggerTest *t)
{
    double twice = 2.0 * w->noise;
    if (std::isnan(twice) || twice >= STEEPEST) {
        t->never = 1;
        return;
    }
    t->slopeAbove = twice < -STEEPEST ? -STEEPEST - 1 : (int)std::floor(twice);
}

// sign * slope < completeBelow is d < 2 * completeBelow (doubling is exact),
// that is d < ceil(2 * completeBelow). Bounds beyond d's range are clamped
// to one past it.
static int SlopeCompleteBound(double completeBelow)
{
    double twice = 2.0 * completeBelow;
    if (std::isnan(twice) || twice <= -STEEPEST)
        return -STEEPEST; // never completes
    if (twice > STEEPEST)
        return STEEPEST + 1; // always completes
    return (int)std::ceil(twice);
}

// The threshold method's two ranges of raw values. They depend only on the
// channel's scaling, the levels and the polarity, which stay the same from
// sweep to sweep, so the last ones found are kept (one set for each thread):
// a gap-free recording comes in tens of thousands of frames.
static int LevelRanges(const SweepScan *w, TriggerTest *t)
{
    struct Key {
        float scale, shift, threshold, hysteresis;
        int sign;
    };
    static thread_local Key lastKey;
    static thread_local int lastValid = 0;
    static thread_local int lastRanges[4];
    Key key;
    memset(&key, 0, sizeof key); // the padding takes part in the comparison
    key.scale = w->scale;
    key.shift = w->shift;
    key.threshold = w->threshold;
    key.hysteresis = w->hysteresis;
    key.sign = w->sign;
    if (!lastValid || memcmp(&key, &lastKey, sizeof key) != 0) {
        lastValid = 0;
        if (!RawRangeWhere(w, LevelTriggers, &lastRanges[0], &lastRanges[1]) ||
            !RawRangeWhere(w, LevelCompletes, &lastRanges[2], &lastRanges[3]))
            return 0;
        lastKey = key;
        lastValid = 1;
    }
    t->lo = lastRanges[0];
    t->hi = lastRanges[1];
    t->completeLo = lastRanges[2];
    t->completeHi = lastRanges[3];
    return 1;
}

// Returns 0 when the tests have no integer form (the reference must run).
static int TriggerTestInit(const SweepScan *w, TriggerTest *t)
{
    t->never = 0;
    t->useSlope = w->slopeMethod;
    t->lo = INT16_MIN;
    t->hi = INT16_MAX;
    t->completeLo = INT16_MIN;
    t->completeHi = INT16_MAX;
    t->slopeAbove = 0;
    t->completeBelow = 0;
    t->completeBelowLanes = 0;
    t->completeMask = ~0u;
    if (w->slopeMethod) {
        SlopeTriggerBound(w, t);
        t->completeBelow = SlopeCompleteBound(w->completeBelow);
        t->completeBelowLanes = t->completeBelow;
        return 1;
    }
    if (!LevelRanges(w, t))
        return 0;
    t->never = t->lo > t->hi;
    t->completeMask = t->completeLo > t->completeHi ? 0 : ~0u;
    return 1;
}

// Vector lanes hold differences saturated to 16 bits, which compare exactly
// with a trigger bound in -32768..32766 and a completion bound in
// -32767..32767; a completion bound that no difference passes becomes one
// that no 16-bit lane passes. Returns 0 when a bound has no exact 16-bit form.
static int FitSixteenBitLanes(TriggerTest *t)
{
    if (!t->useSlope || t->never)
        return 1;
    int completeBelow = t->completeBelow <= -STEEPEST ? INT16_MIN : t->completeBelow;
    if (t->slopeAbove < INT16_MIN || t->slopeAbove > INT16_MAX - 1)
        return 0;
    if (completeBelow != INT16_MIN && (completeBelow < -INT16_MAX || completeBelow > INT16_MAX))
        return 0;
    t->completeBelowLanes = completeBelow;
    return 1;
}

namespace {

// One sample at a time, with exact integer differences.
struct PlainOps {
    typedef int Vec;
    static constexpr int LANES = 1;
    static Vec Load(const int16_t *p) { return *p; }
    static Vec Set(int x) { return x; }
    static Vec Add(Vec a, Vec b) { return (int16_t)(a + b); }
    static Vec Max(Vec a, Vec b) { return a > b ? a : b; }
    static Vec Min(Vec a, Vec b) { return a < b ? a : b; }
    static Vec Greater(Vec a, Vec b) { return a > b ? -1 : 0; }
    static Vec Equal(Vec a, Vec b) { return a == b ? -1 : 0; }
    static Vec And(Vec a, Vec b) { return a & b; }
    static Vec Or(Vec a, Vec b) { return a | b; }
    static Vec AndNot(Vec a, Vec b) { return ~a & b; }
    static Vec Xor(Vec a, Vec b) { return a ^ b; }
    static Vec Rise(const int16_t *p) { return p[2] - p[0]; }
    static Vec Fall(const int16_t *p) { return p[0] - p[2]; }
    static Vec LanesBelow(int n) { return n > 0 ? -1 : 0; }
    static uint32_t Bits(Vec mask) { return (uint32_t)mask & 1u; }
    static uint64_t Bits4(const Vec *masks)
    {
        return Bits(masks[0]) | Bits(masks[1]) << 1 | Bits(masks[2]) << 2 | Bits(masks[3]) << 3;
    }
    static uint32_t Any(Vec mask) { return (uint32_t)mask; }
    static bool All(Vec mask) { return mask != 0; }
    static int Highest(Vec x) { return x; }
    static int LatestTop(Vec, int) { return 0; }
    static uint32_t LateBits(const double *t, double origin, double limit)
    {
        return t[0] - origin > limit;
    }
    static uint32_t LateBits4(const double *t, double origin, double limit)
    {
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k)
            bits |= (uint32_t)(t[k] - origin > limit) << k;
        return bits;
    }
    static uint32_t LateBits8(const double *t, double origin, double limit)
    {
        return LateBits4(t, origin, limit) | LateBits4(t + 4, origin, limit) << 4;
    }
};

#if defined(__SSE2__)
struct Sse2Ops {
    typedef __m128i Vec;
    static constexpr int LANES = 8;
    static Vec Load(const int16_t *p) { return _mm_loadu_si128((const __m128i *)p); }
    static Vec Set(int x) { return _mm_set1_epi16((short)x); }
    static Vec Add(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static Vec Max(Vec a, Vec b) { return _mm_max_epi16(a, b); }
    static Vec Min(Vec a, Vec b) { return _mm_min_epi16(a, b); }
    static Vec Greater(Vec a, Vec b) { return _mm_cmpgt_epi16(a, b); }
    static Vec Equal(Vec a, Vec b) { return _mm_cmpeq_epi16(a, b); }
    static Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static Vec AndNot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
    static Vec Xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
    static Vec Rise(const int16_t *p) { return _mm_subs_epi16(Load(p + 2), Load(p)); }
    static Vec Fall(const int16_t *p) { return _mm_subs_epi16(Load(p), Load(p + 2)); }
    static Vec LanesBelow(int n)
    {
        return _mm_cmpgt_epi16(Set(n), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static uint32_t Bits(Vec mask)
    {
        return (uint32_t)_mm_movemask_epi8(_mm_packs_epi16(mask, _mm_setzero_si128()));
    }
    static uint64_t Bits4(const Vec *masks)
    {
        uint32_t low = (uint32_t)_mm_movemask_epi8(_mm_packs_epi16(masks[0], masks[1]));
        uint32_t high = (uint32_t)_mm_movemask_epi8(_mm_packs_epi16(masks[2], masks[3]));
        return low | high << 16;
    }
    static uint32_t Any(Vec mask) { return (uint32_t)_mm_movemask_epi8(mask); }
    static bool All(Vec mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }
    static int Highest(Vec x)
    {
        x = _mm_max_epi16(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
        x = _mm_max_epi16(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
        x = _mm_max_epi16(x, _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1)));
        return (int16_t)_mm_extract_epi16(x, 0);
    }
    static int LatestTop(Vec x, int n) { return LatestTopOfLanes<Sse2Ops>(x, n); }
    static uint32_t LateBits(const double *t, double origin, double limit)
    {
        const __m128d from = _mm_set1_pd(origin);
        const __m128d most = _mm_set1_pd(limit);
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            __m128d elapsed = _mm_sub_pd(_mm_loadu_pd(t + 2 * k), from);
            bits |= (uint32_t)_mm_movemask_pd(_mm_cmpgt_pd(elapsed, most)) << (2 * k);
        }
        return bits;
    }
    static uint32_t LateBits4(const double *t, double origin, double limit)
    {
        const __m128d from = _mm_set1_pd(origin);
        const __m128d most = _mm_set1_pd(limit);
        __m128d first = _mm_sub_pd(_mm_loadu_pd(t), from);
        __m128d second = _mm_sub_pd(_mm_loadu_pd(t + 2), from);
        return (uint32_t)_mm_movemask_pd(_mm_cmpgt_pd(first, most)) |
               (uint32_t)_mm_movemask_pd(_mm_cmpgt_pd(second, most)) << 2;
    }
    static uint32_t LateBits8(const double *t, double origin, double limit)
    {
        return LateBits(t, origin, limit);
    }
};
#endif

} // namespace

static std::atomic<int> gDetectPath{DETECT_PATH_BEST};

static int DetectAvx2Available()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    static const int has = gDetectAvx2Built && __builtin_cpu_supports("avx2");
    return has;
#else
    return 0;
#endif
}

int DetectPathAvailable(int path)
{
    switch (path) {
    case DETECT_PATH_BEST:
    case DETECT_PATH_PLAIN:
        return 1;
    case DETECT_PATH_SSE2:
#if defined(__SSE2__)
        return 1;
#else
        return 0;
#endif
    case DETECT_PATH_AVX2:
        return DetectAvx2Available();
    default:
        return 0;
    }
}

int DetectSetPath(int path)
{
    if (!DetectPathAvailable(path))
        return 0;
    gDetectPath.store(path, std::memory_order_relaxed);
    return 1;
}

static int BestPath()
{
    static const int best = DetectAvx2Available() ? DETECT_PATH_AVX2
                            : DetectPathAvailable(DETECT_PATH_SSE2) ? DETECT_PATH_SSE2
                                                                    : DETECT_PATH_PLAIN;
    return best;
}

int DetectTimeLimits(const double *times, int timeCount, double maxDurationMs, int32_t *ends)
{
    for (int k = 0; k < timeCount; ++k)
        if (!std::isfinite(times[k]) || (k > 0 && !(times[k] >= times[k - 1])))
            return 0;
    // With ascending times, a sample late for one start is late for every
    // earlier start too, so each start's limit lies at or after the one before.
    int i = 0;
    for (int s = 0; s < timeCount; ++s) {
        if (i < s)
            i = s;
        while (i < timeCount && !(times[i] - times[s] > maxDurationMs))
            ++i;
        ends[s] = i < timeCount ? i : INT32_MAX;
    }
    return 1;
}

// The path the fast scans take for the tests t: the chosen one, or single
// samples when a bound does not fit 16-bit lanes.
static int VectorPath(TriggerTest *t)
{
    int path = gDetectPath.load(std::memory_order_relaxed);
    if (path == DETECT_PATH_BEST)
        path = BestPath();
    if (path != DETECT_PATH_PLAIN && !FitSixteenBitLanes(t))
        path = DETECT_PATH_PLAIN;
    return path;
}

int32_t *DetectNewTimeLimits(const double *times, int timeCount, const SpikeParams *params)
{
    if (params->detectionMethod != 'R' || timeCount <= 0)
        return nullptr;
    int32_t *ends = (int32_t *)malloc(sizeof(int32_t) * (size_t)timeCount);
    if (ends && !DetectTimeLimits(times, timeCount, params->maxSpikeDurationMs, ends)) {
        free(ends);
        ends = nullptr;
    }
    return ends;
}

int DetectSpikesInSweep(const int16_t *raw, int count, float scale, float shift,
                        const double *times, int timeCount, const SpikeParams *params,
                        double noise, int epochFirst, int epochLast, SpikeList *list,
                        int *lostSpikes)
{
    return DetectSpikesInSweepWithLimits(raw, count, scale, shift, times, timeCount, params, noise,
                                         epochFirst, epochLast, list, lostSpikes, nullptr);
}

int DetectSpikesInSweepWithLimits(const int16_t *raw, int count, float scale, float shift,
                                  const double *times, int timeCount, const SpikeParams *params,
                                  double noise, int epochFirst, int epochLast, SpikeList *list,
                                  int *lostSpikes, const int32_t *timeLimits)
{
    SweepScan w;
    SweepScanInit(&w, raw, count, scale, shift, times, timeCount, params, noise, epochFirst,
                  epochLast, list);
    w.timeLimits = timeLimits;
    TriggerTest t;
    if (!TriggerTestInit(&w, &t))
        return DetectSpikesInSweepReference(raw, count, scale, shift, times, timeCount, params,
                                            noise, epochFirst, epochLast, list, lostSpikes);
    int path = VectorPath(&t);
    switch (path) {
    case DETECT_PATH_AVX2:
        DetectWithAvx2(&w, &t);
        break;
#if defined(__SSE2__)
    case DETECT_PATH_SSE2:
        DetectWithKernel<Sse2Ops>(&w, &t);
        break;
#endif
    default:
        DetectWithKernel<PlainOps>(&w, &t);
        break;
    }
    if (lostSpikes)
        *lostSpikes = w.lost;
    return w.found;
}

int DetectSpikesInSweepExplained(const int16_t *raw, int count, float scale, float shift,
                                 const double *times, int timeCount, const SpikeParams *params,
                                 double noise, int epochFirst, int epochLast, SpikeList *list,
                                 int *lostSpikes, SpikeRejections *rejects)
{
    return DetectSpikesInSweepExplainedWithLimits(raw, count, scale, shift, times, timeCount, params,
                                                  noise, epochFirst, epochLast, list, lostSpikes,
                                                  rejects, nullptr);
}

int DetectSpikesInSweepExplainedWithLimits(const int16_t *raw, int count, float scale, float shift,
                                           const double *times, int timeCount,
                                           const SpikeParams *params, double noise, int epochFirst,
                                           int epochLast, SpikeList *list, int *lostSpikes,
                                           SpikeRejections *rejects, const int32_t *timeLimits)
{
    SweepScan w;
    SweepScanInit(&w, raw, count, scale, shift, times, timeCount, params, noise, epochFirst,
                  epochLast, list);
    w.timeLimits = timeLimits;
    Explanation x{};
    x.rejects = rejects;
    // The plain path looks at every sample, as the reference does; tests
    // hold the vector scan to it.
    TriggerTest t;
    if (gDetectPath.load(std::memory_order_relaxed) == DETECT_PATH_PLAIN || !TriggerTestInit(&w, &t)) {
        ExplainSweep(&w, &x);
    } else {
        switch (VectorPath(&t)) {
        case DETECT_PATH_AVX2:
            ExplainWithAvx2(&w, &t, &x);
            break;
#if defined(__SSE2__)
        case DETECT_PATH_SSE2:
            ExplainWithKernel<Sse2Ops>(&w, &t, &x);
            break;
#endif
        default:
            ExplainWithKernel<PlainOps>(&w, &t, &x);
            break;
        }
    }
    if (lostSpikes)
        *lostSpikes = w.lost;
    return w.found;
}
