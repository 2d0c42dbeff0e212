#include "Dorive/ASR/Shared/OutputReading.hpp"

#include "Platform/ML/Float16.hpp"

#include <limits>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::function<float(std::int64_t)> floatReader(const MLMultiArray& array) {
    switch (array.dataType()) {
        case MLMultiArrayDataType::float16: {
            const auto* data = array.data<platform::ml::Float16>();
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
    const std::int64_t n = count < 0 || count > array.count() ? array.count() : count;
    const auto read = floatReader(array);
    float best = std::numeric_limits<float>::lowest();
    std::int64_t bestIndex = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const float value = read(i);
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

}  // namespace dorive
