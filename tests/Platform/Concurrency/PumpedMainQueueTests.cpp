/*
 * Checks PumpedMainQueue, which holds posted and delayed work until the owning thread calls pump,
 * and the forwarder returned by MainQueue::shared. Delayed work waits on a timer of the given
 * clock, so a FakeClock decides when it comes due, while pump still decides when and on which
 * thread it runs.
 */
#include "Platform/Concurrency/PumpedMainQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using platform::FakeClock;
using platform::MainQueue;
using platform::PumpedMainQueue;
using namespace std::chrono_literals;

TEST(PumpedMainQueue, RunsPostsInOrderOnlyWhenPumpedIncludingNestedPosts) {
    PumpedMainQueue queue(std::make_shared<FakeClock>());
    std::vector<int> order;
    queue.post([&] {
        order.push_back(1);
        // Posted while pumping, this runs in the same pump, after the post that was already
        // waiting.
        queue.post([&] { order.push_back(3); });
    });
    queue.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(queue.pendingCount(), 2u);
    // pump returns how many items it ran, the nested one included.
    EXPECT_EQ(queue.pump(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.pump(), 0u);
    // The test thread, which made and pumped the queue, is current; another thread is not.
    EXPECT_TRUE(queue.isCurrent());
    bool otherThreadIsCurrent = true;
    std::thread([&] { otherThreadIsCurrent = queue.isCurrent(); }).join();
    EXPECT_FALSE(otherThreadIsCurrent);
}

TEST(PumpedMainQueue, AfterBecomesDueWhenTheFakeClockAdvances) {
    auto clock = std::make_shared<FakeClock>();
    PumpedMainQueue queue(clock);
    std::vector<std::string> order;
    queue.after(2.0, [&] { order.push_back("two"); });
    queue.after(1.0, [&] { order.push_back("one"); });
    queue.post([&] { order.push_back("now"); });
    // Delayed items count as pending even before they are due.
    EXPECT_EQ(queue.pendingCount(), 3u);
    queue.pump();
    EXPECT_EQ(order, (std::vector<std::string>{"now"}));
    clock->advance(1.5s);
    EXPECT_EQ(order.size(), 1u);  // due, but runs only when pumped, on the pumping thread
    // At 1.5 s only "one", due at 1 s, runs; "two" runs at 2.5 s with the next pump.
    queue.pump();
    clock->advance(1s);
    queue.pump();
    EXPECT_EQ(order, (std::vector<std::string>{"now", "one", "two"}));
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(PumpedMainQueue, PostsFromOtherThreadsArriveInTheirOrder) {
    PumpedMainQueue queue(std::make_shared<FakeClock>());
    std::vector<int> seen;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) queue.post([&seen, i] { seen.push_back(i); });
    });
    // pumpUntil keeps pumping on this thread until all hundred posts from the producer have run.
    EXPECT_TRUE(queue.pumpUntil([&] { return seen.size() == 100; }));
    producer.join();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    // With a condition that never holds, pumpUntil gives up after its 20 ms and returns false.
    EXPECT_FALSE(queue.pumpUntil([] { return false; }, 20ms));
}

TEST(PumpedMainQueue, DestroyingTheQueueCancelsItsDelayedWork) {
    auto clock = std::make_shared<FakeClock>();
    {
        PumpedMainQueue queue(clock);
        queue.after(1.0, [] { ADD_FAILURE() << "ran after the queue died"; });
        // The delayed item sits as one timer on the shared clock.
        EXPECT_EQ(clock->pendingTimerCount(), 1u);
    }
    EXPECT_EQ(clock->pendingTimerCount(), 0u);
    // Advancing past the due time checks that nothing left over runs.
    clock->advance(5s);
}

TEST(MainQueue, SharedForwardsToTheInstalledQueue) {
    auto first = std::make_shared<PumpedMainQueue>(std::make_shared<FakeClock>());
    auto second = std::make_shared<PumpedMainQueue>(std::make_shared<FakeClock>());
    MainQueue& shared = MainQueue::shared();  // a reference kept across installs stays valid
    MainQueue::setShared(first);
    int a = 0, b = 0;
    shared.post([&] { ++a; });
    MainQueue::setShared(second);
    first.reset();  // the old queue may die; the kept reference now reaches the new one
    shared.post([&] { ++b; });
    EXPECT_TRUE(shared.isCurrent());
    // Only the post for b went to second; the post for a went to first, which was destroyed
    // without being pumped, so a stays 0.
    EXPECT_EQ(second->pump(), 1u);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // Uninstalls the queue so that later tests do not reach it.
    MainQueue::setShared(nullptr);
}

}  // namespace
