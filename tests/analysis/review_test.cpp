// The candidates the detection did not count, found beside it on small
// traces: one case per reason, the counted spikes as the detection counts them.
#include "analysis/detect.h"
#include "analysis/review.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The candidates of the sweep that the detection did not count, with the
// picture's reasons: what a review picture draws of it.
int ReviewFindRejected(const int16_t *raw, int count, float scale, float shift, const double *times, int timeCount,
                       const SpikeParams *p, double noise, int epochFirst, int epochLast, ReviewCandidate *out,
                       int cap)
{
    SpikeList spikes = {};
    SpikeRejections rejects = {};
    DetectSpikesInSweepExplained(raw, count, scale, shift, times, timeCount, p, noise, epochFirst, epochLast,
                                 &spikes, nullptr, &rejects);
    int found = 0;
    for (int n : rejects.reasons)
        found += n;
    for (int k = 0; k < rejects.count && k < cap; ++k) {
        const RejectedCandidate &c = rejects.items[k];
        out[k] = ReviewCandidate{(float)SampleTime(times, timeCount, c.peakAt), raw[c.peakAt] * scale + shift,
                                 c.durationMs, c.reason};
    }
    SpikeListFree(&spikes);
    SpikeRejectionsFree(&rejects);
    return found;
}

// A trace at 0.1 ms per sample, from a rest of -60 mV: each piece holds a
// level for a number of samples.
struct Piece {
    int16_t level;
    int samples;
};

struct Case {
    const char *what;
    std::vector<Piece> trace;
    char epoch;                 // 'N': count from the onset
    float onsetMs, maxMs;
    int epochFirst, epochLast;
    int counted;
    std::vector<int> reasons;   // of the candidates not counted, in order
};

TEST(RejectedCandidates, OneCasePerReason)
{
    const Case cases[] = {
        {"a 0.5 ms spike is counted", {{-60, 50}, {20, 5}, {-60, 50}}, 'N', 0, 1, 0, 0, 1, {}},
        {"a 3 ms spike that ends slowly is too long, once", {{-60, 50}, {20, 30}, {-26, 20}, {-60, 50}}, 'N', 0, 1,
         0, 0, 0, {REVIEW_TOO_LONG}},
        {"a 3 ms spike that ends at once is counted by its last piece", {{-60, 50}, {20, 30}, {-60, 50}}, 'N', 0,
         1, 0, 0, 1, {}},
        {"two long spikes over a plateau past the hysteresis level are two",
         {{-60, 50}, {20, 30}, {-26, 5}, {20, 30}, {-26, 20}, {-60, 50}}, 'N', 0, 1, 0, 0, 0,
         {REVIEW_TOO_LONG, REVIEW_TOO_LONG}},
        {"a spike before the onset", {{-60, 20}, {20, 5}, {-60, 80}}, 'N', 5, 1, 0, 0, 0, {REVIEW_OUTSIDE_WINDOW}},
        {"a spike outside the epoch", {{-60, 20}, {20, 5}, {-60, 30}, {20, 5}, {-60, 50}}, 'B', 0, 1, 40, 99, 1,
         {REVIEW_OUTSIDE_WINDOW}},
        {"back inside the threshold, never past the hysteresis level",
         {{-60, 50}, {20, 3}, {-26, 50}}, 'N', 0, 10, 0, 0, 0, {REVIEW_NEVER_REARMED}},
        {"still past the threshold at the end", {{-60, 90}, {20, 13}}, 'N', 0, 10, 0, 0, 0, {REVIEW_OPEN_AT_END}},
    };
    for (const Case &c : cases) {
        std::vector<int16_t> raw;
        for (const Piece &p : c.trace)
            raw.insert(raw.end(), (size_t)p.samples, p.level);
        std::vector<double> times(raw.size());
        for (size_t i = 0; i < times.size(); ++i)
            times[i] = i * 0.1;
        SpikeParams p;
        SpikeParamsSetDefaults(&p);
        p.thresholdMv = -25;
        p.hysteresisMv = -28;
        p.maxSpikeDurationMs = c.maxMs;
        p.countOnsetMs = c.onsetMs;
        p.stimulusEpoch = c.epoch;
        int n = (int)raw.size(), tn = (int)times.size();
        SpikeList list = {};
        EXPECT_EQ(DetectSpikesInSweep(raw.data(), n, 1, 0, times.data(), tn, &p, 0, c.epochFirst, c.epochLast,
                                      &list, nullptr),
                  c.counted)
            << c.what;
        SpikeListFree(&list);
        ReviewCandidate found[8];
        int count = ReviewFindRejected(raw.data(), n, 1, 0, times.data(), tn, &p, 0, c.epochFirst, c.epochLast,
                                       found, 8);
        ASSERT_EQ(count, (int)c.reasons.size()) << c.what;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(found[i].reason, c.reasons[i]) << c.what;
            EXPECT_GE(found[i].value, -26) << c.what << ": marked at its peak";
        }
    }
}

TEST(RejectedCandidates, ALongCandidateLastsAsLongAsItIsBeyondTheThreshold)
{
    std::vector<int16_t> raw(50, -60);
    raw.insert(raw.end(), 30, 20);
    raw.insert(raw.end(), 20, -26);
    raw.insert(raw.end(), 50, -60);
    std::vector<double> times(raw.size());
    for (size_t i = 0; i < times.size(); ++i)
        times[i] = i * 0.1;
    SpikeParams p;
    SpikeParamsSetDefaults(&p);
    p.thresholdMv = -25;
    p.hysteresisMv = -28;
    p.maxSpikeDurationMs = 1;
    ReviewCandidate found[4];
    ASSERT_EQ(ReviewFindRejected(raw.data(), (int)raw.size(), 1, 0, times.data(), (int)times.size(), &p, 0, 0, 0,
                                 found, 4),
              1);
    // Its time beyond the threshold: from the crossing at 5 ms to the last
    // sample there, at 7.9 ms.
    EXPECT_NEAR(found[0].durationMs, 2.9, 0.05);
    EXPECT_NEAR(found[0].timeMs, 7.9, 0.05) << "the latest of the equal highest samples";
}

} // namespace
