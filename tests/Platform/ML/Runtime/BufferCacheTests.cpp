// The cache of large blocks that lets repeated graph calls skip faulting in fresh memory.

#include "Platform/ML/Runtime/BufferCache.hpp"
#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Kernels/PackedMatrix.hpp"

#include "support/OnnxBuilder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>

#include <sys/resource.h>

namespace {

using namespace platform::ml::runtime;
using testsupport::OnnxBuilder;

constexpr std::size_t large = BufferCache::smallestCached * 2;

TEST(BufferCache, handsBackAReleasedBlockOnlyForASizeItFits) {
    BufferCache cache(std::size_t{64} << 20);
    std::size_t capacity = 0;
    void* block = cache.acquire(large, capacity);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(capacity, large);
    cache.release(block, capacity);

    std::size_t again = 0;
    void* reused = cache.acquire(large - 100, again);  // a little smaller: the same block
    EXPECT_EQ(reused, block);
    EXPECT_EQ(again, capacity);
    EXPECT_EQ(cache.cachedBytes(), 0u);
    cache.release(reused, again);

    std::size_t other = 0;
    void* fresh = cache.acquire(large / 2, other);  // half the size: a block of its own
    EXPECT_NE(fresh, block);
    void* larger = cache.acquire(large * 2, other);
    EXPECT_NE(larger, block);
    EXPECT_EQ(cache.cachedBytes(), capacity);
    cache.release(fresh, large / 2);
    cache.release(larger, other);
}

TEST(BufferCache, staysWithinItsLimitByDroppingTheOldestBlocks) {
    BufferCache cache(large * 2);
    std::vector<std::pair<void*, std::size_t>> blocks(3);
    for (auto& [block, capacity] : blocks) block = cache.acquire(large, capacity);
    for (auto& [block, capacity] : blocks) cache.release(block, capacity);
    EXPECT_EQ(cache.cachedBytes(), large * 2);
    std::size_t capacity = 0;
    void* newest = cache.acquire(large, capacity);
    EXPECT_TRUE(newest == blocks[1].first || newest == blocks[2].first);  // the first released went back
    cache.release(newest, capacity);

    std::size_t small = 0;
    void* tiny = cache.acquire(100, small);  // small blocks are left to the allocator
    cache.release(tiny, small);
    EXPECT_EQ(cache.cachedBytes(), large * 2);
}

TEST(BufferCache, reusedBlocksNeverChangeResultsTheCallerStillHolds) {
    // Large enough that every intermediate comes from the cache on the second call.
    const std::int64_t rows = 256, columns = 1024;
    OnnxBuilder builder;
    builder.input("x", ElementType::Float32, {rows, columns}).output("y", ElementType::Float32, {rows, columns});
    builder.node("Relu", {"x"}, {"r"}).node("Neg", {"r"}, {"n"}).node("Abs", {"n"}, {"y"});
    auto graph = loadOnnx(builder.serialize(), {});
    auto input = [&](float start) {
        Tensor x(ElementType::Float32, {rows, columns});
        std::iota(x.data<float>(), x.data<float>() + x.elementCount(), start);
        return x;
    };
    Tensor first = graph->run({{"x", input(1.0f)}}).at("y");
    Tensor second = graph->run({{"x", input(1000.0f)}}).at("y");
    ASSERT_NE(first.rawData(), second.rawData());
    for (std::int64_t i = 0; i < first.elementCount(); i += 997) {
        EXPECT_EQ(first.data<float>()[i], 1.0f + static_cast<float>(i));
        EXPECT_EQ(second.data<float>()[i], 1000.0f + static_cast<float>(i));
    }
}

// A matrix packed while a graph runs (attention's keys and values, every call) takes its blocks from the cache
// and gives them back to it.
TEST(BufferCache, matricesPackedDuringARunUseTheCache) {
    const std::int64_t k = 256, n = 480;  // 480 KiB of panels
    std::vector<float> values(static_cast<std::size_t>(k * n), 0.5f);
    BufferCache& cache = BufferCache::shared();
    const std::size_t before = cache.cachedBytes();
    {
        BufferCache::RunScope run;
        kernels::PackedMatrix packed(values.data(), k, n, false);
        EXPECT_GE(packed.storedBytes(), static_cast<std::size_t>(k * n) * sizeof(float));
    }
    EXPECT_GE(cache.cachedBytes(), before + static_cast<std::size_t>(k * n) * sizeof(float));
}

// The blocks below the cache's size a call frees stay with the allocator for the next call: handed back to the
// system, each page of them was faulted in again on every call. In a fresh process, where the allocator keeps
// its own defaults until the runtime first runs a graph.
TEST(BufferCache, smallBlocksACallFreesAreNotFaultedInAgain) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer brings its own allocator";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto call = [] {
        constexpr std::size_t blockBytes = 96 << 10, blocks = 32;
        std::vector<std::unique_ptr<char[]>> scratch;
        for (std::size_t b = 0; b < blocks; ++b) {
            scratch.emplace_back(new char[blockBytes]);
            std::memset(scratch.back().get(), static_cast<int>(b + 1), blockBytes);
        }
    };
    auto minorFaults = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    EXPECT_EXIT(
        {
            BufferCache::shared();
            call();
            const long before = minorFaults();
            call();
            std::exit(minorFaults() - before < 80 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
