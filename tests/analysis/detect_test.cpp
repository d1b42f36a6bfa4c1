/*
 * Tests spike detection on sweeps of 16-bit samples, both by threshold and by slope, with
 * hand-made traces whose answers can be worked out and seeded random ones. A trace goes through a
 * detector by way of RunDetection or a direct call, and the spikes are compared exactly, not
 * within a tolerance. Hand-worked cases check the reference detector together with the instruction
 * paths, and random sweeps then take the reference as the right answer. The explaining scan is
 * held to the same spikes, and its rejected candidates are compared between paths. The chosen path
 * and the reallocation hook are shared by the whole process, so helpers put them back after use,
 * and tests must not leave either changed.
 */
#include "analysis/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// The argument list of DetectSpikesInSweepReference, whose address goes straight into a table.
// DetectOnPath repeats it so that its instances fit the same pointer type.
typedef int (*DetectFn)(const int16_t *, int, float, float, const double *, int,
                        const SpikeParams *, double, int, int, SpikeList *, int *);

// One way to detect spikes. The name goes into SCOPED_TRACE, so a failure inside a loop over
// implementations tells which one gave it.
struct Implementation {
    const char *name;
    DetectFn detect;
};

// DetectSpikesInSweep on one instruction path (the default path where this
// processor lacks it; EveryPathGivesExactlyTheReferenceResults says which).
template <int Path>
int DetectOnPath(const int16_t *raw, int count, float scale, float shift, const double *times,
                 int timeCount, const SpikeParams *p, double noise, int epochFirst, int epochLast,
                 SpikeList *list, int *lost)
{
    // The return value is ignored, so a path this processor lacks is no failure here. Tests that
    // must know which path really ran ask DetectPathAvailable first.
    DetectSetPath(Path);
    int found = DetectSpikesInSweep(raw, count, scale, shift, times, timeCount, p, noise,
                                    epochFirst, epochLast, list, lost);
    // Goes back to the best path, not to the one set before the call. Using this wrapper while a
    // ForcedPath object is alive would therefore end that object's choice early.
    DetectSetPath(DETECT_PATH_BEST);
    return found;
}

// The instruction paths without the reference, for tests that run the reference once and compare
// the paths with its result.
const Implementation FAST_PATHS[] = {
    {"plain", DetectOnPath<DETECT_PATH_PLAIN>},
    {"128-bit", DetectOnPath<DETECT_PATH_SSE2>},
    {"256-bit", DetectOnPath<DETECT_PATH_AVX2>},
};

// Copies the entries of FAST_PATHS, which has to be defined above. The reference is in the list so
// that it must meet the hand-worked expectations too; the random tests rely on it as their
// standard.
const Implementation IMPLEMENTATIONS[] = {
    FAST_PATHS[0],
    FAST_PATHS[1],
    FAST_PATHS[2],
    {"reference", DetectSpikesInSweepReference},
};

// 20 kHz: sample k lies at k / 20 ms.
std::vector<double> Timebase(int n)
{
    std::vector<double> t(n);
    // Each time is a quotient of its index, not a running sum, so that LatencyOf can form the very
    // same quotients and latencies can be compared with ==.
    for (int k = 0; k < n; ++k)
        t[k] = k / 20.0;
    return t;
}

// One entry of a SpikeList, whose latencies and amplitudes lie in two parallel arrays. The latency
// is in ms from the onset or from the first sample of the epoch, the amplitude in user units.
struct Spike {
    float latency;
    float amplitude;
};

// The result of one call, held in memory of its own. The returned count stands beside the spikes
// because tests check that it agrees with what the list received.
struct Detection {
    int returned = 0;
    int lost = 0;
    std::vector<Spike> spikes;
};

// Gives the detector a fresh, empty list and copies the entries out before the arrays are freed,
// so callers have nothing to release. The epoch bounds matter just when stimulusEpoch is set in
// the parameters.
Detection RunDetection(DetectFn detect, const std::vector<int16_t> &raw, float scale, float shift,
              const std::vector<double> &times, const SpikeParams &p, double noise,
              int epochFirst = 0, int epochLast = 0)
{
    SpikeList list = {};
    Detection d;
    d.returned = detect(raw.data(), (int)raw.size(), scale, shift, times.data(),
                        (int)times.size(), &p, noise, epochFirst, epochLast, &list, &d.lost);
    for (int k = 0; k < list.count; ++k)
        d.spikes.push_back({list.latencies[k], list.amplitudes[k]});
    SpikeListFree(&list);
    return d;
}

float UserOf(int16_t raw, float scale, float shift)
{
    // The product is stored as a float before the shift is added, so there are two roundings in a
    // fixed order. Amplitudes and random thresholds are compared exactly with this value. With raw
    // 50, scale 0.25 and shift -60 it gives 12.5 - 60 = -47.5.
    float product = (float)raw * scale;
    return product + shift;
}

// The defaults with an early onset, so that a trace of 60 samples (3 ms) has room for spikes after
// it. A peak at sample 32 then has a latency of 12 samples, 0.6 ms.
SpikeParams ShortSweepParams()
{
    SpikeParams p;
    SpikeParamsSetDefaults(&p);
    p.countOnsetMs = 1.0f; // sample 20
    return p;
}

// A trace at baselineMv with the listed samples set, in mV with 0.5 mV per count.
constexpr float SCALE = 0.5f;
// A sample to set in a Trace. The index must lie inside the trace, as it is not checked, and mv
// should be a multiple of 0.5, since the conversion to counts cuts off the rest.
struct Point {
    int index;
    float mv;
};
std::vector<int16_t> Trace(int n, float baselineMv, std::initializer_list<Point> points)
{
    // A baseline of -60 mV becomes -120 counts. With a scale of 0.5 whole millivolts survive the
    // way to counts and back without rounding, so a sample can lie exactly on a threshold.
    std::vector<int16_t> raw(n, (int16_t)(baselineMv / SCALE));
    for (const Point &pt : points)
        raw[pt.index] = (int16_t)(pt.mv / SCALE);
    return raw;
}

// Latency of a spike whose peak is at sample index, against an origin at sample origin.
float LatencyOf(int index, int origin)
{
    // Subtracts in double and rounds to float once, at the end. Subtracting two floats could
    // differ in the last bit and fail the exact comparisons.
    return (float)(index / 20.0 - origin / 20.0);
}

} // namespace

TEST(LocalSlope, LeastSquaresOverTheWindow)
{
    const int16_t ramp[] = {3, 7, 11, 15, 19};
    const int16_t bent[] = {10, -400, 17};
    EXPECT_EQ(LocalSlope(ramp, 5), 4.0);
    EXPECT_EQ(LocalSlope(ramp, SLOPE_WINDOW), 4.0);
    // Over three equally spaced samples the least-squares slope is (last - first) / 2, here (17 -
    // 10) / 2 = 3.5, so the -400 in the middle drops out.
    EXPECT_EQ(LocalSlope(bent, SLOPE_WINDOW), 3.5); // the middle sample has no weight
    // With two samples the slope is their plain difference, -400 - 10 = -410.
    EXPECT_EQ(LocalSlope(bent, 2), -410.0);
    EXPECT_EQ(LocalSlope(bent, 1), 0.0); // no second sample to read
}

TEST(SampleTime, IndexesInsideTheTimebaseOnly)
{
    const double t[] = {5.0, 6.0, 7.0};
    EXPECT_EQ(SampleTime(t, 3, 1), 6.0);
    EXPECT_EQ(SampleTime(t, 3, 2), 7.0);
    // Index 0 gives 0.0 although t[0] is 5.0, the same answer as an index outside the array. A
    // time base that starts at 0 would not show this.
    EXPECT_EQ(SampleTime(t, 3, 0), 0.0);
    EXPECT_EQ(SampleTime(t, 3, 3), 0.0);
    EXPECT_EQ(SampleTime(t, 3, -1), 0.0);
}

TEST(FirstSampleAtOrAfter, LowestIndexAtOrAfterOrZero)
{
    std::vector<double> t = Timebase(100);
    EXPECT_EQ(FirstSampleAtOrAfter(t.data(), 100, 1.0), 20);
    // 1.01 ms lies between sample 20 (1.00 ms) and sample 21 (1.05 ms), and the later one is
    // taken.
    EXPECT_EQ(FirstSampleAtOrAfter(t.data(), 100, 1.01), 21);
    EXPECT_EQ(FirstSampleAtOrAfter(t.data(), 100, -3.0), 0);
    // The last time is 4.95 ms, so no sample qualifies, and the answer is 0. A caller can't tell
    // this from a time that sample 0 already satisfies.
    EXPECT_EQ(FirstSampleAtOrAfter(t.data(), 100, 99.0), 0);
    EXPECT_EQ(FirstSampleAtOrAfter(t.data(), 0, 0.0), 0);
}

TEST(SpikeList, GrowsInStepsAndKeepsItsEntries)
{
    SpikeList list = {};
    // One entry more than a step forces a second growth, so the checks below also show that
    // entries written before it kept their values.
    for (int k = 0; k < SPIKE_LIST_STEP + 1; ++k)
        ASSERT_TRUE(AppendSpike(&list, (float)k, (float)-k));
    EXPECT_EQ(list.count, SPIKE_LIST_STEP + 1);
    EXPECT_EQ(list.capacity, 2 * SPIKE_LIST_STEP);
    EXPECT_EQ(list.latencies[0], 0.0f);
    EXPECT_EQ(list.latencies[SPIKE_LIST_STEP], (float)SPIKE_LIST_STEP);
    EXPECT_EQ(list.amplitudes[SPIKE_LIST_STEP], (float)-SPIKE_LIST_STEP);

    // A new sweep reuses the arrays.
    float *kept = list.latencies;
    // Setting the count to zero is enough to empty a list. The capacity and the arrays stay, so
    // the next append needs no reallocation and the pointer is unchanged.
    list.count = 0;
    ASSERT_TRUE(AppendSpike(&list, 1.0f, 2.0f));
    EXPECT_EQ(list.latencies, kept);
    EXPECT_EQ(list.capacity, 2 * SPIKE_LIST_STEP);
    SpikeListFree(&list);
    EXPECT_EQ(list.latencies, nullptr);
    EXPECT_EQ(list.capacity, 0);
}

namespace {
// Reallocations still allowed. It is global because the hook is a plain function pointer and has
// no argument through which a counter could be passed.
int gReallocsLeft;
void *ReallocThatRunsOut(void *block, size_t bytes)
{
    // Returns null without touching the block, as a failing realloc does, so the list still owns
    // its old array.
    if (gReallocsLeft <= 0)
        return nullptr;
    --gReallocsLeft;
    return realloc(block, bytes);
}

// Lets the next `allowed` reallocations of spike lists succeed and fails the rest.
struct FailingRealloc {
    explicit FailingRealloc(int allowed)
    {
        gReallocsLeft = allowed;
        SpikeListSetRealloc(ReallocThatRunsOut);
    }
    ~FailingRealloc() { SpikeListSetRealloc(nullptr); }
};
} // namespace

TEST(SpikeList, ListThatCannotGrowKeepsWhatItHolds)
{
    // One reallocation allowed: the latencies grow, the amplitudes cannot.
    FailingRealloc failing(1);
    SpikeList list = {};
    // One growth takes two reallocations, one for each array. When the second fails, the capacity
    // must stay at 0, although the latencies already have a larger block; otherwise the next
    // append would write past the amplitudes.
    EXPECT_FALSE(AppendSpike(&list, 1.0f, 2.0f));
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 0);

    // With two more reallocations allowed the same list grows normally, so a failed attempt leaves
    // it usable.
    gReallocsLeft = 2;
    ASSERT_TRUE(AppendSpike(&list, 1.0f, 2.0f));
    EXPECT_EQ(list.capacity, SPIKE_LIST_STEP);
    SpikeListFree(&list);
}

TEST(DetectSpikesInSweep, SpikesBeyondAFullListAreCountedAsLost)
{
    // 1030 one-sample spikes (hysteresis above the threshold completes each at once).
    SpikeParams p = ShortSweepParams();
    p.countOnsetMs = 0.0f;
    // At -22 mV a sample is above the threshold of -25 and already below this hysteresis level of
    // -20, so it starts and completes a spike at once.
    p.hysteresisMv = -20.0f;
    const int spikes = SPIKE_LIST_STEP + 6;
    // The spikes stand on the odd samples 1 to 2059. The extra samples at the end keep the last
    // one away from the final two samples, where no window of three fits.
    std::vector<int16_t> raw(2 * spikes + 4, (int16_t)(-60 / SCALE));
    for (int k = 0; k < spikes; ++k)
        raw[2 * k + 1] = (int16_t)(-22 / SCALE);
    std::vector<double> times = Timebase((int)raw.size());

    for (const Implementation &impl : IMPLEMENTATIONS) {
        SCOPED_TRACE(impl.name);
        // Made anew for each implementation, because the growth of the list uses up both allowed
        // reallocations.
        FailingRealloc failing(2); // the first growth only
        Detection d = RunDetection(impl.detect, raw, SCALE, 0.0f, times, p, 0.0);
        // The return value counts stored spikes, not found ones: 1024 of the 1030 are returned,
        // and the other 6 appear in lost.
        EXPECT_EQ(d.returned, SPIKE_LIST_STEP);
        EXPECT_EQ((int)d.spikes.size(), SPIKE_LIST_STEP);
        EXPECT_EQ(d.lost, 6);
        // The list keeps the earliest spikes. Its last entry is number 1023 counting from 0, which
        // stands on sample 2 x 1023 + 1 = 2047.
        EXPECT_EQ(d.spikes.back().latency, LatencyOf(2 * SPIKE_LIST_STEP - 1, 0));
    }
}

namespace {

// A sweep with its expected spikes in order of time. adjust changes a fresh copy of
// ShortSweepParams, and the epoch indices have an effect just in cases that also set
// stimulusEpoch.
struct EdgeCase {
    const char *name;
    std::vector<int16_t> raw;
    void (*adjust)(SpikeParams *p);
    int epochFirst;
    int epochLast;
    std::vector<Spike> expected;
};

void Keep(SpikeParams *) {}
// For downward spikes the levels swap sides: a sample below -20 starts a candidate and one above
// -15 completes it, so -16 does neither.
void Negative(SpikeParams *p)
{
    p->polarity = 'N';
    p->thresholdMv = -20.0f;
    p->hysteresisMv = -15.0f;
}

std::vector<EdgeCase> EdgeCases()
{
    // The usual spike: crosses -25 at 30, top +20 at 32, below -28 at 34.
    auto spikeAt30 = {Point{30, -20}, Point{31, 0}, Point{32, 20}, Point{33, 10}, Point{34, -30}};
    std::vector<EdgeCase> cases;
    cases.push_back({"positive threshold spike: top sample, latency from the onset",
                     Trace(60, -60, spikeAt30), Keep, 0, 0, {{LatencyOf(32, 20), 20.0f}}});
    // From the start at 30 to the completion at 34 are 4 samples, 0.2 ms. The limits here and in
    // the next case are 3.5 and 4.5 samples, half a step either side, so that rounding of the
    // times can't decide the outcome.
    cases.push_back({"completing after the longest duration drops the spike",
                     Trace(60, -60, spikeAt30),
                     [](SpikeParams *p) { p->maxSpikeDurationMs = 0.175f; }, 0, 0, {}});
    cases.push_back({"completing just within the longest duration keeps it",
                     Trace(60, -60, spikeAt30),
                     [](SpikeParams *p) { p->maxSpikeDurationMs = 0.225f; }, 0, 0,
                     {{LatencyOf(32, 20), 20.0f}}});
    cases.push_back({"plateau of two equal tops: the later one is the peak",
                     Trace(60, -60, {{30, -20}, {31, 10}, {32, 10}, {33, -30}}), Keep, 0, 0,
                     {{LatencyOf(32, 20), 10.0f}}});
    // The limit is 4.5 samples. The candidate from 30 is dropped at 35, the next one starts at 36
    // and completes at 40 after 0.2 ms, with the last of the equal tops, 39, as its peak. Had it
    // started at 35, it would be 0.25 ms long at 40 and nothing would be counted.
    cases.push_back({"dropped while still above threshold: a new candidate starts next sample",
                     Trace(60, -60, {{30, 0}, {31, 0}, {32, 0}, {33, 0}, {34, 0}, {35, 0},
                                     {36, 0}, {37, 0}, {38, 0}, {39, 0}}),
                     [](SpikeParams *p) { p->maxSpikeDurationMs = 0.225f; }, 0, 0,
                     {{LatencyOf(39, 20), 0.0f}}});
    cases.push_back({"peak before the onset is dropped, peak on the onset has latency 0",
                     Trace(60, -60, {{14, -10}, {15, 5}, {16, -40}, {19, -10}, {20, 5}, {21, -40}}),
                     Keep, 0, 0, {{0.0f, 5.0f}}});
    cases.push_back({"epoch: peak on its first sample is latency 0, one after its last is dropped",
                     Trace(80, -60, {{40, 5}, {41, -40}, {61, 5}, {62, -40}}),
                     [](SpikeParams *p) { p->stimulusEpoch = 'A'; }, 40, 60, {{0.0f, 5.0f}}});
    // With an epoch chosen, the origin is the epoch's first sample. The peak at 5 lies before the
    // onset at 20 and still counts, with a latency of 3 samples, 0.15 ms.
    cases.push_back({"epoch: peak on its last sample counts, the onset plays no part",
                     Trace(80, -60, {{5, 5}, {6, -40}, {60, 5}, {61, -40}}),
                     [](SpikeParams *p) { p->stimulusEpoch = 'F'; }, 2, 60,
                     {{LatencyOf(5, 2), 5.0f}, {LatencyOf(60, 2), 5.0f}}});
    cases.push_back({"negative polarity: below threshold starts, above hysteresis completes, "
                     "the later of two equal lows is the peak",
                     Trace(60, 0, {{30, -30}, {31, -50}, {32, -50}, {33, -16}, {34, -10}}),
                     Negative, 0, 0, {{LatencyOf(32, 20), -50.0f}}});
    cases.push_back({"a sample exactly on the threshold does not start a spike",
                     Trace(60, -60, {{30, -25}, {31, -40}}), Keep, 0, 0, {}});
    // The level is -28, and the sample at 32 is exactly that, so the candidate stays open and the
    // higher sample at 33 becomes its peak. Completing at 32 would give two spikes, with tops of
    // 20 and 25.
    cases.push_back({"a sample exactly on the hysteresis level does not complete it",
                     Trace(60, -60, {{30, -20}, {31, 20}, {32, -28}, {33, 25}, {34, -30}}), Keep,
                     0, 0, {{LatencyOf(33, 20), 25.0f}}});
    // Starts at 40 and completes at 50. The times 2.0 and 2.5 ms and the limit of 0.5 are exact in
    // binary, so this really tests equality.
    cases.push_back({"completing exactly at the longest duration keeps the spike",
                     Trace(60, -60, {{40, 0}, {41, 0}, {42, 0}, {43, 0}, {44, 0}, {45, 0},
                                     {46, 0}, {47, 0}, {48, 0}, {49, 0}, {50, -40}}),
                     [](SpikeParams *p) { p->maxSpikeDurationMs = 0.5f; }, 0, 0,
                     {{LatencyOf(49, 20), 0.0f}}});
    cases.push_back({"hysteresis on the wrong side: starts and completes on one sample",
                     Trace(60, -60, {{30, -22}}),
                     [](SpikeParams *p) { p->hysteresisMv = -20.0f; }, 0, 0,
                     {{LatencyOf(30, 20), -22.0f}}});
    // In a sweep of 40 samples the last visited one is 37, since the slope window of three must
    // still fit. The next case completes one sample later, at 38, which is not visited.
    cases.push_back({"a candidate completing on the last visited sample counts",
                     Trace(40, -60, {{34, 5}, {35, 5}, {36, 5}, {37, -40}}), Keep, 0, 0,
                     {{LatencyOf(36, 20), 5.0f}}});
    cases.push_back({"a candidate still open at the end of the sweep is discarded",
                     Trace(40, -60, {{35, 5}, {36, 5}, {37, 5}, {38, -40}}), Keep, 0, 0, {}});
    // A hysteresis level of 20 would make each sample at 10 mV a spike on its own, so an empty
    // result shows that no sample was visited.
    cases.push_back({"a sweep shorter than the slope window has no spikes",
                     Trace(2, 10, {}), [](SpikeParams *p) { p->hysteresisMv = 20.0f; }, 0, 0, {}});
    return cases;
}

} // namespace

TEST(DetectSpikesInSweep, EdgeCasesOfTheThresholdMethod)
{
    for (const EdgeCase &c : EdgeCases()) {
        // Set up again for each case, because adjust writes into it and a change must not reach
        // the next case.
        SpikeParams p = ShortSweepParams();
        c.adjust(&p);
        std::vector<double> times = Timebase((int)c.raw.size());
        for (const Implementation &impl : IMPLEMENTATIONS) {
            SCOPED_TRACE(std::string(c.name) + " [" + impl.name + "]");
            Detection d = RunDetection(impl.detect, c.raw, SCALE, 0.0f, times, p, 0.0,
                                       c.epochFirst, c.epochLast);
            EXPECT_EQ(d.returned, (int)c.expected.size());
            EXPECT_EQ(d.lost, 0);
            // Has to stop the test on a mismatch, since the loop below indexes both vectors up to
            // the expected size.
            ASSERT_EQ(d.spikes.size(), c.expected.size());
            for (size_t k = 0; k < c.expected.size(); ++k) {
                EXPECT_EQ(d.spikes[k].latency, c.expected[k].latency) << "spike " << k;
                EXPECT_EQ(d.spikes[k].amplitude, c.expected[k].amplitude) << "spike " << k;
            }
        }
    }
}

TEST(DetectSpikesInSweep, AppendsToWhatTheListAlreadyHolds)
{
    SpikeParams p = ShortSweepParams();
    std::vector<int16_t> raw = Trace(60, -60, {{30, 20}, {31, -40}});
    std::vector<double> times = Timebase(60);
    SpikeList list = {};
    ASSERT_TRUE(AppendSpike(&list, 7.0f, 8.0f));
    // The return value is the number of spikes this call added, not the length of the list, and a
    // null pointer is accepted for the lost count.
    EXPECT_EQ(DetectSpikesInSweep(raw.data(), 60, SCALE, 0.0f, times.data(), 60, &p, 0.0, 0, 0,
                                  &list, nullptr),
              1);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.latencies[0], 7.0f);
    EXPECT_EQ(list.amplitudes[1], 20.0f);
    SpikeListFree(&list);
}

TEST(DetectSpikesInSweep, NegativeCountsAndDamagedListsAreRefused)
{
    SpikeParams p = ShortSweepParams();
    p.hysteresisMv = 20.0f; // every sample would be a spike
    std::vector<int16_t> raw = Trace(60, 10, {});
    std::vector<double> times = Timebase(60);
    SpikeList list = {};
    for (const Implementation &impl : IMPLEMENTATIONS) {
        SCOPED_TRACE(impl.name);
        // INT32_MIN is the count from which nothing can be subtracted without overflow, so it must
        // be refused before the last visited index is worked out.
        for (int count : {-1, -3, INT32_MIN}) {
            EXPECT_EQ(impl.detect(raw.data(), count, SCALE, 0.0f, times.data(), 60, &p, 0.0, 0, 0,
                                  &list, nullptr),
                      0);
        }
    }
    EXPECT_EQ(list.count, 0);

    ASSERT_TRUE(AppendSpike(&list, 1.0f, 2.0f));
    // A count beyond the capacity or below zero must be refused before it is used as an index; an
    // append that trusted it would write outside the arrays.
    list.count = list.capacity + 1;
    EXPECT_FALSE(AppendSpike(&list, 1.0f, 2.0f));
    list.count = -1;
    EXPECT_FALSE(AppendSpike(&list, 1.0f, 2.0f));
    SpikeListFree(&list);
}

namespace {

// A trace made of slopes: each step adds its slope (counts per sample) for
// its length of samples, starting from 0.
struct SlopeStep {
    int length;
    int slope;
};
std::vector<int16_t> SlopeTrace(std::initializer_list<SlopeStep> steps)
{
    // The first sample is 0 and belongs to no step, so the trace has one sample more than the
    // lengths add up to. Steps {4, 2} and {4, -2} give 0 2 4 6 8 6 4 2 0. Running sums must stay
    // within 16 bits.
    std::vector<int16_t> raw(1, 0);
    for (const SlopeStep &s : steps)
        for (int k = 0; k < s.length; ++k)
            raw.push_back((int16_t)(raw.back() + s.slope));
    return raw;
}

// Parameters for the slope method. With the onset at 0, latencies count from the first sample.
SpikeParams RmsParams(char polarity)
{
    SpikeParams p = ShortSweepParams();
    p.detectionMethod = 'R';
    p.polarity = polarity;
    p.countOnsetMs = 0.0f;
    return p;
}

} // namespace

TEST(DetectSpikesInSweep, RmsMethodStartsOnARisingSlopeAndEndsOnTheFall)
{
    // Noise 3 (an RMS of 1 times a descending factor of 3): a wobble of slope
    // +-2 never starts a spike; the rise of 10 per sample does, and the fall
    // of -10 per sample completes it. The slope at i is (raw[i+2] - raw[i]) / 2.
    std::vector<int16_t> raw = SlopeTrace({{4, 2}, {4, -2}, {10, 0}, {5, 10}, {5, -10}, {20, 0}});
    std::vector<double> times = Timebase((int)raw.size());
    const float scale = 0.25f;
    const float shift = -60.0f;
    // The rise starts a candidate at i = 17 (raw[19] - raw[17] = 10 > 2 x 3);
    // the first fall steeper than -3 per sample begins at the top, i = 23.
    ASSERT_EQ(raw[23], 50);
    SpikeParams p = RmsParams('P');
    for (const Implementation &impl : IMPLEMENTATIONS) {
        SCOPED_TRACE(impl.name);
        // The level passed in already contains the descending factor. At i = 22 the slope is (40 -
        // 40) / 2 = 0 and the candidate stays open; at 23 it is (30 - 50) / 2 = -10 and completes
        // it.
        Detection d = RunDetection(impl.detect, raw, scale, shift, times, p, 3.0);
        ASSERT_EQ(d.spikes.size(), 1u);
        EXPECT_EQ(d.spikes[0].latency, LatencyOf(23, 0));
        EXPECT_EQ(d.spikes[0].amplitude, UserOf(50, scale, shift));
    }
}

TEST(DetectSpikesInSweep, RmsMethodPositiveIsTheMirrorImageOfNegative)
{
    // The same spike, upright for 'P' and upside down for 'N'. Under the rule
    // as first written ('P' starting on slope > -noise), every flat sample
    // would start a candidate and the flat stretches would fill the list.
    std::vector<int16_t> up = SlopeTrace({{10, 0}, {3, 20}, {1, 0}, {4, -15}, {20, 0},
                                          {3, 20}, {1, 0}, {4, -15}, {20, 0}});
    std::vector<int16_t> down(up.size());
    // Negating stays in range because the trace goes no higher than 60. For -32768 the negated
    // value would not fit in 16 bits.
    for (size_t k = 0; k < up.size(); ++k)
        down[k] = (int16_t)-up[k];
    std::vector<double> times = Timebase((int)up.size());
    for (const Implementation &impl : IMPLEMENTATIONS) {
        SCOPED_TRACE(impl.name);
        Detection positive =
            RunDetection(impl.detect, up, 1.0f, 0.0f, times, RmsParams('P'), 3.0);
        Detection negative =
            RunDetection(impl.detect, down, 1.0f, 0.0f, times, RmsParams('N'), 3.0);
        ASSERT_EQ(positive.spikes.size(), 2u);
        ASSERT_EQ(negative.spikes.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(positive.spikes[k].amplitude, 60.0f) << "spike " << k;
            EXPECT_EQ(negative.spikes[k].amplitude, -60.0f) << "spike " << k;
            EXPECT_EQ(positive.spikes[k].latency, negative.spikes[k].latency) << "spike " << k;
        }
        // The fall is seen two samples ahead, at i = 13, so the peak search
        // ends there: the first of the two top samples is the peak.
        EXPECT_EQ(positive.spikes[0].latency, LatencyOf(13, 0));
    }
}

TEST(DetectSpikesInSweep, RmsCompletionLevelIsAscendingOverDescendingTimesNoise)
{
    // Falls with a slope of -2: below -(1.5 / 3) x 3 = -1.5, but not below -3.
    std::vector<int16_t> raw = SlopeTrace({{10, 0}, {4, 20}, {30, -2}, {10, 0}});
    std::vector<double> times = Timebase((int)raw.size());
    struct Row {
        char polarity;
        float ascending;
        size_t spikes;
    } rows[] = {{'P', 1.5f, 1}, {'P', 3.0f, 0}, {'N', 1.5f, 1}, {'N', 3.0f, 0}};
    for (const Row &row : rows) {
        std::vector<int16_t> trace = raw;
        if (row.polarity == 'N')
            for (int16_t &x : trace)
                x = (int16_t)-x;
        SpikeParams p = RmsParams(row.polarity);
        p.ascendingSlopeFactor = row.ascending;
        // Far longer than the sweep, so the time limit can't drop a candidate. Zero spikes with an
        // ascending factor of 3 then comes from the slope never passing the completion level.
        p.maxSpikeDurationMs = 100.0f;
        for (const Implementation &impl : IMPLEMENTATIONS) {
            SCOPED_TRACE(std::string(1, row.polarity) + " ascending " +
                         std::to_string(row.ascending) + " [" + impl.name + "]");
            Detection d = RunDetection(impl.detect, trace, 1.0f, 0.0f, times, p, 3.0);
            EXPECT_EQ(d.spikes.size(), row.spikes);
        }
    }
}

// ---- The fast path against the reference ------------------------------------

TEST(DetectSpikesInSweep, FullRangeSlopesAgainstNoiseLevelsAtTheLimits)
{
    // Swings across the whole 16-bit range: slope differences up to 65535,
    // beyond what a 16-bit difference holds.
    std::vector<int16_t> raw;
    for (int k = 0; k < 40; ++k) {
        // Samples two apart differ by up to 32767 + 32768 = 65535, so the steepest slope is
        // 32767.5. As the test is strict, a noise of 32767.0 still gives spikes and one of 32767.5
        // gives none.
        const int16_t period[] = {-32768, 0, 32767, 0};
        raw.push_back(period[k % 4]);
    }
    std::vector<double> times = Timebase((int)raw.size());
    // Levels around the ends of the 16-bit range once doubled to compare with raw[i+2] - raw[i]:
    // 16383.5 gives 32767, the largest value that fits, 16384.0 gives 32768, one too many, and
    // -16384.0 and -16384.5 give -32768 and -32769.
    struct Row {
        double noise;
        bool spikes;
    } rows[] = {{32767.0, true},   {32767.5, false}, {16383.5, true},
                {16384.0, true},   {-16384.0, true}, {-16384.5, true}};
    for (char polarity : {'P', 'N'}) {
        SpikeParams p = RmsParams(polarity);
        for (const Row &row : rows) {
            Detection reference =
                RunDetection(DetectSpikesInSweepReference, raw, 1.0f, 0.0f, times, p, row.noise);
            // Checks the reference against the table first, so that a path and the reference
            // agreeing on a wrong empty result can't pass.
            EXPECT_EQ(reference.spikes.size() > 0, row.spikes);
            for (const Implementation &impl : FAST_PATHS) {
                SCOPED_TRACE(std::string(1, polarity) + " noise " + std::to_string(row.noise) +
                             " [" + impl.name + "]");
                Detection fast = RunDetection(impl.detect, raw, 1.0f, 0.0f, times, p, row.noise);
                ASSERT_EQ(fast.spikes.size(), reference.spikes.size());
                for (size_t k = 0; k < fast.spikes.size(); ++k) {
                    EXPECT_EQ(fast.spikes[k].latency, reference.spikes[k].latency) << "spike " << k;
                    EXPECT_EQ(fast.spikes[k].amplitude, reference.spikes[k].amplitude) << "spike " << k;
                }
            }
        }
    }
}

TEST(DetectPath, OnlyPathsThisProcessorHasCanBeChosen)
{
    EXPECT_TRUE(DetectPathAvailable(DETECT_PATH_BEST));
    EXPECT_TRUE(DetectPathAvailable(DETECT_PATH_PLAIN));
    EXPECT_FALSE(DetectPathAvailable(3));
    EXPECT_FALSE(DetectSetPath(3));
    EXPECT_FALSE(DetectSetPath(-2));
    EXPECT_TRUE(DetectSetPath(DETECT_PATH_PLAIN));
    // Also leaves the best path chosen for the tests that run after this one.
    EXPECT_TRUE(DetectSetPath(DETECT_PATH_BEST));
}

namespace {

// Noise around a random base with half-sine bumps of either sign on it, and about 2 samples in 100
// replaced by a stray value. Parameters are drawn separately, so whether a bump counts as a spike
// is left to chance.
std::vector<int16_t> RandomTrace(std::mt19937 &rng, int n)
{
    std::uniform_int_distribution<int> pick(0, 99);
    std::normal_distribution<double> noise(0.0, pick(rng) < 50 ? 3.0 : 40.0);
    int base = std::uniform_int_distribution<int>(-30000, 30000)(rng);
    std::vector<int16_t> raw(n);
    int spikeLeft = 0;
    int height = 0;
    int width = 1;
    for (int k = 0; k < n; ++k) {
        if (spikeLeft == 0 && pick(rng) < 2) {
            width = std::uniform_int_distribution<int>(1, 40)(rng);
            spikeLeft = width;
            height = std::uniform_int_distribution<int>(-40000, 40000)(rng);
        }
        double x = base + noise(rng);
        if (spikeLeft > 0) {
            // The phase runs from 0 up to just below 1, so a bump begins at the base, and one of
            // width 1 adds nothing.
            double phase = (double)(width - spikeLeft) / width;
            x += height * std::sin(3.14159265 * phase);
            --spikeLeft;
        }
        int glitch = pick(rng);
        if (glitch == 0)
            x = std::uniform_int_distribution<int>(-32768, 32767)(rng);
        else if (glitch == 1)
            x = pick(rng) < 50 ? -32768 : 32767; // the slope's extremes need both ends
        // Clamped while still a double: converting a value outside the 16-bit range to int16_t
        // would not be defined, and base plus bump can reach about 70000.
        raw[k] = (int16_t)std::max(-32768.0, std::min(32767.0, std::round(x)));
    }
    return raw;
}

float RandomScale(std::mt19937 &rng)
{
    // Zeros of both signs, values below the normal float range, values that overflow to infinity
    // when multiplied by a large sample, infinity and NaN. One draw in 20 takes one of these.
    const float special[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 1e35f, -1e35f,
                             std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    int kind = std::uniform_int_distribution<int>(0, 19)(rng);
    if (kind == 0)
        return special[std::uniform_int_distribution<int>(0, 7)(rng)];
    float magnitude = std::pow(10.0f, std::uniform_real_distribution<float>(-4.0f, 1.0f)(rng));
    // Kinds 1 to 7, about a third of the draws, give a negative scale. That turns the order round:
    // the larger raw value then has the smaller user value, which a comparison made on raw samples
    // must allow for.
    return kind < 8 ? -magnitude : magnitude;
}

bool SameBits(float a, float b)
{
    // Compares the bytes because == would call two NaN results different and would not tell 0.0
    // from -0.0.
    return memcmp(&a, &b, sizeof a) == 0;
}

// Makes DetectSpikesInSweep take one path for the life of the object.
struct ForcedPath {
    explicit ForcedPath(int path) { EXPECT_TRUE(DetectSetPath(path)); }
    ~ForcedPath() { DetectSetPath(DETECT_PATH_BEST); }
};

// Random sweeps, parameters and time bases through both detections on the
// instruction path `path`; fails on the first difference. Returns the number
// of spikes the sweeps gave.
int CompareRandomSweepsWithReference(int path)
{
    // A fixed seed repeats the same sweeps on each run, so a trial number in a failure can be
    // looked up again. The distributions are left to the standard library, so another library may
    // draw other values.
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> pick(0, 99);
    int spikesSeen = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        // One sweep in ten has fewer than 40 samples, down to none, which covers sweeps shorter
        // than the slope window or a vector register.
        int n = pick(rng) < 10 ? pick(rng) % 40 : std::uniform_int_distribution<int>(40, 2500)(rng);
        std::vector<int16_t> raw = RandomTrace(rng, n);
        float scale = RandomScale(rng);
        float shift = pick(rng) < 5 ? std::numeric_limits<float>::infinity()
                                    : std::uniform_real_distribution<float>(-100.0f, 100.0f)(rng);
        // Sometimes the time base covers just 70 % of the sweep. Samples past it have time 0, so
        // elapsed time can fall within a candidate.
        int timeCount = pick(rng) < 20 ? (int)(n * 0.7) : n;
        std::vector<double> times(std::max(timeCount, 1));
        // Mostly the products of the index, sometimes a running sum of an
        // interval that is not exact in binary, as the data layer makes them.
        double interval = pick(rng) < 30 ? 0.1 : 0.05;
        bool runningSum = pick(rng) < 30;
        for (int k = 0; k < timeCount; ++k)
            times[k] = runningSum && k > 0 ? times[k - 1] + interval : k * interval;

        SpikeParams p;
        SpikeParamsSetDefaults(&p);
        p.detectionMethod = pick(rng) < 50 ? 'R' : 'T';
        p.polarity = pick(rng) < 50 ? 'N' : 'P';
        p.countOnsetMs = std::uniform_real_distribution<float>(-5.0f, 60.0f)(rng);
        p.maxSpikeDurationMs = std::uniform_real_distribution<float>(-0.1f, 3.0f)(rng);
        // Thresholds exactly on a sample's user value, or one step either side of it.
        auto level = [&]() {
            // The index stays inside the trace, as at most 99 * n / 100 is used. A threshold one
            // float step to either side of a sample's value decides whether that very sample
            // passes, so a comparison that is off by the smallest amount shows.
            float v = n > 0 ? UserOf(raw[pick(rng) * n / 100], scale, shift) : 0.0f;
            int side = pick(rng) % 3;
            if (side == 0)
                return std::nextafter(v, -std::numeric_limits<float>::infinity());
            if (side == 1)
                return std::nextafter(v, std::numeric_limits<float>::infinity());
            return v;
        };
        p.thresholdMv = level();
        p.hysteresisMv = level();
        p.ascendingSlopeFactor = std::uniform_real_distribution<float>(0.5f, 4.0f)(rng);
        // A zero here leaves the ratio of the ascending to the descending factor with a zero
        // divisor.
        p.descendingSlopeFactor =
            pick(rng) < 3 ? 0.0f : std::uniform_real_distribution<float>(0.5f, 4.0f)(rng);
        double noise = pick(rng) < 5 ? -20000.0 + pick(rng) * 700.0
                                     : std::uniform_real_distribution<double>(-3.0, 400.0)(rng);
        if (pick(rng) < 10)
            noise = std::floor(noise) + 0.5 * (pick(rng) % 2); // on the integer bounds
        if (pick(rng) < 5) {
            // Where the 16-bit form of the slope test reaches its limits.
            const double limits[] = {-16384.5, -16384.25, -16384.0, -16383.5, 16383.5,
                                     16384.0, 32766.75, 32767.0, 32767.5, -0.25, 0.0};
            noise = limits[pick(rng) % 11];
        }
        if (pick(rng) < 10)
            p.ascendingSlopeFactor = p.descendingSlopeFactor; // completes exactly at -noise
        if (pick(rng) < 2)
            noise = std::numeric_limits<double>::quiet_NaN();
        int epochFirst = 0;
        int epochLast = 0;
        if (pick(rng) < 30) {
            p.stimulusEpoch = (char)('A' + pick(rng) % 6);
            // The two ends are drawn separately, so the epoch may begin before the sweep, end
            // after it or have its last sample before its first.
            epochFirst = std::uniform_int_distribution<int>(-5, n)(rng);
            epochLast = std::uniform_int_distribution<int>(-5, n + 5)(rng);
        }

        // The table of time limits, as the sweep loop makes it for its time base.
        std::vector<int32_t> limits(std::max(timeCount, 1));
        EXPECT_TRUE(DetectTimeLimits(times.data(), timeCount, p.maxSpikeDurationMs, limits.data()));

        SpikeList reference = {};
        // No count gives -1, so if one detector wrote its lost count and the other did not, the
        // comparison would fail.
        int referenceLost = -1;
        int referenceFound = DetectSpikesInSweepReference(raw.data(), n, scale, shift, times.data(),
                                                          timeCount, &p, noise, epochFirst,
                                                          epochLast, &reference, &referenceLost);
        SCOPED_TRACE("trial " + std::to_string(trial) + " method " + p.detectionMethod +
                     " polarity " + p.polarity + " scale " + std::to_string(scale) + " noise " +
                     std::to_string(noise));
        // The table of time limits may change the speed but not the result, so each sweep runs
        // without it and with it.
        for (const int32_t *table : {(const int32_t *)nullptr, (const int32_t *)limits.data()}) {
            SCOPED_TRACE(table ? "with the table of time limits" : "without it");
            SpikeList fast = {};
            int fastLost = -1;
            int fastFound = DetectSpikesInSweepWithLimits(raw.data(), n, scale, shift, times.data(),
                                                          timeCount, &p, noise, epochFirst,
                                                          epochLast, &fast, &fastLost, table);
            EXPECT_EQ(fastFound, referenceFound);
            EXPECT_EQ(fastLost, referenceLost);
            EXPECT_EQ(fast.count, reference.count);
            // Bounded by both counts, because the expectations above carry on after a mismatch and
            // the shorter list must not be read past its end.
            for (int k = 0; k < fast.count && k < reference.count; ++k) {
                EXPECT_TRUE(SameBits(fast.latencies[k], reference.latencies[k])) << "spike " << k;
                EXPECT_TRUE(SameBits(fast.amplitudes[k], reference.amplitudes[k])) << "spike " << k;
                if (testing::Test::HasFailure())
                    break;
            }
            SpikeListFree(&fast);
        }
        {
            // The explaining scan counts the same spikes, and every candidate
            // it reports lies in the sweep with its peak inside its span.
            SpikeList explained = {};
            SpikeRejections rejects = {};
            int explainedLost = -1;
            int explainedFound = DetectSpikesInSweepExplained(
                raw.data(), n, scale, shift, times.data(), timeCount, &p, noise, epochFirst,
                epochLast, &explained, &explainedLost, &rejects);
            EXPECT_EQ(explainedFound, referenceFound);
            EXPECT_EQ(explainedLost, referenceLost);
            EXPECT_EQ(explained.count, reference.count);
            for (int k = 0; k < explained.count && k < reference.count; ++k)
                EXPECT_TRUE(SameBits(explained.latencies[k], reference.latencies[k])) << "spike " << k;
            int reasons = 0;
            for (int r = 0; r < REJECT_REASON_COUNT; ++r)
                reasons += rejects.reasons[r];
            // Each rejected candidate is counted under one reason, whether it was stored or not,
            // so the reasons add up to both counts together.
            EXPECT_EQ(reasons, rejects.count + rejects.unstored);
            for (int k = 0; k < rejects.count; ++k) {
                const RejectedCandidate &c = rejects.items[k];
                EXPECT_TRUE(0 <= c.start && c.start <= c.peakAt && c.peakAt <= c.end && c.end < n)
                    << "candidate " << k << ": " << c.start << " " << c.peakAt << " " << c.end;
                EXPECT_TRUE(c.reason >= 0 && c.reason < REJECT_REASON_COUNT);
            }
            // Skipping between candidates changes nothing of what is reported.
            SpikeList everySample = {};
            SpikeRejections slowly = {};
            DetectSetPath(DETECT_PATH_PLAIN);
            DetectSpikesInSweepExplained(raw.data(), n, scale, shift, times.data(), timeCount, &p,
                                         noise, epochFirst, epochLast, &everySample, nullptr, &slowly);
            // Puts back the path under test. Without this the remaining trials would run on the
            // plain path and compare it with the reference again and again. A ForcedPath here
            // would not do, as its end chooses the best path.
            DetectSetPath(path);
            EXPECT_EQ(slowly.count, rejects.count);
            for (int k = 0; k < slowly.count && k < rejects.count; ++k) {
                const RejectedCandidate &a = slowly.items[k], &b = rejects.items[k];
                EXPECT_TRUE(a.start == b.start && a.end == b.end && a.peakAt == b.peakAt &&
                            a.reason == b.reason)
                    << "candidate " << k << ": " << a.start << "/" << b.start;
            }
            SpikeListFree(&everySample);
            SpikeRejectionsFree(&slowly);
            SpikeListFree(&explained);
            SpikeRejectionsFree(&rejects);
        }
        // Added up so that the caller can require enough spikes; sweeps without any would agree
        // too easily.
        spikesSeen += reference.count;
        SpikeListFree(&reference);
        if (testing::Test::HasFailure())
            break;
    }
    return spikesSeen;
}

} // namespace

// One trace per reason a candidate is not counted, at 20 kHz with the
// defaults (threshold -25 mV, hysteresis -28 mV, at most 1 ms = 20 samples)
// and the onset at sample 20; the last visited sample is the third from the
// end. -26 mV lies between the hysteresis level and the threshold: a
// candidate there neither completes nor starts again.
TEST(DetectSpikesInSweep, WhatIsNotCountedAndWhy)
{
    // first is compared just when something was rejected, so cases without a rejection leave it
    // empty. The order of reasons follows the REJECT_ values used as indices.
    struct Case {
        const char *name;
        std::vector<int16_t> raw;
        void (*adjust)(SpikeParams *);
        int epochFirst, epochLast;
        double noise;
        int counted;
        int reasons[REJECT_REASON_COUNT]; // too long, outside the window, not re-armed, open at end
        RejectedCandidate first;          // start, end, peak, reason (duration not compared)
    };
    auto keep = [](SpikeParams *) {};
    // Both ends are included: range(30, 59, 5) sets 30 samples, 1.45 ms from the first to the
    // last.
    auto range = [](int from, int to, float mv) {
        std::vector<Point> points;
        for (int i = from; i <= to; ++i)
            points.push_back({i, mv});
        return points;
    };
    auto trace = [](int n, std::vector<std::vector<Point>> parts) {
        std::vector<int16_t> raw = Trace(n, -60, {});
        for (const std::vector<Point> &part : parts)
            for (const Point &pt : part)
                raw[pt.index] = (int16_t)(pt.mv / SCALE);
        return raw;
    };
    // The slope method on a ramp of 2 counts a sample (slope 2 > noise 1), a
    // flat top that neither triggers nor completes, and a fall of 4 a sample.
    std::vector<int16_t> ramp(140, 0);
    // The slope at 29 is (2 - 0) / 2 = 1, not above the noise of 1, and at 30 it is (4 - 0) / 2 =
    // 2, which starts the candidate. The fall first shows at 99, as (56 - 60) / 2 = -2, which is
    // the end the last case expects.
    for (int i = 30; i < 140; ++i)
        ramp[i] = (int16_t)(i <= 60 ? 2 * (i - 30) : i <= 100 ? 60 : 60 - 4 * (i - 100));
    const Case cases[] = {
        {"above the threshold for 1.45 ms, then between the levels until 4 ms",
         trace(120, {range(30, 59, 5), range(60, 109, -26)}), keep, 0, 0, 0.0, 0, {1, 0, 0, 0},
         {30, 59, 59, REJECT_TOO_LONG, 0}},
        {"1.5 ms above the threshold and then back below the hysteresis level counts",
         trace(100, {range(30, 59, 5)}), keep, 0, 0, 0.0, 1, {0, 0, 0, 0}, {}},
        {"a peak before the onset",
         trace(60, {{{10, 20}}, {{30, 20}}}), keep, 0, 0, 0.0, 1, {0, 1, 0, 0},
         {10, 11, 10, REJECT_OUTSIDE_WINDOW, 0}},
        {"a peak one sample after the chosen epoch",
         trace(60, {{{41, 20}}, {{30, 20}}}), [](SpikeParams *p) { p->stimulusEpoch = 'B'; }, 25,
         40, 0.0, 1, {0, 1, 0, 0}, {41, 42, 41, REJECT_OUTSIDE_WINDOW, 0}},
        {"a second crossing inside an open candidate is part of it",
         trace(60, {{{30, 5}}, range(31, 34, -26), {{35, 10}}, {{36, -26}}}), keep, 0, 0, 0.0, 1,
         {0, 0, 0, 0}, {}},
        {"back inside the threshold, never past the hysteresis level before the end",
         trace(50, {range(35, 36, 5), range(37, 49, -26)}), keep, 0, 0, 0.0, 0, {0, 0, 1, 0},
         {35, 47, 36, REJECT_NOT_REARMED, 0}},
        {"two long spikes over a plateau past the hysteresis level are two",
         trace(160, {range(30, 59, 5), range(60, 64, -26), range(65, 94, 5), range(95, 129, -26)}),
         keep, 0, 0, 0.0, 0, {2, 0, 0, 0}, {30, 59, 59, REJECT_TOO_LONG, 0}},
        {"still open when the sweep ends", trace(40, {range(35, 39, 5)}), keep, 0, 0, 0.0, 0,
         {0, 0, 0, 1}, {35, 37, 37, REJECT_OPEN_AT_END, 0}},
        {"slope method: a rise, then a flat top for 2 ms", ramp,
         [](SpikeParams *p) { p->detectionMethod = 'R'; }, 0, 0, 1.0, 0, {1, 0, 0, 0},
         {30, 99, 99, REJECT_TOO_LONG, 0}},
    };
    const struct {
        const char *name;
        int path;
    } paths[] = {{"plain", DETECT_PATH_PLAIN}, {"128-bit", DETECT_PATH_SSE2}, {"256-bit", DETECT_PATH_AVX2}};
    for (const Case &c : cases)
    for (const auto &path : paths) {
        if (!DetectPathAvailable(path.path))
            continue;
        SCOPED_TRACE(std::string(c.name) + ", " + path.name + " path");
        // Created after the availability check, since it would report a failure for a missing
        // path.
        ForcedPath forced(path.path);
        SpikeParams p = ShortSweepParams();
        c.adjust(&p);
        std::vector<double> times = Timebase((int)c.raw.size());
        // Passes DetectSpikesInSweep itself and not a DetectOnPath wrapper, which would set the
        // best path on return, so that the explaining calls below would no longer run on the path
        // under test.
        Detection fast = RunDetection(DetectSpikesInSweep, c.raw, SCALE, 0.0f, times, p, c.noise,
                                      c.epochFirst, c.epochLast);
        SpikeList list = {};
        SpikeRejections rejects = {};
        int found = DetectSpikesInSweepExplained(c.raw.data(), (int)c.raw.size(), SCALE, 0.0f,
                                                 times.data(), (int)times.size(), &p, c.noise,
                                                 c.epochFirst, c.epochLast, &list, nullptr, &rejects);
        EXPECT_EQ(found, c.counted);
        // Must stop on a mismatch: the loop below indexes fast.spikes by the length of the other
        // list.
        ASSERT_EQ(fast.returned, c.counted);
        for (int k = 0; k < list.count; ++k)
            EXPECT_EQ(list.latencies[k], fast.spikes[k].latency);
        for (int r = 0; r < REJECT_REASON_COUNT; ++r)
            EXPECT_EQ(rejects.reasons[r], c.reasons[r]) << "reason " << r;
        if (rejects.count > 0) {
            const RejectedCandidate &got = rejects.items[0];
            EXPECT_EQ(got.start, c.first.start);
            EXPECT_EQ(got.end, c.first.end);
            EXPECT_EQ(got.peakAt, c.first.peakAt);
            EXPECT_EQ(got.reason, c.first.reason);
            EXPECT_FLOAT_EQ(got.durationMs, (float)(times[got.end] - times[got.start]));
        }
        // A list that can store nothing counts the same candidates, all unstored.
        SpikeRejections full = {};
        // A count above the capacity of 0 marks the reject list as damaged, so nothing can be
        // stored while the counters still run.
        full.count = 1;
        list.count = 0;
        DetectSpikesInSweepExplained(c.raw.data(), (int)c.raw.size(), SCALE, 0.0f, times.data(),
                                     (int)times.size(), &p, c.noise, c.epochFirst, c.epochLast,
                                     &list, nullptr, &full);
        int rejected = 0;
        for (int r = 0; r < REJECT_REASON_COUNT; ++r) {
            EXPECT_EQ(full.reasons[r], c.reasons[r]) << "reason " << r << ", nothing stored";
            rejected += c.reasons[r];
        }
        EXPECT_EQ(full.unstored, rejected);
        SpikeListFree(&list);
        SpikeRejectionsFree(&rejects);
    }
}

namespace {

// Everything the explaining scan reports for one sweep.
struct Explained {
    int found = 0;
    int lost = -1;
    std::vector<Spike> spikes;
    std::vector<RejectedCandidate> rejects;
    int unstored = 0;
    int reasons[REJECT_REASON_COUNT] = {};
};

// One sweep through the explaining scan. damaged: a reject list whose count
// lies beyond its capacity, so that every candidate is counted as unstored.
Explained RunExplained(const std::vector<int16_t> &raw, float scale, const std::vector<double> &times,
                       int timeCount, const SpikeParams &p, double noise, int epochFirst,
                       int epochLast, const int32_t *limits, bool damaged)
{
    SpikeList list = {};
    SpikeRejections rejects = {};
    if (damaged)
        rejects.count = 1;
    Explained e;
    e.found = DetectSpikesInSweepExplainedWithLimits(raw.data(), (int)raw.size(), scale, 0.0f,
                                                     times.data(), timeCount, &p, noise, epochFirst,
                                                     epochLast, &list, &e.lost, &rejects, limits);
    for (int k = 0; k < list.count; ++k)
        e.spikes.push_back({list.latencies[k], list.amplitudes[k]});
    // A damaged list still has its made-up count of 1 but no items behind it, so copying must be
    // skipped.
    for (int k = 0; k < rejects.count && !damaged; ++k)
        e.rejects.push_back(rejects.items[k]);
    e.unstored = rejects.unstored;
    for (int r = 0; r < REJECT_REASON_COUNT; ++r)
        e.reasons[r] = rejects.reasons[r];
    SpikeListFree(&list);
    SpikeRejectionsFree(&rejects);
    return e;
}

// Stops at a difference in length, because the loops index both sides. Such a stop leaves just
// this function, so the caller has to ask HasFailure before going on.
void ExpectSameExplanation(const Explained &got, const Explained &want)
{
    EXPECT_EQ(got.found, want.found);
    EXPECT_EQ(got.lost, want.lost);
    EXPECT_EQ(got.unstored, want.unstored);
    for (int r = 0; r < REJECT_REASON_COUNT; ++r)
        EXPECT_EQ(got.reasons[r], want.reasons[r]) << "reason " << r;
    ASSERT_EQ(got.spikes.size(), want.spikes.size());
    for (size_t k = 0; k < got.spikes.size(); ++k) {
        EXPECT_TRUE(SameBits(got.spikes[k].latency, want.spikes[k].latency)) << "spike " << k;
        EXPECT_TRUE(SameBits(got.spikes[k].amplitude, want.spikes[k].amplitude)) << "spike " << k;
    }
    ASSERT_EQ(got.rejects.size(), want.rejects.size());
    for (size_t k = 0; k < got.rejects.size(); ++k) {
        const RejectedCandidate &a = got.rejects[k], &b = want.rejects[k];
        EXPECT_TRUE(a.start == b.start && a.end == b.end && a.peakAt == b.peakAt &&
                    a.reason == b.reason && SameBits(a.durationMs, b.durationMs))
            << "candidate " << k << ": start " << a.start << "/" << b.start << " end " << a.end
            << "/" << b.end << " peak " << a.peakAt << "/" << b.peakAt << " reason " << a.reason
            << "/" << b.reason;
    }
}

// A trace of flat stretches and ramps between raw levels around the threshold
// (thresholdRaw) and the hysteresis level (hysteresisRaw) of a positive
// spike: well back, between the two, just past the threshold and far past it,
// each 1 to 80 samples long, with a little noise on some. It gives plateaus
// that outlive the time limit and start again, candidates that never re-arm,
// slow recoveries that the slope method follows, and candidates open at the
// end of the sweep.
std::vector<int16_t> PlateauTrace(std::mt19937 &rng, int n, int thresholdRaw, int hysteresisRaw)
{
    std::uniform_int_distribution<int> pick(0, 99);
    // The levels sit on each limit and one count beyond it, so strict and non-strict comparisons
    // give different results.
    const int levels[] = {hysteresisRaw - 200, hysteresisRaw - 1, hysteresisRaw,
                          (hysteresisRaw + thresholdRaw) / 2, thresholdRaw, thresholdRaw + 1,
                          thresholdRaw + 300, 32767};
    std::vector<int16_t> raw;
    int at = levels[pick(rng) % 8];
    while ((int)raw.size() < n) {
        int length = std::uniform_int_distribution<int>(1, 80)(rng);
        int to = levels[pick(rng) % 8];
        bool ramp = pick(rng) < 40;
        int jitter = pick(rng) < 30 ? 3 : 0;
        for (int k = 0; k < length && (int)raw.size() < n; ++k) {
            // The ramp reaches its target exactly on the last step: from 0 to 300 in 3 samples
            // gives 100, 200, 300. Jitter is added afterwards and does not carry over, so the next
            // stretch begins from the true level.
            int x = ramp ? at + (to - at) * (k + 1) / length : to;
            x += jitter ? std::uniform_int_distribution<int>(-jitter, jitter)(rng) : 0;
            raw.push_back((int16_t)std::max(-32768, std::min(32767, x)));
        }
        at = to;
    }
    return raw;
}

} // namespace

// The explaining scan on every vector path, with and without the table of
// time limits, against the sample-by-sample scan of the plain path: the same
// spikes, and the same candidates not counted, field for field.
TEST(DetectSpikesInSweepExplained, EveryPathReportsExactlyWhatThePlainScanReports)
{
    std::mt19937 rng(20270104);
    std::uniform_int_distribution<int> pick(0, 99);
    long candidates = 0, restarts = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        int n = pick(rng) < 10 ? pick(rng) % 40 : std::uniform_int_distribution<int>(40, 3000)(rng);
        SpikeParams p;
        SpikeParamsSetDefaults(&p);
        p.detectionMethod = pick(rng) < 50 ? 'R' : 'T';
        p.polarity = pick(rng) < 50 ? 'N' : 'P';
        const float scale = pick(rng) < 20 ? 0.05f : 1.0f;
        const int sign = p.polarity == 'N' ? -1 : 1;
        int thresholdRaw = std::uniform_int_distribution<int>(-2000, 2000)(rng);
        // The level lies between 400 counts below the threshold and 20 above it, so some trials
        // have hysteresis on the wrong side, where one sample can start and complete a spike.
        int hysteresisRaw = thresholdRaw - std::uniform_int_distribution<int>(-20, 400)(rng);
        std::vector<int16_t> raw = pick(rng) < 80 ? PlateauTrace(rng, n, thresholdRaw, hysteresisRaw)
                                                  : RandomTrace(rng, n);
        if (sign < 0)
            for (int16_t &x : raw)
                x = (int16_t)std::max(-32768, std::min(32767, -x));
        // With a shift of 0 this is the same product a raw sample gives, so samples at the trace's
        // own levels lie exactly on the threshold or hysteresis value.
        p.thresholdMv = (float)(sign * thresholdRaw) * scale;
        p.hysteresisMv = (float)(sign * hysteresisRaw) * scale;
        const float durations[] = {1.0f, -0.05f, 0.0f};
        p.maxSpikeDurationMs = pick(rng) < 15 ? durations[pick(rng) % 3]
                                              : std::uniform_real_distribution<float>(0.0f, 4.0f)(rng);
        p.ascendingSlopeFactor = std::uniform_real_distribution<float>(0.5f, 4.0f)(rng);
        p.descendingSlopeFactor = std::uniform_real_distribution<float>(0.5f, 4.0f)(rng);
        double noise = std::uniform_real_distribution<double>(-2.0, 60.0)(rng);
        if (pick(rng) < 5)
            noise = -20000.0; // no 16-bit form: the vector paths take single lanes
        // Uneven steps: some repeated times, some longer gaps; sometimes a
        // time base shorter than the sweep, and one that does not start at 0
        // (sample 0 and the samples past the time base have time 0).
        int timeCount = pick(rng) < 25 ? n * 2 / 3 : n;
        std::vector<double> times(std::max(timeCount, 1));
        const double origins[] = {0.0, 0.0, -3.0, 2.5, -50.0};
        times[0] = origins[pick(rng) % 5];
        for (int k = 1; k < timeCount; ++k) {
            int kind = pick(rng);
            double step = kind < 5 ? 0.0 : kind < 15 ? 0.35 : kind < 60 ? 0.05 : 0.1;
            // Steps are zero or positive, so the times never fall, which DetectTimeLimits needs in
            // order to make a table.
            times[k] = times[k - 1] + step;
        }
        int epochFirst = 0, epochLast = 0;
        if (pick(rng) < 30) {
            p.stimulusEpoch = (char)('A' + pick(rng) % 6);
            epochFirst = std::uniform_int_distribution<int>(0, std::max(n - 1, 0))(rng);
            // Drawn from epochFirst upwards, so the epoch is in order here, though it may end a
            // few samples past the sweep.
            epochLast = std::uniform_int_distribution<int>(epochFirst, n + 5)(rng);
        } else {
            p.countOnsetMs = std::uniform_real_distribution<float>(-1.0f, 40.0f)(rng);
        }
        const bool damaged = pick(rng) < 15;
        std::vector<int32_t> limits(std::max(timeCount, 1));
        ASSERT_TRUE(DetectTimeLimits(times.data(), timeCount, p.maxSpikeDurationMs, limits.data()));
        SCOPED_TRACE("trial " + std::to_string(trial) + " method " + p.detectionMethod +
                     " polarity " + p.polarity + " noise " + std::to_string(noise));

        // The plain path sets the expected result, once per trial and without the table. The
        // vector paths are then compared with it.
        DetectSetPath(DETECT_PATH_PLAIN);
        Explained want = RunExplained(raw, scale, times, timeCount, p, noise, epochFirst, epochLast,
                                      nullptr, damaged);
        for (int path : {DETECT_PATH_SSE2, DETECT_PATH_AVX2}) {
            // A refused path means this processor lacks it, and it is left out.
            if (!DetectSetPath(path))
                continue;
            for (const int32_t *table : {(const int32_t *)nullptr, (const int32_t *)limits.data()}) {
                SCOPED_TRACE(std::string(path == DETECT_PATH_AVX2 ? "256-bit" : "128-bit") +
                             (table ? " with the table" : " without the table"));
                ExpectSameExplanation(RunExplained(raw, scale, times, timeCount, p, noise,
                                                   epochFirst, epochLast, table, damaged),
                                      want);
            }
        }
        // Done before the early return below, so that a failing trial doesn't leave a vector path
        // chosen for later tests.
        DetectSetPath(DETECT_PATH_BEST);
        for (int r = 0; r < REJECT_REASON_COUNT; ++r)
            candidates += want.reasons[r];
        for (size_t k = 1; k < want.rejects.size(); ++k)
            restarts += want.rejects[k].reason == REJECT_TOO_LONG &&
                        want.rejects[k - 1].end - want.rejects[k - 1].start > 40;
        if (testing::Test::HasFailure())
            return;
    }
    // The traces must give candidates of every kind for the comparison to mean much.
    EXPECT_GT(candidates, 20000);
    EXPECT_GT(restarts, 100);
}

// Each start's first index past the time limit; no table for times that
// do not ascend.
TEST(DetectTimeLimits, FirstIndexPastTheLimitForEachStart)
{
    // Marks a start from which no later time passes the limit. As the largest index value, it
    // compares as later than any sample.
    const int32_t NONE = INT32_MAX;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        std::vector<double> times;
        double maxMs;
        int made;
        std::vector<int32_t> ends;
    } rows[] = {
        {{0, 1, 2, 3, 4}, 1.5, 1, {2, 3, 4, NONE, NONE}},
        {{0, 1, 2, 3, 4}, 1.0, 1, {2, 3, 4, NONE, NONE}},     // exactly the limit is not past it
        {{0, 1, 1, 1, 5}, 0.5, 1, {1, 4, 4, 4, NONE}},        // equal times
        {{0, 1, 2}, -1.0, 1, {0, 1, 2}},                      // a negative limit ends at the start
        {{0, 1, 2}, nan, 1, {NONE, NONE, NONE}},
        {{0, 1, 2}, inf, 1, {NONE, NONE, NONE}},
        {{}, 1.0, 1, {}},
        {{0, 2, 1}, 1.0, 0, {}},
        {{0, nan, 2}, 1.0, 0, {}},
        {{0, 1, inf}, 1.0, 0, {}},
    };
    for (const Row &row : rows) {
        // Filled with a value that is no possible answer, so an entry left unwritten shows up.
        // When no table is made, the contents are not looked at.
        std::vector<int32_t> ends(row.times.size(), -7);
        EXPECT_EQ(DetectTimeLimits(row.times.data(), (int)row.times.size(), row.maxMs, ends.data()),
                  row.made);
        if (row.made) {
            EXPECT_EQ(ends, row.ends);
        }
    }
}

TEST(DetectSpikesInSweep, EveryPathGivesExactlyTheReferenceResults)
{
    const struct {
        const char *name;
        int path;
    } paths[] = {
        {"plain", DETECT_PATH_PLAIN},
        {"128-bit", DETECT_PATH_SSE2},
        {"256-bit", DETECT_PATH_AVX2},
    };
    for (const auto &path : paths) {
        if (!DetectPathAvailable(path.path)) {
            printf("the %s path is not available here\n", path.name);
            continue;
        }
        SCOPED_TRACE(path.name);
        ForcedPath forced(path.path);
        // The traces must actually produce spikes for the comparison to mean much.
        EXPECT_GT(CompareRandomSweepsWithReference(path.path), 10000);
        if (testing::Test::HasFailure())
            return;
    }
}

// Durations of one sweep, many of them repeated, fall into the same bins as
// each one added alone, and the median lies in the middle one's bin.
TEST(RejectTotals, ASweepsDurationsFallInTheBinsEachHasAlone)
{
    std::vector<RejectedCandidate> items;
    for (int repeat = 0; repeat < 3; ++repeat)
        for (int k = 1; k <= 300; ++k)
            items.push_back({0, k, 0, k % 7 == 0 ? REJECT_OUTSIDE_WINDOW : REJECT_TOO_LONG,
                             (float)(k * 0.05) * (repeat == 2 ? 1.0f : 1.5f)});
    std::mt19937 rng(7);
    // Parts the equal durations, so that the totals can't depend on repeats standing next to each
    // other.
    std::shuffle(items.begin(), items.end(), rng);
    // Points at the vector's own memory, so it must not be given to SpikeRejectionsFree.
    SpikeRejections sweep = {items.data(), (int)items.size(), (int)items.size(), 0, {}};
    static RejectTotals together, alone;
    // The two totals are static and would keep their sums if the test ran twice in one process, so
    // they are cleared first.
    together = {};
    alone = {};
    RejectTotalsAdd(&together, &sweep);
    for (RejectedCandidate &item : items) {
        SpikeRejections one = {&item, 1, 1, 0, {}};
        RejectTotalsAdd(&alone, &one);
    }
    EXPECT_EQ(together.tooLongTimed, alone.tooLongTimed);
    EXPECT_EQ(memcmp(together.tooLongBins, alone.tooLongBins, sizeof alone.tooLongBins), 0);
    std::vector<float> durations;
    for (const RejectedCandidate &item : items)
        if (item.reason == REJECT_TOO_LONG)
            durations.push_back(item.durationMs);
    std::sort(durations.begin(), durations.end());
    // The lower of the two middle values when the number is even: of 774 durations it takes index
    // 386, the 387th smallest.
    const double median = durations[(durations.size() + 1) / 2 - 1];
    // The median is read from bins and not from the durations, so it may be off by a share of its
    // size, here at most 2.5 %.
    EXPECT_NEAR(RejectTotalsMedianTooLongMs(&together), median, median * 0.025);
}
