/*
 * Converts between flat vectors and ML multi-arrays. Inputs are built dense, with the element
 * count checked against the shape before the raw bytes are copied. Outputs of any numeric type and
 * layout are read back as row-major floats.
 */
#include "Dorive/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"

#include "Dorive/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cstring>

namespace dorive::Supertonic3MultiArray {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

template <typename T>
std::shared_ptr<MLMultiArray> makeFilledArray(const std::vector<T>& values, const std::vector<std::int64_t>& shape,
                                              MLMultiArrayDataType type, const char* stage) {
    const auto count = platform::checkedElementCount(shape);
    if (count != static_cast<std::int64_t>(values.size())) {
        throw Supertonic3Error::invalidTensorShape(
            stage, std::to_string(count) + " (shape " + platform::ml::shapeDescription(shape) + ")",
            std::to_string(values.size()));
    }
    auto array = std::make_shared<MLMultiArray>(shape, type);
    // A raw byte copy, so T's size must match the element type: float for float32 and int32_t for
    // int32. Both entry points pair them that way.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

}  // namespace

std::shared_ptr<MLMultiArray> makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
    return makeFilledArray(values, shape, MLMultiArrayDataType::float32, "makeFloat32");
}

std::shared_ptr<MLMultiArray> makeInt32(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape) {
    return makeFilledArray(values, shape, MLMultiArrayDataType::int32, "makeInt32");
}

std::vector<float> extractFloats(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    // Returns before a destination array is built over an empty vector's data pointer.
    if (values.empty()) return values;
    if (platform::ml::isFloatingPoint(array.dataType())) {
        // The runtime's copy converts the type and follows the source's strides into a dense destination.
        const MLMultiArray destination(values.data(), array.shape(), MLMultiArrayDataType::float32,
                                       MLMultiArray::denseStrides(array.shape()));
        MLMultiArray::copy(array, destination);
        return values;
    }
    // Non-floating types fall back to reading one element at a time by linear index, each
    // converted through floatValue.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = array[static_cast<std::int64_t>(i)].floatValue();
    return values;
}

}  // namespace dorive::Supertonic3MultiArray
