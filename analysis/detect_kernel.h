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
    const int32_t *timeLimits; // null, or from DetectTimeLimits for times and maxDurationMs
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

// The latency of a spike whose peak is raw[peakAt]; negative or NaN when it
// does not count.
inline double SpikeLatency(const SweepScan *w, int peakAt)
{
    if (!w->epochChosen)
        return KernelTime(w, peakAt) - w->onsetMs;
    if (peakAt < w->epochFirst || peakAt > w->epochLast)
        return -1.0;
    return KernelTime(w, peakAt) - KernelTime(w, w->epochFirst);
}

// Stores the spike whose peak is raw[peakAt] when its latency counts.
inline void StoreSpike(SweepScan *w, int peakAt)
{
    double latency = SpikeLatency(w, peakAt);
    if (!(latency >= 0.0))
        return;
    if (AppendSpike(w->list, (float)latency, UserValue(w->raw[peakAt], w->scale, w->shift)))
        ++w->found;
    else
        ++w->lost;
}

// An operations record O describes vectors of O::LANES 16-bit lanes (8 or
// 16, or 1 for the plain path) by static functions: Load, Set (every lane one
// value, taken modulo 2^16), Add (modulo 2^16), Max, Min, Greater (lane-wise
// a > b as a mask), Equal, And, Or, AndNot (~a & b), Xor; Rise(p) and Fall(p),
// p[k+2] - p[k] and p[k] - p[k+2] (saturated to 16 bits in vectors, exact on
// the plain path, whose bounds need not fit 16 bits); Bits(mask), one bit a
// lane, lane 0 lowest; Bits4(masks), the same for four vectors; Any(mask) and
// All(mask), whether one or every lane is set; Highest(x), the largest lane;
// LanesBelow(n), the mask of lanes 0..n-1; LatestTop(x, n), the latest lane
// of the highest in lanes 0..n-1 (LatestTopOfLanes below, or a quicker form);
// and LateBits4(t, origin, limit), LateBits8(...) and LateBits(...), bit k
// set when t[k] - origin > limit in double arithmetic, for k < 4, k < 8 and
// k < LANES.

// The latest lane of the highest in lanes 0..n-1 of x (1 <= n <= LANES),
// with the operations O: the lanes from n on take the lowest value, and only
// lanes below n count as found.
template <class O>
int LatestTopOfLanes(typename O::Vec x, int n)
{
    const typename O::Vec inSpike = O::LanesBelow(n);
    x = O::Or(O::And(inSpike, x), O::AndNot(inSpike, O::Set(INT16_MIN)));
    uint32_t top = O::Bits(O::Equal(x, O::Set(O::Highest(x)))) & ((2u << (n - 1)) - 1);
    return HighestBit(top);
}

// The last index that eight samples, or a vector if it is longer, may start
// at when all of them must lie in the sweep and in the time base.
template <class O>
inline int LastWhole(const SweepScan *w)
{
    const int lastTimed = w->timeCount > 0 ? w->timeCount - 1 : -1;
    const int lanes = O::LANES > 8 ? O::LANES : 8;
    return (w->last < lastTimed ? w->last : lastTimed) - (lanes - 1);
}

// One sweep's detection with the operations O, for the slope method when
// Slope. The tests' bounds sit in vectors, the sweep's constants in members,
// so that the hot loops read them from registers.
template <class O, bool Slope>
class Kernel {
    typedef typename O::Vec Vec;

public:
    Kernel(SweepScan *w, const TriggerTest *t)
        : w_(w), t_(t), raw_(w->raw), times_(w->times), last_(w->last),
          lastWhole_(LastWhole<O>(w)), sign_(w->sign), maxDurationMs_(w->maxDurationMs),
          flip_(O::Set(w->sign < 0 ? -1 : 0)), pendingCount_(0)
    {
        // Threshold method: x is outside lo..hi exactly when x - lo + 32768
        // (modulo 2^16, read as signed) is above hi - lo - 32768.
        if (Slope) {
            startOffset_ = O::Set(0);
            startAbove_ = O::Set(t->slopeAbove);
            endOffset_ = O::Set(0);
            endAbove_ = O::Set(t->completeBelowLanes);
        } else {
            startOffset_ = O::Set(32768 - t->lo);
            startAbove_ = O::Set(t->hi - t->lo - 32768);
            endOffset_ = O::Set(32768 - t->completeLo);
            endAbove_ = O::Set(t->completeHi - t->completeLo - 32768);
        }
    }

    void Run()
    {
        const int block = 4 * O::LANES;
        // Locals rather than members in the loop, which the compiler can keep
        // in registers across the calls below.
        const int16_t *raw = raw_;
        const int last = last_;
        const Vec offset = startOffset_;
        const Vec above = startAbove_;
        int i = 0;
        if (!t_->never) {
            while (i <= last - (block - 1)) {
                uint64_t bits = BlockTriggers(raw + i, offset, above);
                int next = i + block;
                while (bits != 0) {
                    int end = Follow(i + __builtin_ctzll(bits));
                    if (end + 1 - i >= block) {
                        next = end + 1;
                        break;
                    }
                    bits &= ~(uint64_t)0 << (end + 1 - i);
                }
                i = next;
            }
            for (; i <= last; ++i) {
                if (TriggersAt(i))
                    i = Follow(i);
            }
        }
        StorePending();
    }

private:
    Vec SignedRise(const int16_t *p) const { return sign_ > 0 ? O::Rise(p) : O::Fall(p); }

    int TriggersAt(int i) const
    {
        if (Slope)
            return sign_ * (raw_[i + 2] - raw_[i]) > t_->slopeAbove;
        return raw_[i] >= t_->lo && raw_[i] <= t_->hi;
    }

    int CompletesAt(int i) const
    {
        if (Slope)
            return sign_ * (raw_[i + 2] - raw_[i]) < t_->completeBelow;
        return raw_[i] >= t_->completeLo && raw_[i] <= t_->completeHi;
    }

    // The samples of raw[i .. i + LANES - 1] that complete a candidate.
    uint32_t Completing(int i) const
    {
        if (Slope)
            return O::Bits(O::Greater(endAbove_, SignedRise(raw_ + i)));
        const uint32_t lanes = (uint32_t)(((uint64_t)1 << O::LANES) - 1);
        Vec outside = O::Greater(O::Add(O::Load(raw_ + i), endOffset_), endAbove_);
        return ~O::Bits(outside) & lanes & t_->completeMask;
    }

    uint32_t Completing8(int i) const
    {
        uint32_t bits = 0;
        for (int k = 0; k < 8; k += O::LANES)
            bits |= Completing(i + k) << k;
        return bits & 0xFF;
    }

    // The samples of p[0 .. 4 * LANES - 1] that can start a candidate, one
    // bit each, or 0 at once when none can: whether any sample of the block
    // passes is whether the block's extreme does. offset and above are
    // startOffset_ and startAbove_.
    uint64_t BlockTriggers(const int16_t *p, Vec offset, Vec above) const
    {
        Vec m[4];
        if (Slope) {
            for (int k = 0; k < 4; ++k)
                m[k] = SignedRise(p + k * O::LANES);
            Vec steepest = O::Max(O::Max(m[0], m[1]), O::Max(m[2], m[3]));
            if (!O::Any(O::Greater(steepest, above)))
                return 0;
            for (int k = 0; k < 4; ++k)
                m[k] = O::Greater(m[k], above);
            return O::Bits4(m);
        }
        for (int k = 0; k < 4; ++k)
            m[k] = O::Add(O::Load(p + k * O::LANES), offset);
        Vec nearest = O::Min(O::Min(m[0], m[1]), O::Min(m[2], m[3]));
        if (O::All(O::Greater(nearest, above)))
            return 0;
        for (int k = 0; k < 4; ++k)
            m[k] = O::Greater(m[k], above);
        const uint64_t blockBits =
            4 * O::LANES == 64 ? ~(uint64_t)0 : ((uint64_t)1 << (4 * O::LANES)) - 1;
        return ~O::Bits4(m) & blockBits;
    }

    // Follows the candidate that starts at start until it completes or is
    // dropped, as the reference does: at each sample the time limit first,
    // then the completion. Returns the index where it ended, or last when the
    // sweep ended first (the open candidate is then discarded).
    //
    // Most candidates end within eight samples. A threshold candidate is
    // nearly always a spike that completes there before its time limit: that
    // is tested for those eight samples at once, and its peak taken from the
    // samples at hand. Most slope candidates instead run into the time limit,
    // at an offset that the rounding of the time base varies from candidate
    // to candidate: there a sample-by-sample follow, whose branches the
    // processor predicts and runs ahead of, measured faster than finding the
    // end at once.
    int Follow(int start)
    {
        if (start < 1 || start > lastWhole_)
            return FollowFrom(start, start, KernelTime(w_, start));
        const double origin = times_[start];
        if (Slope && w_->timeLimits != nullptr) {
            int limit = w_->timeLimits[start];
            if (limit <= lastWhole_ + 1)
                return FollowToLimit(start, limit);
        }
        if (Slope) {
            for (int i = start; i < start + 8; ++i) {
                if (times_[i] - origin > maxDurationMs_)
                    return i;
                if (CompletesAt(i)) {
                    AddPending(start, i, 1);
                    return i;
                }
            }
            return FollowFrom(start, start + 8, origin);
        }
        uint32_t done = Completing8(start);
        if (__builtin_expect(done != 0, 1)) {
            // Only the times up to the completion are read: most spikes are
            // a few samples long, and the time base is often out of the
            // nearest caches.
            int k = LowestBit(done);
            uint32_t early = k < 4 ? O::LateBits4(times_ + start, origin, maxDurationMs_)
                                   : O::LateBits8(times_ + start, origin, maxDurationMs_);
            if (__builtin_expect((early & ((2u << k) - 1)) == 0, 1)) {
                int peakAt = O::LANES >= 8 ? start + LatestTop(Flipped(start), k + 1) : -1;
                AddPending(start, start + k, 1, peakAt);
                return start + k;
            }
        }
        uint32_t late = O::LateBits8(times_ + start, origin, maxDurationMs_);
        uint32_t ends = late | done;
        if (ends == 0)
            return FollowFrom(start, start + 8, origin);
        int k = LowestBit(ends);
        AddPending(start, start + k, (int)(~late >> k & 1));
        return start + k;
    }

    // A slope candidate whose time limit lies at limit, inside the sweep and
    // the time base: only the completion is left to find, a vector at a time
    // (the lanes from limit on do not count).
    int FollowToLimit(int start, int limit)
    {
        for (int i = start; i < limit; i += O::LANES) {
            uint32_t ends = Completing(i);
            if (limit - i < O::LANES)
                ends &= (1u << (limit - i)) - 1;
            if (ends != 0) {
                int end = i + LowestBit(ends);
                AddPending(start, end, 1);
                return end;
            }
        }
        return limit;
    }

    // The rest of a candidate from i on, a vector at a time where the whole
    // vector lies inside the sweep and the time base (index 0 and indexes
    // beyond the time base have time 0, not times[index]), else one sample
    // at a time.
    __attribute__((noinline)) int FollowFrom(int start, int i, double origin)
    {
        if (i >= 1) {
            for (; i <= lastWhole_; i += O::LANES) {
                uint32_t late = O::LateBits(times_ + i, origin, maxDurationMs_);
                uint32_t ends = late | Completing(i);
                if (ends == 0)
                    continue;
                int k = LowestBit(ends);
                AddPending(start, i + k, (int)(~late >> k & 1));
                return i + k;
            }
        }
        for (; i <= last_; ++i) {
            if (KernelTime(w_, i) - origin > maxDurationMs_)
                return i;
            if (CompletesAt(i)) {
                AddPending(start, i, 1);
                return i;
            }
        }
        return last_;
    }

    // Candidates that completed wait here until their peaks are searched, so
    // that the follow decides between completion and the time limit without
    // a branch: every candidate is written, and kept when it completed.
    static constexpr int PENDING = 64;

    void AddPending(int start, int end, int completed, int peakAt = -1)
    {
        pendingStart_[pendingCount_] = start;
        pendingEnd_[pendingCount_] = end;
        pendingPeak_[pendingCount_] = peakAt;
        pendingCount_ += completed;
        if (pendingCount_ == PENDING)
            StorePending();
    }

    // Stores the waiting spikes in the list; the list's fields are kept in
    // locals while there is room, and AppendSpike grows it as before.
    __attribute__((noinline)) void StorePending()
    {
        SweepScan *w = w_;
        SpikeList *list = w->list;
        const int16_t *raw = raw_;
        const float scale = w->scale;
        const float shift = w->shift;
        int count = list->count;
        int found = 0;
        for (int k = 0; k < pendingCount_; ++k) {
            int peakAt = pendingPeak_[k];
            if (peakAt < 0)
                peakAt = PeakAt(pendingStart_[k], pendingEnd_[k]);
            double latency = SpikeLatency(w, peakAt);
            if (!(latency >= 0.0))
                continue;
            float amplitude = UserValue(raw[peakAt], scale, shift);
            if (count >= 0 && count < list->capacity) {
                list->latencies[count] = (float)latency;
                list->amplitudes[count] = amplitude;
                ++count;
                ++found;
                continue;
            }
            list->count = count;
            if (AppendSpike(list, (float)latency, amplitude))
                ++found;
            else
                ++w->lost;
            count = list->count;
        }
        list->count = count;
        w->found += found;
        pendingCount_ = 0;
    }

    // The latest extreme of raw[start..end] in the spike's direction (the
    // lanes are bit-inverted for negative spikes, which turns the lowest into
    // the highest and keeps equal samples equal).
    int PeakAt(int start, int end) const
    {
        const int length = end - start + 1;
        if (length <= O::LANES && start + O::LANES <= w_->count)
            return start + LatestTop(Flipped(start), length);
        if (length > O::LANES) {
            // Whole vectors from start, the last one ending at end (it may
            // overlap the one before); then back from the end to the first
            // holding the top.
            Vec top = Flipped(end - (O::LANES - 1));
            for (int j = start; j < end - (O::LANES - 1); j += O::LANES)
                top = O::Max(top, Flipped(j));
            const Vec highest = O::Set(O::Highest(top));
            for (int j = end - (O::LANES - 1); j > start - O::LANES; j -= O::LANES) {
                int at = j < start ? start : j;
                uint32_t bits = O::Bits(O::Equal(Flipped(at), highest));
                if (bits != 0)
                    return at + HighestBit(bits);
            }
        }
        int peakAt = end;
        for (int j = end - 1; j >= start; --j) {
            if (sign_ < 0 ? raw_[j] < raw_[peakAt] : raw_[j] > raw_[peakAt])
                peakAt = j;
        }
        return peakAt;
    }

    // The samples from at, bit-inverted for negative spikes: that turns the
    // lowest into the highest and keeps equal samples equal, so a spike's
    // peak is always the latest of the highest lanes.
    Vec Flipped(int at) const { return O::Xor(O::Load(raw_ + at), flip_); }

    static int LatestTop(Vec x, int n) { return O::LatestTop(x, n); }

    SweepScan *w_;
    const TriggerTest *t_;
    const int16_t *raw_;
    const double *times_;
    int last_;
    int lastWhole_;
    int sign_;
    double maxDurationMs_;
    Vec startOffset_, startAbove_, endOffset_, endAbove_;
    Vec flip_; // all ones for negative spikes
    int pendingCount_;
    int pendingStart_[PENDING];
    int pendingEnd_[PENDING];
    int pendingPeak_[PENDING]; // -1 until searched
};

template <class O>
void DetectWithKernel(SweepScan *w, const TriggerTest *t)
{
    if (t->useSlope) {
        Kernel<O, true> kernel(w, t);
        kernel.Run();
    } else {
        Kernel<O, false> kernel(w, t);
        kernel.Run();
    }
}

} // namespace
