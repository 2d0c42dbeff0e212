/*
 * Checks that FileLock::acquire creates the lock file and blocks while another holder has it. The
 * lock passes to the waiter once the holder's lock is destroyed, and a wait given a stop token
 * ends in CancellationError once stop is requested.
 */
#include "Platform/Files/FileLock.hpp"

#include "Platform/Concurrency/CancellationError.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform::files {
namespace {

TEST(FileLock, holdersTakeTurnsAndAWaitCanBeStopped) {
    testsupport::TemporaryFolder folder;
    const auto path = folder / "x.lock";
    std::optional<FileLock> held = FileLock::acquire(path);
    EXPECT_TRUE(std::filesystem::exists(path));

    std::atomic<bool> acquired = false;
    std::thread waiter([&] {
        auto lock = FileLock::acquire(path);
        acquired = true;
    });
    // 100 ms lets the waiter reach acquire; acquired still being false shows it is blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired);
    // Destroying the held lock releases it, letting the waiter through so join returns.
    held.reset();
    waiter.join();
    EXPECT_TRUE(acquired);

    // The lock is held again, so the stopped thread's acquire must wait until the stop request
    // ends it with CancellationError.
    held = FileLock::acquire(path);
    std::stop_source stop;
    std::thread stopped([&] { EXPECT_THROW(FileLock::acquire(path, stop.get_token()), CancellationError); });
    stop.request_stop();
    stopped.join();
}

}  // namespace
}  // namespace platform::files
