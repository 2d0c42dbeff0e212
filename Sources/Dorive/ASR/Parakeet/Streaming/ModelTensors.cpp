/*
 * Helpers the RNN-T engines use to build and read model tensors. They fill an Int32 array with one
 * value, copy one time frame of a [1, D, T] tensor into a new Float32 column, and fetch a named
 * output. They also pick the top score and read single elements. frameColumn checks rank and frame
 * index before dispatching on the element type to copyColumn, which walks the source by its
 * strides so non-contiguous layouts still read correctly. No state is kept between calls.
 */
#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"

#include "Dorive/Shared/ASRError.hpp"
#include "Platform/ML/Float16.hpp"

namespace dorive::ModelTensors {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> int32Array(std::int32_t value, std::vector<std::int64_t> shape) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    auto* data = array->data<std::int32_t>();
    // The array is freshly made, so filling count() elements from the start covers all of it;
    // shape [1, 1] writes one element and [4] writes four.
    for (std::int64_t i = 0; i < array->count(); ++i) data[i] = value;
    return array;
}

namespace {

template <typename Element, typename Read>
void copyColumn(const MLMultiArray& source, std::int64_t t, float* out, Read read) {
    const auto& strides = source.strides();
    // Element [0, i, t] sits at t*strides[2] + i*strides[1]. Dimension 0 adds nothing because only
    // index 0 is read.
    const auto* base = source.data<Element>() + t * strides[2];
    for (std::int64_t i = 0; i < source.shape()[1]; ++i) out[i] = read(base[i * strides[1]]);
}

}  // namespace

std::shared_ptr<MLMultiArray> frameColumn(const MLMultiArray& source, std::int64_t t) {
    const auto& shape = source.shape();
    // shape[0] < 1 is refused because index 0 of the first dimension is read.
    if (shape.size() != 3 || shape[0] < 1) {
        throw ASRError::processingFailed("Expected a [1, D, T] tensor, got " + platform::ml::shapeDescription(shape));
    }
    if (t < 0 || t >= shape[2]) {
        throw ASRError::processingFailed("Frame " + std::to_string(t) + " is outside a tensor of " +
                                         std::to_string(shape[2]) + " frames");
    }
    // The column is always Float32 [1, D, 1] whatever the source type; the read lambdas convert
    // Float16 and Float64 per element.
    auto column = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, shape[1], 1}, MLMultiArrayDataType::float32);
    float* out = column->data<float>();
    switch (source.dataType()) {
        case MLMultiArrayDataType::float32:
            copyColumn<float>(source, t, out, [](float v) { return v; });
            break;
        case MLMultiArrayDataType::float16:
            copyColumn<platform::ml::Float16>(source, t, out, [](platform::ml::Float16 v) { return v.floatValue(); });
            break;
        case MLMultiArrayDataType::float64:
            copyColumn<double>(source, t, out, [](double v) { return static_cast<float>(v); });
            break;
        default:
            throw ASRError::processingFailed("Expected a floating-point tensor, got " +
                                             platform::ml::description(source.dataType()));
    }
    return column;
}

std::shared_ptr<MLMultiArray> array(const platform::ml::MLFeatureProvider& output, const std::string& name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::int64_t argmax(const MLMultiArray& scores) {
    std::int64_t best = -1;
    // bestValue is only compared once best >= 0, so its starting 0 never decides the result and
    // all-negative scores still pick their maximum.
    double bestValue = 0;
    const auto consider = [&](std::int64_t index, double value) {
        // value == value is false only for NaN, so NaN is skipped. Strict > keeps the first of
        // equal maxima; [1, 3, NaN, 3] gives 1, and an all-NaN array gives -1.
        if (value == value && (best < 0 || value > bestValue)) {
            best = index;
            bestValue = value;
        }
    };
    // Raw float reads are used only for contiguous Float32 data; any other layout or type goes
    // through per-element doubleValue.
    if (scores.dataType() == MLMultiArrayDataType::float32 && scores.isContiguous()) {
        const float* data = scores.data<float>();
        for (std::int64_t i = 0; i < scores.count(); ++i) consider(i, data[i]);
    } else {
        for (std::int64_t i = 0; i < scores.count(); ++i) consider(i, scores[i].doubleValue());
    }
    return best;
}

std::int64_t firstInteger(const MLMultiArray& array) {
    if (array.count() < 1) throw ASRError::processingFailed("Expected at least one element, got an empty tensor");
    // The empty check above guarantees index 0 exists.
    return array[0].intValue();
}

float floatAt(const MLMultiArray& array, std::int64_t offset) {
    // Nothing is checked here. Any type other than Float16 is read as Float32, and offset is a raw
    // memory offset, not a logical index.
    return array.dataType() == MLMultiArrayDataType::float16 ? array.data<platform::ml::Float16>()[offset].floatValue()
                                                             : array.data<float>()[offset];
}

}  // namespace dorive::ModelTensors
