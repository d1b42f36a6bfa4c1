#include "platform/worker.h"

#include <gtest/gtest.h>

#include <atomic>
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

// The caller goes through items 1..count, posting a slot for each, and asks
// for each item whether the thread has done it. Every item is done once,
// by the thread or by the caller; the thread's items are finished before the
// caller hears of them, and each lies in the window past the caller: never
// one the caller has reached, never `ahead` or more past it (callerAt is set
// once PfWorkerTakeShared returns, so it lags the worker's own count by at
// most one). The lead is decided under the worker's lock, where a test cannot
// see it without racing. With share-all, the takers do every item. With
// helpers, each item is still done once, by a taker that was started.
TEST(PlatformWorker, SharedItemsAreDoneOnceByOneSide)
{
    struct Row {
        int count;
        int lead;
        int ahead;
        bool shareAll;
        int takers;
    } rows[] = {
        {2000, 16, 48, false, 1},   // the program's own spacing
        {2000, 1, 2, false, 1},     // the thread right behind the caller, one item at a time
        {300, 16, 48, true, 1},
        {300, 1, 2, true, 1},
        {5, 16, 48, false, 1},      // fewer items than the lead: the caller does them all
        {2000, 16, 48, false, 4},   // helpers alongside the thread
        {2000, 1, 3, false, PF_SHARE_TAKERS_MAX},   // more takers than items they may take
        {300, 16, 48, true, 4},
        {300, 1, 2, true, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.count << " items, lead " << row.lead << ", ahead "
                                        << row.ahead << (row.shareAll ? ", share-all" : "") << ", "
                                        << row.takers << " takers");
        struct Work {
            Ring ring;
            std::vector<std::atomic<int>> doneBy;   // per item: 0 not done, 1 thread, 2 caller
            std::atomic<int> callerAt{0};
            std::atomic<int> outsideWindow{0};
            std::atomic<int> unknownTaker{0};
            int ahead;
            int takers;
        } work{{std::vector<int>(8, -1), {}}, std::vector<std::atomic<int>>((size_t)row.count + 1), {}, {}, {},
               row.ahead, row.takers};
        auto write = [](void *context, int slot) { Record(&static_cast<Work *>(context)->ring, slot); };
        auto share = [](void *context, int taker, uint64_t item) {
            Work *w = static_cast<Work *>(context);
            if (taker < 0 || taker >= w->takers)
                ++w->unknownTaker;
            int at = w->callerAt;
            if ((int)item <= at || (int)item > at + w->ahead)
                ++w->outsideWindow;
            ++w->doneBy[item];
        };
        PfWorkerShareAll(row.shareAll);
        PfWorker *worker = PfWorkerStart(8, write, &work);
        ASSERT_NE(worker, nullptr);
        PfWorkerShare(worker, share, (uint64_t)row.count, row.lead, row.ahead, row.takers);
        int byThread = 0;
        for (int item = 1; item <= row.count; ++item) {
            int shared = PfWorkerTakeShared(worker, (uint64_t)item);
            work.callerAt = item;
            if (shared) {
                ++byThread;
                ASSERT_EQ(work.doneBy[(size_t)item], 1) << "item " << item;
            } else {
                work.doneBy[(size_t)item] += 2;
            }
            work.ring.slots[(size_t)PfWorkerAcquire(worker)] = item;
            PfWorkerPost(worker);
        }
        PfWorkerStop(worker);
        PfWorkerShareAll(0);
        for (int item = 1; item <= row.count; ++item)
            EXPECT_TRUE(work.doneBy[(size_t)item] == 1 || work.doneBy[(size_t)item] == 2) << "item " << item;
        if (row.shareAll) {
            EXPECT_EQ(byThread, row.count);
        }
        if (row.count < row.lead) {
            EXPECT_EQ(byThread, 0);
        }
        EXPECT_EQ(work.outsideWindow, 0);
        EXPECT_EQ(work.unknownTaker, 0);
        std::vector<int> posted = Numbers(row.count);
        for (int &n : posted)
            ++n;
        EXPECT_EQ(work.ring.done, posted);
    }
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

// A process that shares the processors with others runs no more threads
// than it was given: a start beyond them is refused until one ends.
TEST(PlatformWorker, ThreadsBeyondTheLimitAreRefusedUntilOneEnds)
{
    Ring ring;
    PfWorkerLimitThreads(1);
    PfWorker *first = PfWorkerStart(8, Record, &ring);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(PfWorkerStart(8, Record, &ring), nullptr);
    PfWorkerStop(first);
    PfWorker *again = PfWorkerStart(8, Record, &ring);
    EXPECT_NE(again, nullptr);
    PfWorkerStop(again);
    PfWorkerLimitThreads(0);
    EXPECT_EQ(PfWorkerStart(8, Record, &ring), nullptr);
    PfWorkerLimitThreads(-1);
}

// Helpers count against the limit like any thread: a worker that uses it up
// is offered no taker but its own, and helpers asked for beyond it are never
// started, so its own thread takes every item.
TEST(PlatformWorker, HelpersStayWithinTheLimit)
{
    struct Work {
        Ring ring;
        std::atomic<int> byHelper{0};
    } work;
    auto write = [](void *context, int slot) { Record(&static_cast<Work *>(context)->ring, slot); };
    auto share = [](void *context, int taker, uint64_t) {
        if (taker > 0)
            ++static_cast<Work *>(context)->byHelper;
    };
    PfWorkerLimitThreads(1);
    PfWorker *worker = PfWorkerStart(8, write, &work);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(PfWorkerShareRoom(worker, PF_SHARE_TAKERS_MAX), 1);
    PfWorkerShareAll(1);
    PfWorkerShare(worker, share, 200, 1, 8, 4);
    int byThread = 0;
    for (int item = 1; item <= 200; ++item)
        byThread += PfWorkerTakeShared(worker, (uint64_t)item);
    PfWorkerStop(worker);
    PfWorkerShareAll(0);
    PfWorkerLimitThreads(-1);
    EXPECT_EQ(byThread, 200);
    EXPECT_EQ(work.byHelper, 0);
}

} // namespace
