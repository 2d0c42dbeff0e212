/*
 * Tests the bridge between MLMultiArray and runtime Tensor in both directions. A contiguous array
 * whose type matches the graph element type is viewed without a copy, while strided or differently
 * typed arrays become dense copies. A tensor turned back into an array of the same type shares its
 * storage, and one of another type is narrowed, with an out-of-range value raised as an
 * MLModelError that names the output.
 */
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/TensorBridge.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace platform::ml;
using platform::ml::runtime::ElementType;
using platform::ml::runtime::Tensor;

TEST(TensorBridgeTest, ContiguousArraysOfTheGraphTypeAreReadInPlace) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 3}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 6; ++i) (*array)[i] = static_cast<double>(i);
    Tensor view = bridge::tensorFromArray(array, ElementType::Float32);
    // Equal pointers show that the tensor views the array's own storage rather than a copy of it.
    EXPECT_EQ(view.rawData(), array->dataPointer());
    EXPECT_EQ(view.shape(), (std::vector<std::int64_t>{2, 3}));

    // Padded rows and other types are copied densely.
    std::vector<float> memory(2 * 16, 0.0f);
    // A row stride of 16 over a 2x3 shape leaves 13 unused floats after each row, so the array is
    // not contiguous and cannot be viewed in place.
    auto padded = std::make_shared<MLMultiArray>(memory.data(), std::vector<std::int64_t>{2, 3}, MLMultiArrayDataType::float32,
                                                 std::vector<std::int64_t>{16, 1});
    MLMultiArray::copy(*array, *padded);
    Tensor dense = bridge::tensorFromArray(padded, ElementType::Float32);
    EXPECT_NE(dense.rawData(), padded->dataPointer());
    // Dense index 3 is row 1, column 0, which sits at offset 16 in the padded memory and holds the
    // 3 copied there.
    EXPECT_EQ(dense.data<float>()[3], 3.0f);
    auto ids = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2}, MLMultiArrayDataType::int32);
    (*ids)[1] = -5;
    // An int32 array requested as Int64 is widened element by element, and the sign of -5 must
    // survive.
    EXPECT_EQ(bridge::tensorFromArray(ids, ElementType::Int64).data<std::int64_t>()[1], -5);
}

TEST(TensorBridgeTest, ResultsBecomeArraysOfTheDescribedType) {
    Tensor halves(ElementType::Float16, {3});
    auto shared = bridge::arrayFromTensor(halves, MLMultiArrayDataType::float16, "out");
    EXPECT_EQ(shared->dataPointer(), halves.rawData());

    Tensor wide(ElementType::Int64, {2});
    wide.data<std::int64_t>()[0] = 7;
    EXPECT_EQ((*bridge::arrayFromTensor(wide, MLMultiArrayDataType::int32, "out"))[0].int32Value(), 7);
    wide.data<std::int64_t>()[1] = std::int64_t{1} << 40;
    try {
        // Two to the 40th does not fit in int32, so narrowing must throw, and the name passed here
        // must appear in the message.
        bridge::arrayFromTensor(wide, MLMultiArrayDataType::int32, "encoded_length");
        FAIL() << "an out-of-range value was narrowed silently";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), MLModelError::Kind::predictionFailed);
        EXPECT_NE(std::string(error.what()).find("encoded_length"), std::string::npos);
    }
}
