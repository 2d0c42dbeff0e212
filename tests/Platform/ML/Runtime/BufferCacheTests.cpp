// The cache of large blocks that lets repeated graph calls skip faulting in fresh memory.

#include "Platform/ML/Runtime/BufferCache.hpp"
#include "Platform/ML/Runtime/Graph.hpp"

#include "support/OnnxBuilder.hpp"

#include <gtest/gtest.h>

#include <numeric>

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

}  // namespace
