/*
 * Tests FakeClock, whose time moves only when advance is called, and the clock from Clock::system.
 * An advance fires due timers one by one, with now set to each timer's due time, and wakes
 * sleepers whose wake-up time has come. advanceWhenAsleep and waitForSleepers make sure a thread
 * is asleep before time moves, so the sleep and the advance cannot race. The system clock runs
 * timers on a thread of its own, and long sleeps there end through stop tokens.
 */
#include "Platform/Concurrency/Clock.hpp"
#include "support/FakeClockHelpers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Clock;
using platform::FakeClock;
using testsupport::waitForSleepers;
using namespace std::chrono_literals;

TEST(FakeClock, TimersFireInDueOrderWithNowAtTheirDueTime) {
    FakeClock clock;
    const auto start = clock.now();
    const auto startDate = clock.date();
    std::vector<std::pair<std::string, double>> fired;
    auto record = [&](std::string name) {
        // The name is captured by value because the argument of each record call is gone before
        // its timer fires.
        return [&, name] { fired.emplace_back(name, Clock::Seconds(clock.now() - start).count()); };
    };
    auto late = clock.schedule(3s, record("late"));
    auto early = clock.schedule(1s, record("early"));
    auto tie = clock.schedule(1s, record("tie"));  // same due time: scheduling order
    auto never = clock.schedule(10s, record("never"));
    auto cancelled = clock.schedule(2s, record("cancelled"));
    cancelled->cancel();
    // Five timers were scheduled; the cancelled one no longer counts.
    EXPECT_EQ(clock.pendingTimerCount(), 4u);

    clock.advance(0.5s);
    EXPECT_TRUE(fired.empty());
    // Time goes from 0.5 s to 4.5 s: early and tie come due at 1 s and late at 3 s, while never,
    // due at 10 s, stays pending.
    clock.advance(4s);
    const std::vector<std::pair<std::string, double>> expected = {{"early", 1.0}, {"tie", 1.0}, {"late", 3.0}};
    EXPECT_EQ(fired, expected);
    // After the last timer fires, now still moves on to the full target of the advance.
    EXPECT_EQ(Clock::Seconds(clock.now() - start).count(), 4.5);
    EXPECT_EQ(clock.date() - startDate, std::chrono::duration_cast<Clock::Date::duration>(4.5s));
    EXPECT_EQ(clock.pendingTimerCount(), 1u);

    early->cancel();  // cancelling a fired timer is harmless
    never->cancel();
    // The remaining timer is cancelled first, so a long advance fires nothing more and leaves
    // nothing pending.
    clock.advance(20s);
    EXPECT_EQ(fired.size(), 3u);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST(FakeClock, RepeatingTimerFiresEveryIntervalUntilCancelled) {
    FakeClock clock;
    const auto start = clock.now();
    std::vector<double> ticks;
    std::shared_ptr<Clock::Timer> timer;
    timer = clock.scheduleRepeating(2s, [&] {
        ticks.push_back(Clock::Seconds(clock.now() - start).count());
        if (ticks.size() == 4) timer->cancel();  // a callback may cancel its own timer
    });
    // Ticks come at 2 s and 4 s; the next one is due at 6 s, past the 5 s reached.
    clock.advance(5s);
    EXPECT_EQ(ticks, (std::vector<double>{2, 4}));
    clock.advance(100s);
    // The fourth tick, at 8 s, cancels the timer, so the next 100 s bring only the ticks at 6 s
    // and 8 s.
    EXPECT_EQ(ticks, (std::vector<double>{2, 4, 6, 8}));
}

TEST(FakeClock, CallbacksMayScheduleMoreWorkThatFiresInTheSameAdvance) {
    FakeClock clock;
    std::vector<int> order;
    auto outer = clock.schedule(1s, [&] {
        order.push_back(1);
        // Scheduled at 1 s, this timer is due at 2 s, still inside the advance; the zero-delay one
        // is due at 1 s, so it runs first.
        clock.schedule(1s, [&] { order.push_back(3); });
        clock.schedule(0s, [&] { order.push_back(2); });
    });
    clock.advance(2s);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(FakeClock, SleepForEndsWhenAnotherThreadAdvancesPastTheWakeUpTime) {
    FakeClock clock;
    std::atomic<bool> woke{false};
    auto sleeper = std::async(std::launch::async, [&] {
        bool result = clock.sleepFor(5s);
        woke = true;
        return result;
    });
    // Four of the five seconds pass while the sleeper is asleep, and it stays asleep.
    ASSERT_TRUE(testsupport::advanceWhenAsleep(clock, 4s));
    EXPECT_FALSE(woke.load());
    EXPECT_EQ(clock.sleeperCount(), 1u);
    // Reaching the wake-up time ends the sleep, and sleepFor reports a full sleep with true.
    clock.advance(1s);
    EXPECT_TRUE(sleeper.get());
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(FakeClock, AWokenSleeperNoLongerCountsSoTheNextAdvanceWaitsForItsNextSleep) {
    FakeClock clock;
    std::vector<Clock::Instant> starts;
    bool secondSleepEnded = false;
    std::jthread worker([&](std::stop_token stop) {
        starts.push_back(clock.now());
        if (!clock.sleepFor(1s, stop)) return;
        starts.push_back(clock.now());
        secondSleepEnded = clock.sleepFor(1s, stop);
    });
    ASSERT_TRUE(testsupport::advanceWhenAsleep(clock, 1s));
    // Counting the sleeper just woken would advance at once, before the worker sleeps again.
    ASSERT_TRUE(testsupport::advanceWhenAsleep(clock, 1s));
    // The stop is requested only after the second advance, so the second sleep has already ended
    // by time, not by the stop.
    worker.request_stop();
    worker.join();
    EXPECT_TRUE(secondSleepEnded);
    ASSERT_EQ(starts.size(), 2u);
    // The worker read now before each sleep, and exactly one advance of 1 s lay between the two
    // readings.
    EXPECT_EQ(starts[1] - starts[0], std::chrono::seconds(1));
}

TEST(FakeClock, SleeperCountLeavesOutSleepersWhoseWakeUpTimeHasCome) {
    FakeClock clock;
    constexpr std::size_t sleeperTotal = 4;
    std::vector<std::jthread> sleepers;
    for (std::size_t i = 0; i < sleeperTotal; ++i) sleepers.emplace_back([&] { clock.sleepFor(1s); });
    // All four threads must be asleep for 1 s before the advance starts.
    ASSERT_TRUE(waitForSleepers(clock, sleeperTotal));
    // Inside advance(), at the sleepers' wake-up time, before any of them could run again.
    std::size_t countAtWakeUp = sleeperTotal;
    auto timer = clock.schedule(1s, [&] { countAtWakeUp = clock.sleeperCount(); });
    clock.advance(1s);
    // The sleepers are left out as soon as their time has come, even though none of them has
    // resumed yet.
    EXPECT_EQ(countAtWakeUp, 0u);
}

TEST(FakeClock, SleepForReturnsFalseWhenStopped) {
    FakeClock clock;
    std::stop_source stop;
    auto sleeper = std::async(std::launch::async, [&] { return clock.sleepFor(60s, stop.get_token()); });
    // The thread must be asleep before the stop, so that the stop ends a real sleep.
    ASSERT_TRUE(waitForSleepers(clock, 1));
    stop.request_stop();
    EXPECT_FALSE(sleeper.get());
    EXPECT_FALSE(clock.sleepFor(1s, stop.get_token()));  // already stopped: does not block
    // A zero-length sleep counts as completed.
    EXPECT_TRUE(clock.sleepFor(0s));
}

TEST(SystemClock, TimersRunOnTheClockThreadAndSleepStops) {
    auto clock = Clock::system();
    // Callbacks hold their state by shared pointer: a real timer may still be returning when the test ends.
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    auto future = ran->get_future();
    auto timer = clock->schedule(0.001s, [ran] { ran->set_value(std::this_thread::get_id()); });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    // The timer ran on a thread other than the test's.
    EXPECT_NE(future.get(), std::this_thread::get_id());

    auto ticks = std::make_shared<std::atomic<int>>(0);
    auto thirdTick = std::make_shared<std::promise<void>>();
    auto repeating = clock->scheduleRepeating(0.001s, [ticks, thirdTick] {
        if (++*ticks == 3) thirdTick->set_value();
    });
    ASSERT_EQ(thirdTick->get_future().wait_for(10s), std::future_status::ready);
    repeating->cancel();

    auto cancelled = clock->schedule(0.05s, [] { ADD_FAILURE() << "a cancelled timer fired"; });
    // It is cancelled straight after scheduling, 50 ms before its due time; if it fired anyway, it
    // would record a test failure.
    cancelled->cancel();

    std::stop_source stop;
    auto sleeper = std::async(std::launch::async, [&] { return clock->sleepFor(3600s, stop.get_token()); });
    // The hour-long sleep can return within the test only through the stop.
    stop.request_stop();
    EXPECT_FALSE(sleeper.get());
    // Without a stop token, a short sleep on the real clock runs out and returns true.
    EXPECT_TRUE(clock->sleepFor(0.001s));
}

}  // namespace
