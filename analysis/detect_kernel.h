// The fast detection loop of DetectSpikesInSweep, written once against a small
// set of vector operations and compiled for each instruction set the program
// can use: detect.cpp instantiates it for single samples and for 128-bit
// vectors, detect_avx2.cpp (built for AVX2) for 256-bit vectors. Only those
// two files include this header.
//
// Every test here is the reference loop's test in an exact integer form, or
// the reference's own double arithmetic on more lanes at once, so each path
// finds exactly the spikes the reference finds.
//
// The records are shared; everything else here is in an unnamed namespace, so
// each of those files has its own copy, built for its own instruction set.
#pragma once

#include "analysis/detect.h"

#include <cstdint>

// Everything one sweep's detection reads, fixed for the sweep, plus what it
// has found so far.
struct SweepScan {
    const int16_t *raw;
    int count;
    int last; // highest index visited: the slope window must fit in the sweep
    int lastWhole; // highest index a vector of the kernel may start at, for samples and times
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

// The trigger and completion tests of one sweep in integer form. A range
// lo..hi of raw values (threshold method), or a bound on
// d = sign * (raw[i+2] - raw[i]) (slope method: d > slopeAbove triggers,
// d < completeBelow completes). An empty range is lo 1, hi 0.
struct TriggerTest {
    int never;    // no sample of the sweep can start a candidate
    int useSlope;
    int lo, hi;   // threshold method: lo <= raw[i] <= hi starts a candidate
    int completeLo, completeHi; // threshold method: lo <= raw[i] <= hi completes one
    uint32_t completeMask;      // threshold method: 0 when no sample completes one
    int slopeAbove;
    int completeBelow;
    int completeBelowLanes; // the same bound for differences saturated to 16 bits
    int fitsInt16; // every bound compares exactly with 16-bit (saturated) lanes
};


// The 256-bit path (detect_avx2.cpp): 1 when this build has it, and the
// sweep's detection with it (only on a processor that has AVX2).
extern const int gDetectAvx2Built;
void DetectWithAvx2(SweepScan *w, const TriggerTest *t);

namespace {

inline int LowestBit(uint32_t bits)
{
    return __builtin_ctz(bits);
}

inline int HighestBit(uint32_t bits)
{
    return 31 - __builtin_clz(bits);
}

inline int Smaller(int a, int b)
{
    return a < b ? a : b;
}

// The reference's time lookup: times[index] inside the time base, else 0.
inline double KernelTime(const SweepScan *w, int index)
{
    return index > 0 && index < w->timeCount ? w->times[index] : 0.0;
}

// Two statements, so that no compiler can fuse them into one rounding.
inline float UserValue(int16_t raw, float scale, float shift)
{
    float product = (float)raw * scale;
    return product + shift;
}

// Stores the spike whose peak is raw[peakAt] when its latency counts.
inline void StoreSpike(SweepScan *w, int peakAt)
{
    float amplitude = UserValue(w->raw[peakAt], w->scale, w->shift);
    double latency;
    if (!w->epochChosen)
        latency = KernelTime(w, peakAt) - w->onsetMs;
    else if (peakAt < w->epochFirst || peakAt > w->epochLast)
        latency = -1.0;
    else
        latency = KernelTime(w, peakAt) - KernelTime(w, w->epochFirst);
    if (!(latency >= 0.0))
        return;
    SpikeList *list = w->list;
    if (list->count >= 0 && list->count < list->capacity) {
        list->latencies[list->count] = (float)latency;
        list->amplitudes[list->count] = amplitude;
        ++list->count;
        ++w->found;
    } else if (AppendSpike(list, (float)latency, amplitude)) {
        ++w->found;
    } else {
        ++w->lost;
    }
}

// An operations record O describes vectors of O::LANES 16-bit lanes (8 or
// 16, or 1 for the plain path) by static functions: Load, Set (every lane one
// value, taken modulo 2^16), Add (modulo 2^16), Max, Min, Greater (lane-wise
// a > b as a mask), Equal, And, Or, AndNot (~a & b), Not; Rise(p) and
// Fall(p), p[k+2] - p[k] and p[k] - p[k+2] saturated to 16 bits; LanesBelow(n),
// the mask of lanes 0..n-1; Bits(mask), one bit a lane, lane 0 lowest;
// Bits4(masks), the same for four vectors; Any(mask), nonzero when a lane is
// set; Highest(x), the largest lane; and LateBits(t, origin, limit), bit k set
// when t[k] - origin > limit in double arithmetic.

// A range lo..hi of raw values as one comparison: x lies outside it exactly
// when x - lo + 32768 (modulo 2^16, read as signed) is above hi - lo - 32768.
template <class O>
struct RangeTest {
    typename O::Vec offset;
    typename O::Vec above;
    RangeTest(int lo, int hi) : offset(O::Set(32768 - lo)), above(O::Set(hi - lo - 32768)) {}
    typename O::Vec Outside(typename O::Vec x) const { return O::Greater(O::Add(x, offset), above); }
};

// sign * (p[k+2] - p[k]) lane by lane, saturated to 16 bits: exact in every
// comparison with a bound in -32767..32766.
template <class O>
inline typename O::Vec SignedRise(const int16_t *p, int sign)
{
    return sign > 0 ? O::Rise(p) : O::Fall(p);
}

// The samples of raw[i .. i + LANES - 1] that complete a candidate.
template <class O, bool Slope>
inline uint32_t CompletingBits(const SweepScan *w, const TriggerTest *t, int i)
{
    if (Slope)
        return O::Bits(O::Greater(O::Set(t->completeBelowLanes), SignedRise<O>(w->raw + i, w->sign)));
    RangeTest<O> completes(t->completeLo, t->completeHi);
    const uint32_t lanes = (1u << O::LANES) - 1;
    return ~O::Bits(completes.Outside(O::Load(w->raw + i))) & lanes & t->completeMask;
}

// The same for raw[i .. i + 7].
template <class O, bool Slope>
inline uint32_t CompletingBits8(const SweepScan *w, const TriggerTest *t, int i)
{
    uint32_t bits = 0;
    for (int k = 0; k < 8; k += O::LANES)
        bits |= CompletingBits<O, Slope>(w, t, i + k) << k;
    return bits & 0xFF;
}

template <bool Slope>
inline int CompletesAt(const SweepScan *w, const TriggerTest *t, int i)
{
    if (Slope)
        return w->sign * (w->raw[i + 2] - w->raw[i]) < t->completeBelow;
    return w->raw[i] >= t->completeLo && w->raw[i] <= t->completeHi;
}

template <bool Slope>
inline int TriggersAt(const SweepScan *w, const TriggerTest *t, int i)
{
    if (Slope)
        return w->sign * (w->raw[i + 2] - w->raw[i]) > t->slopeAbove;
    return w->raw[i] >= t->lo && w->raw[i] <= t->hi;
}

// The latest extreme of raw[start..end] in the spike's direction (the lanes
// are bit-inverted for negative spikes, which turns the lowest into the
// highest and keeps equal samples equal).
template <class O>
int PeakAt(const SweepScan *w, int start, int end)
{
    typedef typename O::Vec Vec;
    const int16_t *raw = w->raw;
    const int length = end - start + 1;
    const Vec flip = O::Set(w->sign < 0 ? -1 : 0);
    auto load = [raw, flip](int at) { return O::Xor(O::Load(raw + at), flip); };
    if (length <= O::LANES && start + O::LANES <= w->count) {
        // One vector from start: the lanes after end take the smallest value,
        // and only the lanes up to end count as found.
        const Vec inSpike = O::LanesBelow(length);
        Vec x = O::Or(O::And(inSpike, load(start)), O::AndNot(inSpike, O::Set(INT16_MIN)));
        uint32_t top = O::Bits(O::And(inSpike, O::Equal(x, O::Set(O::Highest(x)))));
        return start + HighestBit(top);
    }
    if (length > O::LANES) {
        // Whole vectors from start, the last one ending at end (it may overlap
        // the one before); then back from the end to the first holding the top.
        Vec top = load(end - (O::LANES - 1));
        for (int j = start; j < end - (O::LANES - 1); j += O::LANES)
            top = O::Max(top, load(j));
        const Vec highest = O::Set(O::Highest(top));
        for (int j = end - (O::LANES - 1); j > start - O::LANES; j -= O::LANES) {
            int at = j < start ? start : j;
            uint32_t bits = O::Bits(O::Equal(load(at), highest));
            if (bits != 0)
                return at + HighestBit(bits);
        }
    }
    int peakAt = end;
    for (int j = end - 1; j >= start; --j) {
        if (w->sign < 0 ? raw[j] < raw[peakAt] : raw[j] > raw[peakAt])
            peakAt = j;
    }
    return peakAt;
}

// Candidates that completed, kept until their peaks are searched, so that the
// follow decides between completion and the time limit without a branch.
constexpr int PENDING_SPIKES = 64;
struct Pending {
    int start[PENDING_SPIKES];
    int end[PENDING_SPIKES];
    int count;
};

template <class O>
void StorePending(SweepScan *w, Pending *pending)
{
    for (int k = 0; k < pending->count; ++k)
        StoreSpike(w, PeakAt<O>(w, pending->start[k], pending->end[k]));
    pending->count = 0;
}

// Adds the candidate start..end when completed is 1 (and keeps nothing when
// it is 0).
template <class O>
inline void AddPending(SweepScan *w, Pending *pending, int start, int end, int completed)
{
    pending->start[pending->count] = start;
    pending->end[pending->count] = end;
    pending->count += completed;
    if (pending->count == PENDING_SPIKES)
        StorePending<O>(w, pending);
}

// Follows the candidate that starts at start until it completes or is dropped,
// as the reference does: at each sample the time limit first, then the
// completion. Returns the index where it ended, or last when the sweep ended
// first (the open candidate is then discarded). LANES samples are taken at a
// time where the whole vector lies inside the sweep and inside the time base
// (index 0 and indexes beyond the time base have time 0, not times[index]).
template <class O, bool Slope>
int FollowCandidate(SweepScan *w, const TriggerTest *t, int start, Pending *pending)
{
    const double origin = KernelTime(w, start);
    int i = start;
    if (i >= 1 && i <= w->lastWhole) {
        // Most candidates end within a few samples: the first eight are
        // looked at with the fewest operations.
        uint32_t late = O::LateBits8(w->times + i, origin, w->maxDurationMs);
        uint32_t ends = late | CompletingBits8<O, Slope>(w, t, i);
        if (ends != 0) {
            int k = LowestBit(ends);
            AddPending<O>(w, pending, start, i + k, (int)(~late >> k & 1));
            return i + k;
        }
        for (i += 8; i <= w->lastWhole; i += O::LANES) {
            late = O::LateBits(w->times + i, origin, w->maxDurationMs);
            ends = late | CompletingBits<O, Slope>(w, t, i);
            if (ends == 0)
                continue;
            int k = LowestBit(ends);
            AddPending<O>(w, pending, start, i + k, (int)(~late >> k & 1));
            return i + k;
        }
    }
    for (; i <= w->last; ++i) {
        if (KernelTime(w, i) - origin > w->maxDurationMs)
            return i;
        if (CompletesAt<Slope>(w, t, i)) {
            AddPending<O>(w, pending, start, i, 1);
            return i;
        }
    }
    return w->last;
}

// The bits of one block.
template <class O>
constexpr uint64_t BlockMask()
{
    return 4 * O::LANES == 64 ? ~(uint64_t)0 : ((uint64_t)1 << (4 * O::LANES)) - 1;
}

// The samples of the block raw[i .. i + 4 * LANES - 1] that can start a
// candidate, one bit each, or 0 at once when none can (one comparison of the
// block's extreme decides that).
template <class O, bool Slope>
inline uint64_t BlockTriggers(const SweepScan *w, const TriggerTest *t, int i)
{
    typedef typename O::Vec Vec;
    Vec m[4];
    if (Slope) {
        const Vec above = O::Set(t->slopeAbove);
        for (int k = 0; k < 4; ++k)
            m[k] = SignedRise<O>(w->raw + i + k * O::LANES, w->sign);
        Vec steepest = O::Max(O::Max(m[0], m[1]), O::Max(m[2], m[3]));
        if (!O::Any(O::Greater(steepest, above)))
            return 0;
        for (int k = 0; k < 4; ++k)
            m[k] = O::Greater(m[k], above);
        return O::Bits4(m);
    }
    RangeTest<O> range(t->lo, t->hi);
    for (int k = 0; k < 4; ++k)
        m[k] = O::Add(O::Load(w->raw + i + k * O::LANES), range.offset);
    Vec nearest = O::Min(O::Min(m[0], m[1]), O::Min(m[2], m[3]));
    if (!O::Any(O::Not(O::Greater(nearest, range.above))))
        return 0;
    for (int k = 0; k < 4; ++k)
        m[k] = O::Greater(m[k], range.above);
    return ~O::Bits4(m) & BlockMask<O>();
}

// The whole sweep, a block of 4 * LANES samples at a time: the samples of a
// block that can start a candidate are found at once, and each candidate from
// the first on is followed to its end; the next one is the first trigger
// after that, in the same block or a later one.
template <class O, bool Slope>
void DetectWithKernel(SweepScan *w, const TriggerTest *t)
{
    const int block = 4 * O::LANES;
    const int lastTimed = w->timeCount > 0 ? w->timeCount - 1 : -1;
    w->lastWhole = Smaller(w->last, lastTimed) - ((O::LANES > 8 ? O::LANES : 8) - 1);
    Pending pending;
    pending.count = 0;
    int i = 0;
    if (!t->never) {
        while (i <= w->last - (block - 1)) {
            uint64_t bits = BlockTriggers<O, Slope>(w, t, i);
            int next = i + block;
            while (bits != 0) {
                next = FollowCandidate<O, Slope>(w, t, i + __builtin_ctzll(bits), &pending) + 1;
                if (next - i >= block)
                    break;
                bits &= ~(uint64_t)0 << (next - i);
                next = i + block;
            }
            i = next;
        }
        while (i <= w->last) {
            if (TriggersAt<Slope>(w, t, i))
                i = FollowCandidate<O, Slope>(w, t, i, &pending);
            ++i;
        }
    }
    StorePending<O>(w, &pending);
}

} // namespace
