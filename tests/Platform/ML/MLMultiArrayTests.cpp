/*
 * Exercises the multi-array type: data-type constants, dense allocation, strided element access,
 * value conversion on write, deallocator lifetime, copying between layouts and types, error
 * reporting, and conversion to and from shaped arrays. Several tests wrap caller-owned vectors
 * with a row stride of 16 so they can check that padding slots stay untouched. That shows element
 * access goes through strides rather than assuming dense storage. Failures are compared through
 * modelErrorKind against an expected MLModelError kind.
 */
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/MLShapedArray.hpp"

#include "ModelTesting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace platform::ml;
using testsupport::modelErrorKind;

// Each type is checked in both directions: its raw constant, byte size and name, and that the raw
// constant maps back to the same type.
TEST(MLMultiArrayTest, DataTypesCarryThePlatformRawValuesAndSizes) {
    struct Case {
        MLMultiArrayDataType type;
        std::int32_t raw;
        std::size_t size;
        const char* name;
    };
    for (const auto& c : {Case{MLMultiArrayDataType::float16, 65552, 2, "Float16"}, Case{MLMultiArrayDataType::float32, 65568, 4, "Float32"},
                          Case{MLMultiArrayDataType::float64, 65600, 8, "Float64"}, Case{MLMultiArrayDataType::int32, 131104, 4, "Int32"},
                          Case{MLMultiArrayDataType::int8, 131080, 1, "Int8"}}) {
        EXPECT_EQ(rawValue(c.type), c.raw);
        EXPECT_EQ(elementSize(c.type), c.size);
        EXPECT_EQ(description(c.type), c.name);
        EXPECT_EQ(fromRawValue<MLMultiArrayDataType>(c.raw), c.type);
    }
    // 65569 matches none of the listed constants, so the lookup yields an empty optional rather
    // than a nearby type.
    EXPECT_FALSE(fromRawValue<MLMultiArrayDataType>(65569).has_value());
}

TEST(MLMultiArrayTest, NewArraysAreDenseAlignedAndZeroFilled) {
    MLMultiArray array({2, 3, 4}, MLMultiArrayDataType::float32);
    // Dense row-major strides multiply the trailing dimensions: 3*4 = 12, then 4, then 1. The
    // count is 2*3*4 = 24.
    EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{12, 4, 1}));
    EXPECT_EQ(array.count(), 24);
    EXPECT_TRUE(array.isContiguous());
    // The allocated buffer starts on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
    for (std::int64_t i = 0; i < array.count(); ++i) EXPECT_EQ(array.data<float>()[i], 0.0f);
}

TEST(MLMultiArrayTest, ElementAccessHonoursPaddedStrides) {
    // Rows of 3 values padded to 16 elements, as aligned arrays lay them out.
    std::vector<float> memory(2 * 16, -1.0f);
    // With strides {16, 1} the row stride exceeds the 3 columns, so the array is not contiguous.
    MLMultiArray array(memory.data(), {2, 3}, MLMultiArrayDataType::float32, {16, 1});
    EXPECT_FALSE(array.isContiguous());
    // Linear indices run over logical elements, not memory: index i lands at row i/3, column i%3,
    // so index 3 goes to offset 16 and index 5 to offset 18.
    for (std::int64_t i = 0; i < 6; ++i) array[i] = static_cast<double>(i + 1);
    EXPECT_EQ(memory[0], 1.0f);
    EXPECT_EQ(memory[2], 3.0f);
    EXPECT_EQ(memory[3], -1.0f);  // padding untouched
    EXPECT_EQ(memory[16], 4.0f);
    EXPECT_EQ(memory[18], 6.0f);
    EXPECT_EQ((array[{1, 2}].floatValue()), 6.0f);
    // The offset is the dot product of indices and strides: 1*16 + 1*1 = 17.
    EXPECT_EQ(array.offset(std::vector<std::int64_t>{1, 1}), 17);
    array[{0, 1}] = array[{1, 0}];  // copies the value, not the position
    // The right-hand element at offset 16 holds 4, and that value is written into offset 1.
    EXPECT_EQ(memory[1], 4.0f);
}

TEST(MLMultiArrayTest, ElementWritesConvertToTheArrayType) {
    MLMultiArray halves({2}, MLMultiArrayDataType::float16);
    halves[0] = 0.1;
    EXPECT_EQ(halves.data<std::uint16_t>()[0], 0x2E66);  // 0.1 rounded to the nearest half
    // Reading back gives the stored half widened to float, not the original 0.1.
    EXPECT_FLOAT_EQ(halves[0].floatValue(), 0.099975586f);

    MLMultiArray ints({3}, MLMultiArrayDataType::int32);
    // Conversion to int32 truncates toward zero, so -2.7 becomes -2, while the out-of-range 1e12
    // saturates at the int32 maximum.
    ints[0] = -2.7;
    ints[1] = 1e12;
    EXPECT_EQ(ints[0].int32Value(), -2);
    EXPECT_EQ(ints[1].int32Value(), 2147483647);

    MLMultiArray bytes({1}, MLMultiArrayDataType::int8);
    // Int8 writes saturate too: -300 clamps to -128.
    bytes[0] = -300;
    EXPECT_EQ(bytes.data<std::int8_t>()[0], -128);
}

TEST(MLMultiArrayTest, DeallocatorRunsOnceWhenTheLastHolderGoes) {
    int calls = 0;
    // The memory is handed over with a custom deallocator that counts its calls, checks it
    // receives the same pointer, and frees it.
    void* memory = std::aligned_alloc(64, 64);
    {
        auto array = std::make_shared<MLMultiArray>(memory, std::vector<std::int64_t>{4}, MLMultiArrayDataType::float32,
                                                    std::vector<std::int64_t>{1}, [&](void* bytes) {
                                                        ++calls;
                                                        EXPECT_EQ(bytes, memory);
                                                        std::free(bytes);
                                                    });
        // The copy shares ownership, so resetting the original still leaves one holder and the
        // deallocator has not run.
        auto holder = array;
        array.reset();
        EXPECT_EQ(calls, 0);
    }
    // Leaving the scope drops the last holder, which triggers exactly one call.
    EXPECT_EQ(calls, 1);
}

TEST(MLMultiArrayTest, CopyConvertsTypesAndLayouts) {
    MLMultiArray dense({2, 3}, MLMultiArrayDataType::float32);
    // The values 0, 0.5, ..., 2.5 are exactly representable as halves, so the comparisons below
    // can be exact.
    for (std::int64_t i = 0; i < 6; ++i) dense[i] = 0.5 * static_cast<double>(i);

    std::vector<std::uint16_t> padded(2 * 16, 0xFFFF);
    // Strides {64, 16, 1} pad each row of 3 out to 16 elements; the leading dimension of 1 means
    // its stride is never stepped.
    MLMultiArray halves(padded.data(), {1, 2, 3}, MLMultiArrayDataType::float16, {64, 16, 1});
    MLMultiArray::copy(dense, halves);  // shapes agree once the leading 1 is ignored
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(halves[i].doubleValue(), 0.5 * static_cast<double>(i));
    // Offset 3 is padding after the first row and keeps its fill value.
    EXPECT_EQ(padded[3], 0xFFFF);

    MLMultiArray back({6}, MLMultiArrayDataType::float64);
    // Both hold 6 elements, but shape {6} does not match {1, 2, 3}, so the copy is rejected.
    EXPECT_EQ(modelErrorKind([&] { MLMultiArray::copy(halves, back); }), MLModelError::Kind::invalidArgument);
    MLMultiArray transposedShape({3, 2}, MLMultiArrayDataType::float32);
    // Matching element counts are not enough: {2, 3} and {3, 2} differ, so this copy is also
    // rejected.
    EXPECT_EQ(modelErrorKind([&] { MLMultiArray::copy(dense, transposedShape); }), MLModelError::Kind::invalidArgument);
}

TEST(MLMultiArrayTest, MisuseIsReportedNotUndefined) {
    using Kind = MLModelError::Kind;
    MLMultiArray array({2, 2}, MLMultiArrayDataType::float32);
    // With four elements, index 4 is one past the end; negative, per-dimension out-of-range and
    // wrong-rank indices are rejected the same way.
    EXPECT_EQ(modelErrorKind([&] { array[4].doubleValue(); }), Kind::invalidArgument);
    EXPECT_EQ(modelErrorKind([&] { array[-1].doubleValue(); }), Kind::invalidArgument);
    EXPECT_EQ(modelErrorKind([&] { array[{0, 2}].doubleValue(); }), Kind::invalidArgument);
    EXPECT_EQ(modelErrorKind([&] { array[{1}].doubleValue(); }), Kind::invalidArgument);
    // A negative dimension fails at construction.
    EXPECT_EQ(modelErrorKind([] { (void)MLMultiArray({2, -1}, MLMultiArrayDataType::float32); }), Kind::invalidArgument);
    float value = 0;
    // Two dimensions with one stride is a rank mismatch.
    EXPECT_EQ(modelErrorKind([&] { (void)MLMultiArray(&value, {1, 1}, MLMultiArrayDataType::float32, {1}); }), Kind::invalidArgument);
}

TEST(MLMultiArrayTest, ShapedArraysConvertFromAndToMultiArrays) {
    std::vector<float> memory(2 * 16, 0.0f);
    MLMultiArray padded(memory.data(), {2, 2}, MLMultiArrayDataType::float32, {16, 1});
    for (std::int64_t i = 0; i < 4; ++i) padded[i] = static_cast<double>(i) + 0.25;
    // The shaped array reads through the padded strides and converts to half; 3.25 is exact as a
    // half.
    MLShapedArray<Float16> halves(padded);
    ASSERT_EQ(halves.shape(), (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(halves.scalars()[3].floatValue(), 3.25f);

    // Scalars {7, 8, 9} with shape {3} become an int32 multi-array.
    auto array = MLShapedArray<std::int32_t>({7, 8, 9}, {3}).multiArray();
    EXPECT_EQ(array->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ((*array)[2].int32Value(), 9);
    // One scalar cannot fill shape {2}, so construction throws.
    EXPECT_THROW(MLShapedArray<float>({1.0f}, {2}), MLModelError);
}
