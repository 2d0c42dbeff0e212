/*
 * Lets the offline engines read model outputs of any element type and build input arrays.
 * floatReader is the single read path: argmaxOfArray and featureFrames both go through it, so
 * Float16, Float32 and other element types are handled in one place. zeroArray underlies both
 * input builders; int32Scalar and featureFrames rely on its zero fill, the latter for padding
 * rows.
 */
#include "Dorive/ASR/Shared/OutputReading.hpp"

#include "Platform/ML/Float16.hpp"

#include <cstring>
#include <limits>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::function<float(std::int64_t)> floatReader(const MLMultiArray& array) {
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16: {
            const auto* data = array.data<platform::ml::Float16>();
            // Each returned reader holds the array's storage pointer, or in the default case a
            // reference to the array, so it must not outlive the array.
            return [data](std::int64_t i) { return data[i].floatValue(); };
        }
        case MLMultiArrayDataType::float32: {
            const auto* data = array.data<float>();
            return [data](std::int64_t i) { return data[i]; };
        }
        default:
            return [&array](std::int64_t i) { return array[i].floatValue(); };
    }
}

std::int64_t argmaxOfArray(const MLMultiArray& array, std::int64_t count) {
    // A negative count or one past the end falls back to every element: count 10 on a 4-element
    // array reads 4.
    const std::int64_t n = count < 0 || count > array.count() ? array.count() : count;
    const auto read = floatReader(array);
    float best = std::numeric_limits<float>::lowest();
    std::int64_t bestIndex = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const float value = read(i);
        // A strict comparison keeps the first of equal maxima, and every comparison with NaN is
        // false; if all elements are -infinity, the index stays 0.
        if (value > best) {
            best = value;
            bestIndex = i;
        }
    }
    return bestIndex;
}

std::shared_ptr<MLMultiArray> outputArray(const platform::ml::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    if (!value) return nullptr;
    return value->multiArrayValue();
}

std::shared_ptr<MLMultiArray> zeroArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    // Bytes cleared are count times element size: a float32 [1, 3, 80] array has 240 elements, so
    // 960 bytes.
    std::memset(array->dataPointer(), 0, static_cast<std::size_t>(array->count()) * platform::ml::elementSize(type));
    return array;
}

std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
    auto array = zeroArray({1}, MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

std::shared_ptr<MLMultiArray> featureFrames(const MLMultiArray& features, std::int64_t first, std::int64_t count,
                                            std::int64_t dim, std::int64_t rows) {
    // Rows from count up to rows keep the zeros from zeroArray, giving the padding.
    auto out = zeroArray({1, rows, dim});
    float* data = out->data<float>();
    const auto read = floatReader(features);
    const auto& strides = features.strides();
    for (std::int64_t t = 0; t < count; ++t) {
        // The source index uses the feature array's own strides for the frame and feature
        // dimensions, with no batch term, so padded sources read correctly; the destination is
        // dense. Example: with first 5 and strides [_, 128, 1], t 0 and d 2 read element 642.
        for (std::int64_t d = 0; d < dim; ++d) data[t * dim + d] = read((first + t) * strides[1] + d * strides[2]);
    }
    return out;
}

}  // namespace dorive
