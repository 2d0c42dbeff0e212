/*
 * Checks the memory helpers used for model inputs: padded strides and 64-byte aligned arrays,
 * stride-aware copies, zero-copy views into an existing array, float16 conversion, a named buffer
 * pool, a checkout cache of reusable arrays, feature providers that pass arrays on without
 * copying, and array reset. Padded arrays round the row length of the last dimension up to a
 * multiple of 16 elements. Most tests work out offsets and bounds from that padding. Two tests
 * drive the pool and the cache from eight threads to show that shared lookup and exclusive
 * checkout hold under concurrency.
 */
#include "Dorive/Diarizer/DiarizerError.hpp"
#include "Dorive/Shared/ANEMemoryOptimizer.hpp"
#include "Dorive/Shared/ANEMemoryUtils.hpp"
#include "Dorive/Shared/MLArrayCache.hpp"
#include "Dorive/Shared/MLExtensions.hpp"
#include "Dorive/Shared/ZeroCopyFeatureProvider.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/ML/Float16.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using dorive::ANEMemoryOptimizer;
using dorive::ANEMemoryUtils;
using dorive::DiarizerError;
using dorive::MLArrayCache;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using Type = platform::ml::MLMultiArrayDataType;
using Shape = ANEMemoryUtils::Shape;
using MemoryError = ANEMemoryUtils::ANEMemoryError;

// The innermost stride is 1, and the next stride is the last dimension rounded up to a multiple of
// 16, with outer strides multiplied out from it. So 188 becomes 192 and 80 × 192 = 15360, and 1025
// becomes 1040. A last dimension of 1 still takes a 16-element row, so {2, 3, 1} gives 48, 16, 1.
// One-dimensional and empty shapes get no padding.
TEST(ANEMemoryUtils, PaddedStrides) {
    struct Case {
        Shape shape;
        Shape strides;
    };
    for (const Case& c : {Case{{1, 80, 188}, {15360, 192, 1}}, Case{{2, 16}, {16, 1}}, Case{{4, 1025}, {1040, 1}},
                          Case{{7}, {1}}, Case{{}, {}}, Case{{2, 3, 1}, {48, 16, 1}}}) {
        EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
    }
    EXPECT_EQ(ANEMemoryUtils::getElementSize(Type::float16), 2u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(Type::float64), 8u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(Type::int32), 4u);
}

TEST(ANEMemoryUtils, AlignedArrays) {
    for (const Shape& shape : {Shape{3}, Shape{2, 10}, Shape{1, 80, 188}, Shape{}}) {
        // The flag asks for a zero fill; each array must start on a 64-byte boundary and use the
        // padded strides.
        const auto array = ANEMemoryUtils::createAlignedArray(shape, Type::float32, true);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
        EXPECT_EQ(array->strides(), ANEMemoryUtils::calculateOptimalStrides(shape));
        // Zero-filled, padding included.
        const std::int64_t extent = shape.empty() ? 0 : array->strides()[0] * shape[0];
        // The extent is the outer stride times the outer dimension, so the padding slots are
        // checked as well; an empty shape has nothing to check.
        for (std::int64_t i = 0; i < extent; ++i) ASSERT_EQ(array->data<float>()[i], 0.0f);
    }
    // Without the fill flag the float16 array still pads rows to 16, so element [1, 9] sits at
    // flat offset 16 + 9 = 25.
    const auto padded = ANEMemoryUtils::createAlignedArray({2, 10}, Type::float16, false);
    EXPECT_EQ(padded->strides(), (Shape{16, 1}));
    (*padded)[{1, 9}] = 2.5;
    EXPECT_EQ(padded->data<platform::ml::Float16>()[16 + 9].floatValue(), 2.5f);
    // A negative dimension and a shape of 2^80 elements both throw ANEMemoryError.
    EXPECT_THROW(ANEMemoryUtils::createAlignedArray({-1, 4}, Type::float32, true), MemoryError);
    EXPECT_THROW(ANEMemoryUtils::createAlignedArray({1LL << 40, 1LL << 40}, Type::float32, true), MemoryError);
}

TEST(ANEMemoryUtils, StrideAwareCopies) {
    const auto padded = ANEMemoryUtils::createAlignedArray({2, 10}, Type::float32, true);
    const auto dense = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 10}, Type::float32);
    for (int i = 0; i < 20; ++i) (*dense)[i] = i + 1;
    // Copying dense into padded follows each array's strides element by element, so flat slot 10
    // of the padded buffer, its first padding slot, stays zero.
    ANEMemoryUtils::strideAwareCopy(*dense, *padded);
    for (int i = 0; i < 20; ++i) EXPECT_EQ((*padded)[i].floatValue(), static_cast<float>(i + 1));
    EXPECT_EQ(padded->data<float>()[10], 0.0f) << "padding stays untouched";

    // Identical layouts copy in one block, padding included.
    padded->data<float>()[12] = 99;
    // Writing 99 into padding slot 12 and copying to an array of the same layout shows that
    // matching layouts copy the raw block.
    const auto twin = ANEMemoryUtils::createAlignedArray({2, 10}, Type::float32, true);
    ANEMemoryUtils::strideAwareCopy(*padded, *twin);
    EXPECT_EQ(twin->data<float>()[12], 99.0f);
    EXPECT_EQ(((*twin)[{1, 9}].floatValue()), 20.0f);

    // The three-dimensional int32 case checks the copy across more than one outer axis.
    const auto three = ANEMemoryUtils::createAlignedArray({2, 3, 5}, Type::int32, true);
    const auto threeDense = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 3, 5}, Type::int32);
    for (int i = 0; i < 30; ++i) (*threeDense)[i] = i;
    ANEMemoryUtils::strideAwareCopy(*threeDense, *three);
    for (int i = 0; i < 30; ++i) EXPECT_EQ((*three)[i].int32Value(), i);

    // Arrays of different shapes are rejected with InvalidValueError.
    EXPECT_THROW(ANEMemoryUtils::strideAwareCopy(*dense, *three), platform::InvalidValueError);
}

TEST(ANEMemoryUtils, ZeroCopyViews) {
    const auto source = ANEMemoryUtils::createAlignedArray({100}, Type::float32, true);
    // The standalone helper checks offset plus view length against the 100-element source. 95 + 10
    // overruns and a negative offset is refused, while 90 + 10 ends exactly at the end.
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, 95, {10}), MemoryError);
    EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, -1, {10}), MemoryError);
    auto view = ANEMemoryUtils::createZeroCopyView(source, 90, {10});
    (*view)[3] = 7;
    // The view writes through to the source, so view element 3 is source element 93.
    EXPECT_EQ((*source)[93].floatValue(), 7.0f);

    const auto sourcePtr = source.get();
    ANEMemoryOptimizer optimizer;
    EXPECT_THROW(optimizer.createZeroCopyView(source, {2, 10}, 70), DiarizerError);  // 16 x 2 elements from 70
    // From 68 the 32-element padded span ends exactly at 100, and element [1, 0] lands at 68 + 16
    // = 84.
    const auto padded = optimizer.createZeroCopyView(source, {2, 10}, 68);
    EXPECT_EQ(padded->strides(), (Shape{16, 1}));
    (*padded)[{1, 0}] = 5;
    EXPECT_EQ(sourcePtr->data<float>()[84], 5.0f);
    // A {10} view at 91 overruns by one and is reported as DiarizerError with invalidArrayBounds,
    // not as ANEMemoryError.
    try {
        optimizer.createZeroCopyView(source, {10}, 91);
        FAIL() << "no error";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), DiarizerError::Kind::invalidArrayBounds);
        EXPECT_STREQ(error.what(), "Array bounds exceeded for zero-copy view.");
    }
}

TEST(ANEMemoryUtils, Float16Conversion) {
    const auto source = ANEMemoryUtils::createAlignedArray({2, 3}, Type::float32, true);
    // The values step by 0.5 from -1 to 1.5, all exact in float16, so equality holds after
    // conversion.
    for (int i = 0; i < 6; ++i) (*source)[i] = 0.5 * i - 1;
    const auto half = ANEMemoryUtils::convertToFloat16(*source);
    EXPECT_EQ(half->dataType(), Type::float16);
    for (int i = 0; i < 6; ++i) EXPECT_EQ((*half)[i].floatValue(), 0.5f * i - 1) << i;
    try {
        // A float16 input is refused with unsupportedDataType rather than passed through.
        ANEMemoryUtils::convertToFloat16(*half);
        FAIL() << "no error";
    } catch (const MemoryError& error) {
        EXPECT_EQ(error.kind(), MemoryError::Kind::unsupportedDataType);
    }
}

TEST(ANEMemoryOptimizer, NamedBuffersAndCopies) {
    ANEMemoryOptimizer optimizer;
    // Buffers are keyed by name, shape and type: the same triple returns the same array, while
    // another shape gets a new one.
    const auto first = optimizer.getPooledBuffer("mel", {1, 80}, Type::float32);
    (*first)[0] = 3;
    EXPECT_EQ(optimizer.getPooledBuffer("mel", {1, 80}, Type::float32), first);
    const auto other = optimizer.getPooledBuffer("mel", {1, 81}, Type::float32);
    EXPECT_NE(other, first);
    EXPECT_EQ(optimizer.getPooledBuffer("mel", {1, 81}, Type::float32), other);
    // initializePooledBuffer returns a new array instead of the pooled one. After clearBufferPool,
    // the next request builds a new array.
    EXPECT_NE(optimizer.initializePooledBuffer("mel", {1, 81}, Type::float32), other);
    optimizer.clearBufferPool();
    EXPECT_NE(optimizer.getPooledBuffer("mel", {1, 80}, Type::float32), first);
    // The optimizer reports allocation failure as DiarizerError with its own message.
    try {
        optimizer.createAlignedArray({1LL << 40, 1LL << 40}, Type::float32);
        FAIL() << "no error";
    } catch (const DiarizerError& error) {
        EXPECT_STREQ(error.what(), "Failed to allocate ANE-aligned memory.");
    }

    const auto target = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{10}, Type::float32);
    dorive::reset(*target, 9);
    // Copying five values at offset 3 with the flag set fills slots 3 to 7 and zeroes the rest of
    // the tail. The slots before the offset keep the 9s from reset.
    optimizer.optimizedCopy(std::vector<float>{1, 2, 3, 4, 5}, *target, 3, true);
    std::vector<float> values(target->data<float>(), target->data<float>() + 10);
    EXPECT_EQ(values, (std::vector<float>{9, 9, 9, 1, 2, 3, 4, 5, 0, 0}));
    // Any iterable works. With only slots 8 and 9 left, 7 and 8 are written and 9 is dropped.
    optimizer.optimizedCopy(std::set<float>{7, 8, 9}, *target, 8, false);
    EXPECT_EQ(target->data<float>()[9], 8.0f);
    optimizer.optimizedCopy(std::vector<float>{1}, *target, 11, true);  // an offset past the end changes nothing
    EXPECT_EQ(target->data<float>()[9], 8.0f);
    const auto halves = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{10}, Type::float16);
    // This copy leaves the float16 target as it was, so element 0 stays 0.
    optimizer.optimizedCopy(std::vector<float>{1, 2}, *halves, 0, true);
    EXPECT_EQ((*halves)[0].floatValue(), 0.0f);
}

// Several threads share one named pool: each key ends with one array that every caller saw.
TEST(ANEMemoryOptimizer, NamedPoolUnderConcurrency) {
    ANEMemoryOptimizer optimizer;
    std::vector<std::thread> threads;
    // Keys cycle with i % 4, so seen[t][k] for k below 4 is thread t's first request for key k.
    std::vector<std::vector<MLMultiArray*>> seen(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) seen[t].push_back(optimizer.getPooledBuffer("key" + std::to_string(i % 4), {4, 16}, Type::float32).get());
        });
    }
    for (auto& thread : threads) thread.join();
    for (int key = 0; key < 4; ++key) {
        std::set<MLMultiArray*> arrays;
        // For each key, the arrays seen by all eight threads collapse to one pointer, so
        // concurrent first requests did not create two buffers for one key.
        for (const auto& list : seen) arrays.insert(list[key]);
        EXPECT_EQ(arrays.size(), 1u) << key;
    }
}

TEST(MLArrayCache, CheckoutBoundsAndPrewarm) {
    MLArrayCache cache(100);
    // Two checkouts of the same shape are distinct arrays; b is marked with 4 so that zeroing on
    // return is visible.
    const auto a = cache.getArray({1, 16}, Type::float32);
    const auto b = cache.getArray({1, 16}, Type::float32);
    (*b)[5] = 4;
    cache.returnArray(a);
    cache.returnArray(b);
    const auto again = cache.getArray({1, 16}, Type::float32);
    EXPECT_EQ(again, b) << "the array returned last comes back first";
    EXPECT_EQ((*again)[5].floatValue(), 0.0f) << "returned arrays are zeroed";

    // With 3 keys in use each keeps at most 100 / 3 = 33 arrays.
    MLArrayCache bounded(100);
    // Returns of three different shapes make three keys, so each key may keep 33 arrays and 7 of
    // the 40 returns of shape {3} are dropped.
    bounded.returnArray(ANEMemoryUtils::createAlignedArray({1}, Type::float32, true));
    bounded.returnArray(ANEMemoryUtils::createAlignedArray({2}, Type::float32, true));
    for (int i = 0; i < 40; ++i) bounded.returnArray(ANEMemoryUtils::createAlignedArray({3}, Type::float32, true));
    EXPECT_EQ(bounded.pooledCount({3}, Type::float32), 33u);

    struct Case {
        std::size_t pairs;
        std::size_t each;
    };
    // Prewarming keeps five arrays per pair for a single pair, 100 / 30 = 3 for 30 pairs, and none
    // for 101 pairs, where the share rounds down to zero.
    for (const Case& c : {Case{1, 5}, Case{30, 3}, Case{101, 0}}) {
        MLArrayCache warm(100);
        std::vector<std::pair<Shape, Type>> shapes;
        for (std::size_t i = 0; i < c.pairs; ++i) shapes.emplace_back(Shape{static_cast<std::int64_t>(i + 1)}, Type::float32);
        warm.prewarm(shapes);
        EXPECT_EQ(warm.pooledCount({1}, Type::float32), c.each) << c.pairs;
        // The last prewarmed shape gets the same count as the first.
        EXPECT_EQ(warm.pooledCount(Shape{static_cast<std::int64_t>(c.pairs)}, Type::float32), c.each) << c.pairs;
    }
    // clear leaves the key with no pooled arrays.
    cache.clear();
    EXPECT_EQ(cache.pooledCount({1, 16}, Type::float32), 0u);
}

// Many threads check arrays out and in: no array is ever handed to two holders at once.
TEST(MLArrayCache, ConcurrentCheckoutNeverSharesAnArray) {
    MLArrayCache cache(100);
    // Prewarming fills the pool before the threads start, so early checkouts come from it.
    cache.prewarm({{Shape{1, 64}, Type::float32}});
    std::atomic<bool> shared = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                auto array = cache.getArray({1, 64}, Type::float32);
                // Each holder marks the array as its own; a second holder would find the mark of another.
                if ((*array)[0].floatValue() != 0.0f) shared = true;
                (*array)[0] = t + 1;
                std::this_thread::yield();
                // After yielding, the mark must still be this thread's; a changed value means
                // another thread held the same array.
                if ((*array)[0].floatValue() != static_cast<float>(t + 1)) shared = true;
                cache.returnArray(array);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(shared);
    // Returns under load never grow the key past the cache's limit of 100.
    EXPECT_LE(cache.pooledCount({1, 64}, Type::float32), 100u);
}

TEST(ZeroCopyFeatureProvider, ChainsAndBatches) {
    const auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2}, Type::float32);
    // The provider lists exactly the names it was built with and gives an empty result for any
    // other name.
    const dorive::ZeroCopyFeatureProvider source({{"encoder_output", MLFeatureValue(array)}});
    EXPECT_EQ(source.featureNames(), (std::set<std::string>{"encoder_output"}));
    EXPECT_FALSE(source.featureValue("other"));
    // chain renames one feature into a new provider that holds only that name; a missing source
    // name yields nullptr.
    EXPECT_EQ(dorive::ZeroCopyFeatureProvider::chain(source, "missing", "input"), nullptr);
    const auto chained = dorive::ZeroCopyFeatureProvider::chain(source, "encoder_output", "decoder_input");
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"decoder_input"}));
    EXPECT_EQ(chained->featureValue("decoder_input")->multiArrayValue(), array) << "shared, not copied";

    const auto extra = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, Type::float32);
    const auto diarizer = dorive::ZeroCopyDiarizerFeatureProvider::chain(
        source, "encoder_output", "x", {{"x", MLFeatureValue(extra)}, {"mask", MLFeatureValue(extra)}});
    ASSERT_TRUE(diarizer);
    EXPECT_EQ(diarizer->featureValue("x")->multiArrayValue(), array);
    EXPECT_EQ(diarizer->featureNames().size(), 2u);
    EXPECT_EQ(dorive::ZeroCopyDiarizerFeatureProvider::chain(source, "missing", "x"), nullptr);

    // batchProvider pairs waveforms with masks by index. Here three waveforms and two masks give
    // two providers, and the second one's mask is array.
    const auto batch = dorive::ZeroCopyDiarizerFeatureProvider::batchProvider({array, array, extra}, {extra, array});
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1]->featureNames(), (std::set<std::string>{"mask", "waveform"}));
    EXPECT_EQ(batch[1]->featureValue("mask")->multiArrayValue(), array);
}

TEST(MLExtensions, ResetAndPrefetch) {
    const auto ints = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{3}, Type::int32);
    // reset on int32 truncates 7.9 to 7 and clamps 1e12 to the int32 maximum.
    dorive::reset(*ints, 7.9);
    EXPECT_EQ((*ints)[2].int32Value(), 7);
    dorive::reset(*ints, 1e12);
    EXPECT_EQ((*ints)[0].int32Value(), std::numeric_limits<std::int32_t>::max());
    const auto doubles = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{3}, Type::float64);
    dorive::reset(*doubles, 2);
    EXPECT_EQ((*doubles)[1].doubleValue(), 0.0);
    // Prefetch only has to return without error, for a filled array and for an empty one.
    dorive::prefetchToNeuralEngine(*doubles);
    dorive::prefetchToNeuralEngine(MLMultiArray(std::vector<std::int64_t>{0}, Type::float32));
}

}  // namespace
