/*
 * Checks Task: run starts work that receives a stop token, cancel requests the stop, wait blocks
 * until the work has ended, and dropping the handle leaves the work running. State shared with the
 * work is held by shared pointer, because the work may outlive the handle.
 */
#include "Platform/Concurrency/Task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using platform::Task;
using namespace std::chrono_literals;

TEST(Task, CancelReachesTheWorkAndWaitReturnsOnceItEnded) {
    auto sawStop = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::promise<void>>();
    Task task = Task::run([sawStop, started](std::stop_token stop) {
        started->set_value();
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        *sawStop = true;
    });
    // The test waits for the start so that the first checks see work that is running.
    started->get_future().wait();
    EXPECT_FALSE(task.isFinished());
    EXPECT_FALSE(task.isCancelled());
    task.cancel();
    // The task reports cancelled at once, while the work may still be running.
    EXPECT_TRUE(task.isCancelled());
    task.wait();
    EXPECT_TRUE(task.isFinished());
    // The work saw the stop and ended on its own.
    EXPECT_TRUE(sawStop->load());
}

TEST(Task, DroppingTheHandleNeitherWaitsNorCancels) {
    auto release = std::make_shared<std::promise<void>>();
    auto done = std::make_shared<std::promise<bool>>();
    {
        Task dropped = Task::run([gate = release->get_future().share(), done](std::stop_token stop) {
            gate.wait();
            done->set_value(stop.stop_requested());
        });
    }  // must return while the work is still blocked on the gate
    // The gate opens only after the handle is gone, so the drop cannot have waited for the work.
    release->set_value();
    auto result = done->get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(result.get());  // not cancelled by the drop
}

TEST(Task, AThrowingTaskStillFinishesAndEmptyHandlesAreHarmless) {
    // The work ends by throwing; wait still returns, and the task counts as finished.
    Task failing = Task::run([](std::stop_token) { throw std::runtime_error("boom"); });
    failing.wait();
    EXPECT_TRUE(failing.isFinished());

    Task empty;
    EXPECT_FALSE(empty);
    empty.cancel();
    empty.wait();
    // An empty Task accepts cancel and wait, and cancel leaves it not cancelled.
    EXPECT_FALSE(empty.isCancelled());
}

}  // namespace
