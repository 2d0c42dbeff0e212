// The runtime's intra-operator threads: every chunk of a section runs once, whoever claims it, also when
// members wake late between sections, when a chunk throws, when a chunk opens a section of its own, and when
// two threads start sections at once.

#include "Platform/ML/Runtime/ComputeTeam.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using platform::ml::runtime::ComputeTeam;

// Runs `sections` sections of varied sizes back to back and checks that each chunk of each ran exactly once.
void expectEveryChunkOnce(int sections, unsigned seed) {
    ComputeTeam& team = ComputeTeam::shared();
    std::vector<std::atomic<int>> runs(256);
    unsigned state = seed;
    for (int section = 0; section < sections; ++section) {
        state = state * 1664525u + 1013904223u;
        std::size_t chunks = 2 + (state >> 8) % 255;  // 2 .. 256
        for (auto& count : runs) count.store(0, std::memory_order_relaxed);
        // Some sections give a few chunks real work, so that members finish at different times and the
        // next section starts while some are still looking for work.
        bool uneven = section % 7 == 0;
        team.run(chunks, [&](std::size_t chunk) {
            if (uneven && chunk % 5 == 0) {
                auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
                while (std::chrono::steady_clock::now() < until) {
                }
            }
            runs[chunk].fetch_add(1, std::memory_order_relaxed);
        });
        for (std::size_t chunk = 0; chunk < runs.size(); ++chunk)
            ASSERT_EQ(runs[chunk].load(), chunk < chunks ? 1 : 0) << "section " << section << " of " << chunks << " chunks, chunk " << chunk;
    }
}

TEST(ComputeTeam, runsEveryChunkOnceInSectionsBackToBack) {
    expectEveryChunkOnce(20000, 1);
    // After a pause long enough for the members to sleep, and woken again.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    expectEveryChunkOnce(200, 2);
}

TEST(ComputeTeam, rethrowsAChunksErrorAndKeepsWorking) {
    ComputeTeam& team = ComputeTeam::shared();
    for (int round = 0; round < 20; ++round)
        EXPECT_THROW(team.run(64,
                              [&](std::size_t chunk) {
                                  if (chunk == 17) throw std::runtime_error("chunk 17");
                              }),
                     std::runtime_error);
    expectEveryChunkOnce(50, 3);
}

TEST(ComputeTeam, runsASectionOpenedInsideAChunkOnItsCaller) {
    ComputeTeam& team = ComputeTeam::shared();
    std::vector<std::atomic<int>> inner(16 * 8);
    team.run(16, [&](std::size_t outer) {
        std::thread::id caller = std::this_thread::get_id();
        team.run(8, [&](std::size_t chunk) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            inner[outer * 8 + chunk].fetch_add(1);
        });
    });
    for (auto& count : inner) EXPECT_EQ(count.load(), 1);
}

TEST(ComputeTeam, twoCallersAtOnceEachGetEveryChunkOnce) {
    std::thread other([] { expectEveryChunkOnce(3000, 4); });
    expectEveryChunkOnce(3000, 5);
    other.join();
}

}  // namespace
