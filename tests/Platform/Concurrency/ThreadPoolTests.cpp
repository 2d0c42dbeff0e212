/*
 * Checks the parallelMap and parallelFor calls of ThreadPool. It covers input order kept, every
 * index run once, an exception from a body rethrown to the caller, nested calls from workers
 * completing, and the optional bound on concurrency.
 */
#include "Platform/Concurrency/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

TEST(ThreadPool, ParallelMapKeepsInputOrder) {
    platform::ThreadPool pool(4);
    std::vector<int> input(1000);
    for (int i = 0; i < 1000; ++i) input[i] = i;
    // Each result lands at its input's index, whatever order the workers finish in.
    auto output = pool.parallelMap(input, [](int v) { return std::to_string(v * 2); });
    ASSERT_EQ(output.size(), input.size());
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(output[i], std::to_string(i * 2));
}

TEST(ThreadPool, ParallelForRethrowsAndVisitsEveryIndexOnce) {
    platform::ThreadPool pool(3);
    std::vector<std::atomic<int>> visits(500);
    pool.parallelFor(visits.size(), [&](std::size_t i) { visits[i]++; });
    for (auto& v : visits) EXPECT_EQ(v.load(), 1);

    // Index 37 throws, and parallelFor passes the error on to the caller.
    EXPECT_THROW(pool.parallelFor(100, [](std::size_t i) {
        if (i == 37) throw std::runtime_error("boom");
    }), std::runtime_error);
}

TEST(ThreadPool, NestedParallelForFromWorkersDoesNotDeadlock) {
    platform::ThreadPool pool(2);
    std::atomic<int> total{0};
    pool.parallelFor(8, [&](std::size_t) {
        pool.parallelFor(8, [&](std::size_t) { total++; });
    });
    // Both workers block in inner calls, yet all 8 × 8 = 64 inner bodies run.
    EXPECT_EQ(total.load(), 64);
}

TEST(ThreadPool, MaxConcurrencyBoundsSimultaneousCalls) {
    platform::ThreadPool pool(8);
    std::atomic<int> active{0}, peak{0};
    pool.parallelFor(64, [&](std::size_t) {
        int now = ++active;
        int seen = peak.load();
        // Raises peak to now unless another thread has already stored a higher value.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
        // The sleep makes calls overlap, so that a missing bound would show in the peak.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --active;
    }, 2);
    // The last argument, 2, caps the number of simultaneous calls.
    EXPECT_LE(peak.load(), 2);
}

}  // namespace
