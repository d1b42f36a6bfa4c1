// The ratemeter's list of start times, kept in blocks that spill to a
// temporary file: every search answers as a search over the whole list in
// memory would, and a spill that cannot be written marks the list lost.
#include "analysis/start_times.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The lowest sweep (1-based) whose running maximum of starts is later than t.
int Reference(const std::vector<double> &starts, double t)
{
    double latest = -HUGE_VAL;
    for (size_t i = 0; i < starts.size(); ++i) {
        if (starts[i] > latest)
            latest = starts[i];
        if (latest > t)
            return (int)i + 1;
    }
    return 0;
}

TEST(StartTimes, SearchesAcrossSpilledBlocksAsOverTheWholeList)
{
    // Three full blocks and part of a fourth; starts that rise in steps of
    // 0.5 s with a fall now and then (a start time need not rise).
    std::vector<double> starts;
    for (int i = 0; i < 3 * START_TIMES_BLOCK + 100; ++i)
        starts.push_back(i % 1000 == 999 ? 0.0 : i * 0.5);
    StartTimes times = {};
    for (double s : starts)
        ASSERT_EQ(StartTimesAdd(&times, s), 1);
    EXPECT_EQ(times.blocks, 3);

    for (double t : {-1.0, 0.0, 0.25, 100.0, START_TIMES_BLOCK * 0.5 - 0.5, START_TIMES_BLOCK * 0.5,
                     2 * START_TIMES_BLOCK * 0.5 + 7.0, 3 * START_TIMES_BLOCK * 0.5 + 10.0,
                     starts.size() * 0.5, 1e9, std::nan("")})
        EXPECT_EQ(StartTimesFirstAfter(&times, t), Reference(starts, t)) << t;
    EXPECT_EQ(times.lost, 0);
    StartTimesFree(&times);
}

TEST(StartTimes, SpillThatCannotBeWrittenLosesTheList)
{
    StartTimes times = {};
    PfFaultInstall(PF_FAULT_WRITE, 1, PF_ERROR_DISK_FULL);
    int added = 1;
    for (int i = 0; i < START_TIMES_BLOCK && added; ++i)
        added = StartTimesAdd(&times, i);
    PfFaultRemove();
    EXPECT_EQ(added, 0);
    EXPECT_EQ(times.lost, 1);
    EXPECT_EQ(StartTimesAdd(&times, 1e6), 0);
    StartTimesFree(&times);
}

} // namespace
