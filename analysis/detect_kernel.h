// The fast detection loop of DetectSpikesInSweep and the explaining scan of
// DetectSpikesInSweepExplained, written once against a small set of vector
// operations and compiled for each instruction set the program can use:
// detect.cpp instantiates them for single samples and for 128-bit vectors,
// detect_avx2.cpp (built for AVX2) for 256-bit vectors. Only those two files
// include this header.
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


// What the explaining scans keep between candidates. A candidate that ran
// out of time is reported at once, but taken back if a restart of it counts:
// a candidate that starts on the sample after the drop of one that stayed
// beyond the threshold from its start to its drop is such a restart. Until
// another candidate starts, the one waiting is the last one reported.
struct Explanation {
    SpikeRejections *rejects;
    int waiting;          // the last one reported ran out of time; a restart may yet count
    int waitingStored;    // it is the last of rejects->items, not one of the unstored
    int tooLongStart;     // its span
    int tooLongEnd;
    int droppedAt;        // the sample where its latest part ran out of time
    int droppedBeyond;    // that part stayed beyond the threshold all along
    int restart;          // the open candidate is a restart of it
    int beyond;           // the open candidate has stayed beyond the threshold so far
};

// The next free entry of list, after growing it; null, with the candidate
// counted as unstored, when it cannot grow (detect.cpp).
RejectedCandidate *NewRejectGrowing(SpikeRejections *list);

// Counts a candidate by reason and returns the entry of list it is to be
// written in, or null when it cannot be stored (it is then counted as
// unstored). The caller writes the fields one by one: a record made first
// and then copied, read back in wider pieces than it was written in,
// stalled every rejected candidate.
inline RejectedCandidate *NewReject(SpikeRejections *list, int reason)
{
    ++list->reasons[reason];
    if (list->count >= 0 && list->count < list->capacity)
        return &list->items[list->count++];
    return NewRejectGrowing(list);
}

// The 256-bit path (detect_avx2.cpp): 1 when this build has it, and the
// sweep's detection with it (only on a processor that has AVX2), counting or
// explaining.
extern const int gDetectAvx2Built;
void DetectWithAvx2(SweepScan *w, const TriggerTest *t);
void ExplainWithAvx2(SweepScan *w, const TriggerTest *t, Explanation *x);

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

// Stores the spike whose peak is raw[peakAt] when its latency (from
// SpikeLatency) counts.
inline void StoreSpikeAt(SweepScan *w, int peakAt, double latency)
{
    if (!(latency >= 0.0))
        return;
    if (AppendSpike(w->list, (float)latency, UserValue(w->raw[peakAt], w->scale, w->shift)))
        ++w->found;
    else
        ++w->lost;
}

inline void StoreSpike(SweepScan *w, int peakAt)
{
    StoreSpikeAt(w, peakAt, SpikeLatency(w, peakAt));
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
        Scan([this](int start) { return Follow(start); });
        StorePending();
    }

protected:
    // Calls follow(start) for each candidate the sweep has, in order: follow
    // returns the index where that candidate ended (last when the sweep
    // ended first), and the search for the next one goes on after it.
    template <class Follower>
    void Scan(Follower follow)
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
                    int end = follow(i + __builtin_ctzll(bits));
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
                    i = follow(i);
            }
        }
    }

    // The explaining scan below builds on these.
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
    //
    // Always inlined: with the explaining scan as its second caller, the
    // compiler stopped inlining it into the counting loop of the 128-bit path,
    // which then took 30 % longer on dense spikes.
    __attribute__((always_inline)) int Follow(int start)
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

// ---- What was not counted ---------------------------------------------------
//
// The bookkeeping of the explaining scans, shared by the sample-by-sample
// one (detect.cpp) and the vector one below. A measure M tells where a
// candidate would end without a time limit, M::End(start), and its peak,
// M::PeakAt(start, end).

template <class M>
void DescribeCandidate(RejectedCandidate *item, const SweepScan *w, M &m, int start, int end, int reason)
{
    item->start = start;
    item->end = end;
    item->peakAt = m.PeakAt(start, end);
    item->reason = reason;
    item->durationMs = (float)(KernelTime(w, end) - KernelTime(w, start));
}

// Reports the candidate start..end as not counted for reason; returns 0 when
// it could not be stored.
template <class M>
int Reject(const SweepScan *w, Explanation *x, M &m, int start, int end, int reason)
{
    RejectedCandidate *item = NewReject(x->rejects, reason);
    if (item != nullptr)
        DescribeCandidate(item, w, m, start, end, reason);
    return item != nullptr;
}

inline void ExplainStart(Explanation *x, int start)
{
    x->restart = x->waiting && start == x->droppedAt + 1 && x->droppedBeyond;
    x->beyond = 1;
    if (!x->restart)
        x->waiting = 0;
}

template <class M>
void ExplainTooLong(const SweepScan *w, Explanation *x, M &m, int start, int droppedAt)
{
    x->droppedAt = droppedAt;
    x->droppedBeyond = x->beyond;
    if (x->restart) {
        // Whether a sample ends a candidate does not depend on where the
        // candidate started, so a restart inside the stretch already
        // measured ends where it does; measuring it again on every restart
        // made a long plateau cost its length squared.
        if (start <= x->tooLongEnd)
            return;
        int end = m.End(start);
        if (end <= x->tooLongEnd)
            return;
        x->tooLongEnd = end;
        if (x->waitingStored)
            DescribeCandidate(&x->rejects->items[x->rejects->count - 1], w, m, x->tooLongStart, end,
                              REJECT_TOO_LONG);
        return;
    }
    x->tooLongStart = start;
    x->tooLongEnd = m.End(start);
    x->waitingStored = Reject(w, x, m, start, x->tooLongEnd, REJECT_TOO_LONG);
    x->waiting = 1;
}

// A restart of the candidate waiting counted: that one is taken back.
inline void TakeBackWaiting(Explanation *x)
{
    SpikeRejections *list = x->rejects;
    --list->reasons[REJECT_TOO_LONG];
    if (x->waitingStored)
        --list->count;
    else
        --list->unstored;
    x->waiting = 0;
}

// A candidate completed at end; counted tells whether its latency counted.
template <class M>
void ExplainCompleted(const SweepScan *w, Explanation *x, M &m, int start, int end, int counted)
{
    if (x->restart) {
        if (counted)
            TakeBackWaiting(x); // the candidate counted after all
        return;
    }
    if (!counted)
        Reject(w, x, m, start, end, REJECT_OUTSIDE_WINDOW);
}

// The sweep ended with a candidate open (inSpike) or not; triggered tells
// whether its last sample was beyond the threshold. One back inside the
// threshold was waiting for the trace to come back past the hysteresis level
// that re-arms the detection; the slope method has no such level.
template <class M>
void ExplainSweepEnd(const SweepScan *w, Explanation *x, M &m, int inSpike, int start, int triggered)
{
    if (inSpike && !x->restart) {
        int reason = triggered || w->slopeMethod ? REJECT_OPEN_AT_END : REJECT_NOT_REARMED;
        Reject(w, x, m, start, w->last, reason);
    }
    x->waiting = 0;
}

// The explaining scan with the operations O: the sample-by-sample scan's
// results, a candidate at a time. The counting scan's own loop finds each
// candidate and its follow where and how it ends (with the caller's table of
// time limits where there is one); what only the misses need, the first
// sample that stops triggering, where a candidate would end without a time
// limit and its peak, is searched a vector at a time with the integer tests.
template <class O, bool Slope>
class Explainer : Kernel<O, Slope> {
    typedef Kernel<O, Slope> Base;
    using Base::w_, Base::raw_, Base::last_, Base::maxDurationMs_, Base::startOffset_,
        Base::startAbove_, Base::pendingCount_, Base::pendingPeak_;
    using Base::Completing, Base::CompletesAt, Base::TriggersAt, Base::SignedRise;

public:
    Explainer(SweepScan *w, const TriggerTest *t, Explanation *x) : Base(w, t), x_(x) {}

    void Run()
    {
        ended_ = 0;
        Base::Scan([this](int start) { return ExplainCandidate(start); });
        if (!ended_)
            ExplainSweepEnd(w_, x_, *this, 0, 0, 0);
    }

    // The measure of the bookkeeping. Where a candidate ends does not depend
    // on where in it it started (see ExplainTooLong), so a start inside the
    // span measured last ends where that one did: candidates that start again
    // and again on one slow recovery are measured once.
    int End(int start)
    {
        if (start < measuredFrom_ || start > measuredEnd_) {
            measuredFrom_ = start;
            measuredEnd_ = Slope ? FirstCompleting(start, last_)
                                 : FirstNotTriggering(start + 1, last_ + 1) - 1;
        }
        return measuredEnd_;
    }

    int PeakAt(int start, int end) const { return Base::PeakAt(start, end); }

private:
    enum { ENDS_COMPLETE, ENDS_LATE, ENDS_OPEN };
    struct Ending {
        int at;
        int how;
        int peakAt; // of a completed candidate
    };

    // Lanes from i on that pass the trigger test, one bit each.
    uint32_t Triggering(int i) const
    {
        if (Slope)
            return O::Bits(O::Greater(SignedRise(raw_ + i), startAbove_));
        const uint32_t lanes = (uint32_t)(((uint64_t)1 << O::LANES) - 1);
        return ~O::Bits(O::Greater(O::Add(O::Load(raw_ + i), startOffset_), startAbove_)) & lanes;
    }

    // The first sample of from..to-1 that passes (Want) or fails the test
    // Bits, or to when none does; to is at most last + 1. Whole vectors where
    // they fit the visited samples, then one sample at a time.
    template <bool Want, class Bits, class Test>
    int FirstWhere(int from, int to, Bits bits, Test test) const
    {
        int i = from;
        for (; i < to && i <= last_ - (O::LANES - 1); i += O::LANES) {
            uint32_t found = bits(i);
            if (!Want)
                found = ~found & (uint32_t)(((uint64_t)1 << O::LANES) - 1);
            if (found != 0) {
                int at = i + LowestBit(found);
                return at < to ? at : to;
            }
        }
        for (; i < to; ++i)
            if ((test(i) != 0) == Want)
                return i;
        return to;
    }

    int FirstCompleting(int from, int to) const
    {
        return FirstWhere<true>(from, to, [this](int i) { return Completing(i); },
                                [this](int i) { return CompletesAt(i); });
    }

    int FirstNotTriggering(int from, int to) const
    {
        return FirstWhere<false>(from, to, [this](int i) { return Triggering(i); },
                                 [this](int i) { return TriggersAt(i); });
    }

    // Follows the candidate that starts at start and reports it; returns
    // where it ended.
    int ExplainCandidate(int start)
    {
        ExplainStart(x_, start);
        Ending end = Follow(start);
        if (end.how == ENDS_OPEN) {
            ExplainSweepEnd(w_, x_, *this, 1, start, TriggersAt(last_));
            ended_ = 1;
        } else if (end.how == ENDS_LATE) {
            x_->beyond = FirstNotTriggering(start, end.at + 1) > end.at;
            ExplainTooLong(w_, x_, *this, start, end.at);
        } else {
            double latency = SpikeLatency(w_, end.peakAt);
            ExplainCompleted(w_, x_, *this, start, end.at, latency >= 0.0);
            StoreSpikeAt(w_, end.peakAt, latency);
        }
        return end.at;
    }

    // Where the candidate that starts at start ends, and how, from the
    // counting scan's own follow: a completion leaves its spike waiting there
    // (taken here, with its peak when that was found), and an end without one
    // is the time limit, or the end of the sweep when the last sample was
    // still in time.
    Ending Follow(int start)
    {
        int end = Base::Follow(start);
        if (pendingCount_ > 0) {
            int peakAt = pendingPeak_[0] >= 0 ? pendingPeak_[0] : Base::PeakAt(start, end);
            pendingCount_ = 0;
            return {end, ENDS_COMPLETE, peakAt};
        }
        if (end < last_ || KernelTime(w_, last_) - KernelTime(w_, start) > maxDurationMs_)
            return {end, ENDS_LATE, -1};
        return {last_, ENDS_OPEN, -1};
    }

    Explanation *x_;
    int ended_; // the sweep ended with a candidate open, which was reported
    int measuredFrom_ = 1; // the span End measured last: none yet
    int measuredEnd_ = 0;
};

template <class O>
void ExplainWithKernel(SweepScan *w, const TriggerTest *t, Explanation *x)
{
    if (t->useSlope) {
        Explainer<O, true> explainer(w, t, x);
        explainer.Run();
    } else {
        Explainer<O, false> explainer(w, t, x);
        explainer.Run();
    }
}

} // namespace
