/*
 * Builds and reads the multi-arrays passed into and out of the Kokoro model stages. Every new
 * array goes through makeCheckedArray, which rejects negative dimensions and any shape whose
 * element product differs from the number of values, so a mismatch throws before any data is
 * written. A copy from an existing array uses a block copy, a bulk half/float conversion or an
 * element-by-element walk; the choice depends on whether both arrays are contiguous and on their
 * types. The target shape must only match the source's element count, not its layout. readFloats
 * makes the same choice when reading an array back into floats.
 */
#include "Dorive/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"

#include "Platform/ML/MLModelError.hpp"
#include "Platform/Numerics/Half.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cstring>
#include <span>

namespace dorive::KokoroAneArrays {

using platform::ml::MLModelError;
using platform::ml::MLMultiArrayDataType;
using platform::numerics::HalfBits;

namespace {

std::shared_ptr<MLMultiArray> makeCheckedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type,
                                               std::size_t count) {
    std::int64_t product = 1;
    for (std::int64_t dimension : shape) {
        // Each dimension is checked before it is multiplied, so a negative entry is reported as
        // its own error and never reaches the product.
        if (dimension < 0) throw MLModelError(MLModelError::Kind::invalidArgument, "negative dimension in " + platform::ml::shapeDescription(shape));
        // A zero dimension makes the product 0, which then requires zero values.
        product = platform::checkedMultiply(product, dimension);
    }
    // Example: shape {1, 3, 4} needs exactly 12 values; an empty shape has product 1 and needs
    // exactly one.
    if (product != static_cast<std::int64_t>(count)) {
        throw MLModelError(MLModelError::Kind::invalidArgument,
                           "shape " + platform::ml::shapeDescription(shape) + " does not hold " + std::to_string(count) + " values");
    }
    return std::make_shared<MLMultiArray>(shape, type);
}

template <typename Write>
void eachElement(const MLMultiArray& source, Write write) {
    // Reads through the array's element access, so strides and the source's type are honoured; i
    // is the logical index.
    for (std::int64_t i = 0; i < source.count(); ++i) write(i, source[i].floatValue());
}

std::shared_ptr<MLMultiArray> convertedCopy(const std::vector<std::int64_t>& shape, const MLMultiArray& source,
                                            MLMultiArrayDataType type) {
    auto destination = makeCheckedArray(shape, type, static_cast<std::size_t>(source.count()));
    const auto count = static_cast<std::size_t>(source.count());
    // A strided array cannot be copied as one block, so if either side is non-contiguous the copy
    // goes through logical indexing.
    if (!isContiguous(source) || !isContiguous(*destination)) {
        if (type == MLMultiArrayDataType::float16) {
            auto* out = destination->data<HalfBits>();
            eachElement(source, [&](std::int64_t i, float v) { out[i] = platform::numerics::floatToHalf(v); });
        } else {
            auto* out = destination->data<float>();
            eachElement(source, [&](std::int64_t i, float v) { out[i] = v; });
        }
    } else if (source.dataType() == type) {
        // Same type and both dense: one raw copy of count elements at that type's size.
        std::memcpy(destination->dataPointer(), source.dataPointer(), count * platform::ml::elementSize(type));
    } else if (source.dataType() == MLMultiArrayDataType::float32 && type == MLMultiArrayDataType::float16) {
        platform::numerics::convertFloatToHalf(std::span(source.data<float>(), count),
                                               std::span(destination->data<HalfBits>(), count));
    } else if (source.dataType() == MLMultiArrayDataType::float16 && type == MLMultiArrayDataType::float32) {
        platform::numerics::convertHalfToFloat(std::span(source.data<HalfBits>(), count),
                                               std::span(destination->data<float>(), count));
    } else if (type == MLMultiArrayDataType::float16) {
        auto* out = destination->data<HalfBits>();
        eachElement(source, [&](std::int64_t i, float v) { out[i] = platform::numerics::floatToHalf(v); });
    } else {
        auto* out = destination->data<float>();
        eachElement(source, [&](std::int64_t i, float v) { out[i] = v; });
    }
    return destination;
}

}  // namespace

bool isContiguous(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    // A stride list of a different length cannot describe the shape, so such an array counts as
    // not contiguous.
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    // Walks from the innermost dimension, where the dense stride is 1, and multiplies the expected
    // stride by each size. Example: shape {1, 3, 4} with strides {99, 4, 1} is contiguous, because
    // the stride of a size-1 dimension is never compared.
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (shape[i] > 1 && strides[i] != expected) return false;
        expected *= shape[i] > 1 ? shape[i] : 1;
    }
    return true;
}

std::shared_ptr<MLMultiArray> int32Array(const std::vector<std::int64_t>& shape, const std::vector<std::int32_t>& values) {
    auto array = makeCheckedArray(shape, MLMultiArrayDataType::int32, values.size());
    std::copy(values.begin(), values.end(), array->data<std::int32_t>());
    return array;
}

std::shared_ptr<MLMultiArray> float16Array(const std::vector<std::int64_t>& shape, const std::vector<float>& values) {
    auto array = makeCheckedArray(shape, MLMultiArrayDataType::float16, values.size());
    // Converts the whole vector in one bulk call instead of element by element.
    platform::numerics::convertFloatToHalf(values, std::span(array->data<HalfBits>(), values.size()));
    return array;
}

std::shared_ptr<MLMultiArray> float32Array(const std::vector<std::int64_t>& shape, const std::vector<float>& values) {
    auto array = makeCheckedArray(shape, MLMultiArrayDataType::float32, values.size());
    std::copy(values.begin(), values.end(), array->data<float>());
    return array;
}

std::shared_ptr<MLMultiArray> float16Array(const std::vector<std::int64_t>& shape, const MLMultiArray& source) {
    return convertedCopy(shape, source, MLMultiArrayDataType::float16);
}

std::shared_ptr<MLMultiArray> float32Array(const std::vector<std::int64_t>& shape, const MLMultiArray& source) {
    return convertedCopy(shape, source, MLMultiArrayDataType::float32);
}

std::vector<float> readFloats(const MLMultiArray& array) {
    const auto count = static_cast<std::size_t>(array.count());
    std::vector<float> values(count);
    // An empty array returns before its data pointer is touched.
    if (count == 0) return values;
    if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(values.data(), array.dataPointer(), count * sizeof(float));
    } else if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
        platform::numerics::convertHalfToFloat(std::span(array.data<HalfBits>(), count), values);
    } else {
        // Fallback for strided arrays and any other data type, read in logical order.
        for (std::size_t i = 0; i < count; ++i) values[i] = array[static_cast<std::int64_t>(i)].floatValue();
    }
    return values;
}

}  // namespace dorive::KokoroAneArrays
