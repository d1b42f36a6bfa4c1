#include "platform/worker.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each slot carries the number of the post that filled it; the work appends
// that number, so the list shows what was done and in which order.
struct Ring {
    std::vector<int> slots;
    std::vector<int> done;
};

void Record(void *context, int slot)
{
    Ring *ring = static_cast<Ring *>(context);
    ring->done.push_back(ring->slots[(size_t)slot]);
}

std::vector<int> Numbers(int count)
{
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i)
        numbers.push_back(i);
    return numbers;
}

TEST(PlatformWorker, DoesEveryPostedSlotOnceInOrder)
{
    struct Row {
        int slotCount;
        int posts;
        bool drainEachTime;
    } rows[] = {
        {8, 1000, false},   // the ring comes round many times
        {2, 7, false},      // the smallest ring
        {32, 3, false},     // fewer posts than a batch: the stop still does them
        {4, 9, true},       // a drain after every post
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.slotCount << " slots, " << row.posts << " posts");
        Ring ring;
        ring.slots.assign((size_t)row.slotCount, -1);
        PfWorker *worker = PfWorkerStart(row.slotCount, Record, &ring);
        ASSERT_NE(worker, nullptr);
        for (int i = 0; i < row.posts; ++i) {
            int slot = PfWorkerAcquire(worker);
            ASSERT_EQ(slot, i % row.slotCount);
            ring.slots[(size_t)slot] = i;
            PfWorkerPost(worker);
            if (row.drainEachTime) {
                PfWorkerDrain(worker);
                EXPECT_EQ(ring.done, Numbers(i + 1));
            }
        }
        PfWorkerStop(worker);
        EXPECT_EQ(ring.done, Numbers(row.posts));
    }
}

TEST(PlatformWorker, DrainWaitsForWorkShorterThanABatch)
{
    Ring ring;
    ring.slots.assign(64, -1);
    PfWorker *worker = PfWorkerStart(64, Record, &ring);
    ASSERT_NE(worker, nullptr);
    for (int i = 0; i < 3; ++i) {
        ring.slots[(size_t)PfWorkerAcquire(worker)] = i;
        PfWorkerPost(worker);
    }
    PfWorkerDrain(worker);
    EXPECT_EQ(ring.done, Numbers(3));
    PfWorkerStop(worker);
}

TEST(PlatformWorker, RefusedThreadsLeaveTheWorkToTheCaller)
{
    Ring ring;
    PfWorkerAllowThreads(0);
    EXPECT_EQ(PfWorkerStart(8, Record, &ring), nullptr);
    PfWorkerAllowThreads(1);
    PfWorkerStop(nullptr);
    PfWorker *worker = PfWorkerStart(8, Record, &ring);
    EXPECT_NE(worker, nullptr);
    PfWorkerStop(worker);
}

} // namespace
