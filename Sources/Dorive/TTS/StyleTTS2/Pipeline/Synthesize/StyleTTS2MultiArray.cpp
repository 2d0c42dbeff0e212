/*
 * Copies flat row-major vectors into newly allocated multi-arrays of a given shape, and reads any
 * multi-array back as floats. Both makers go through makeSizedArray, which rejects a shape whose
 * element count differs from the vector's size before anything is allocated. extractFloats does a
 * bulk copy or conversion for contiguous arrays of the known element types and reads element by
 * element otherwise.
 */
#include "Dorive/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/Half.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>

namespace dorive::StyleTTS2MultiArray {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Example: shape {1, 3, 4} holds 12 values, so a 12-value vector passes and an 11-value one
// throws; the array is allocated only after the check.
std::shared_ptr<MLMultiArray> makeSizedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type,
                                             std::size_t count) {
    if (platform::checkedElementCount(shape) != static_cast<std::int64_t>(count)) {
        throw platform::InvalidValueError("shape " + platform::ml::shapeDescription(shape) + " does not hold " +
                                          std::to_string(count) + " values");
    }
    return std::make_shared<MLMultiArray>(shape, type);
}

// Reads values.size() elements straight from storage; extractFloats has already sized values to
// the array's count and checked contiguity.
template <typename T>
void widen(const MLMultiArray& array, std::vector<float>& values) {
    const T* source = array.data<T>();
    std::transform(source, source + values.size(), values.begin(), [](T value) { return static_cast<float>(value); });
}

}  // namespace

std::shared_ptr<MLMultiArray> makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
    auto array = makeSizedArray(shape, MLMultiArrayDataType::float32, values.size());
    // An empty vector's data pointer may be null, so its copy is skipped; the shape check has
    // already made the byte counts match.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
    return array;
}

std::shared_ptr<MLMultiArray> makeInt32(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape) {
    auto array = makeSizedArray(shape, MLMultiArrayDataType::int32, values.size());
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

std::vector<float> extractFloats(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (values.empty()) return values;
    // Strided layouts cannot be read as one block, so every element goes through the subscript,
    // which maps the flat row-major index through the strides.
    if (!array.isContiguous()) {
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = array[static_cast<std::int64_t>(i)].floatValue();
        return values;
    }
    switch (array.dataType()) {
        case MLMultiArrayDataType::float32:
            std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
            break;
        case MLMultiArrayDataType::float16:
            platform::numerics::convertHalfToFloat(std::span(array.data<platform::numerics::HalfBits>(), values.size()), values);
            break;
        case MLMultiArrayDataType::float64: widen<double>(array, values); break;
        case MLMultiArrayDataType::int32: widen<std::int32_t>(array, values); break;
        // Any other element type takes the same per-element path as a strided array.
        default:
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = array[static_cast<std::int64_t>(i)].floatValue();
    }
    return values;
}

std::vector<std::int64_t> shape(const MLMultiArray& of) { return of.shape(); }

}  // namespace dorive::StyleTTS2MultiArray
