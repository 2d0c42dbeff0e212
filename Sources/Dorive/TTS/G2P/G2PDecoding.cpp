/*
 * Helpers shared by the grapheme-to-phoneme encoder and decoder: packing token ids into an int32
 * row, running a prediction that reports failure as null, and picking the greedy next token from a
 * logits tensor of any common numeric type.
 */
#include "Dorive/TTS/G2P/G2PDecoding.hpp"

#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/Numerics/Half.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace dorive::G2PDecoding {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> idRow(const std::vector<std::int32_t>& ids) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, static_cast<std::int64_t>(ids.size())},
                                                MLMultiArrayDataType::int32);
    // An empty id list gives a [1, 0] array and copies nothing.
    std::copy(ids.begin(), ids.end(), array->data<std::int32_t>());
    return array;
}

std::shared_ptr<MLMultiArray> predict(const platform::ml::MLModel& model,
                                      const std::map<std::string, std::shared_ptr<MLMultiArray>>& inputs,
                                      const std::string& output) {
    const platform::ml::MLDictionaryFeatureProvider provider(inputs);
    std::shared_ptr<platform::ml::MLFeatureProvider> result;
    try {
        result = model.prediction(provider);
    } catch (const std::exception&) {
        return nullptr;
    }
    const auto value = result ? result->featureValue(output) : std::nullopt;
    return value ? value->multiArrayValue() : nullptr;
}

std::optional<std::int64_t> argmaxAtRow(const MLMultiArray& logits, std::int64_t row) {
    const auto& shape = logits.shape();
    if (shape.size() < 3 || shape.front() < 1 || row < 0 || row >= shape[shape.size() - 2]) return std::nullopt;
    const std::int64_t vocabulary = shape.back();
    std::vector<std::int64_t> index(shape.size(), 0);
    index[shape.size() - 2] = row;
    // All leading indices are 0 (the first batch) with only the row set. The row's elements are
    // then walked by the last dimension's stride, so non-contiguous layouts read correctly.
    const std::int64_t rowOffset = logits.offset(index);
    const std::int64_t stride = logits.strides().back();
    std::int64_t best = 0;
    double bestValue = -std::numeric_limits<double>::infinity();
    for (std::int64_t v = 0; v < vocabulary; ++v) {
        double value;
        const std::int64_t at = rowOffset + v * stride;
        switch (logits.dataType()) {
            case MLMultiArrayDataType::float32: value = logits.data<float>()[at]; break;
            case MLMultiArrayDataType::float16:
                value = platform::numerics::halfToFloat(logits.data<platform::numerics::HalfBits>()[at]);
                break;
            case MLMultiArrayDataType::float64: value = logits.data<double>()[at]; break;
            case MLMultiArrayDataType::int32: value = logits.data<std::int32_t>()[at]; break;
            // Any other data type is read as signed 8-bit values.
            default: value = logits.data<std::int8_t>()[at]; break;
        }
        // Strict greater-than keeps the first maximum, so [0.1, 0.7, 0.7] gives 1. NaN never
        // compares greater, so an all-NaN row gives 0.
        if (value > bestValue) {
            bestValue = value;
            best = v;
        }
    }
    return best;
}

bool continuousIntegration() { return std::getenv("CI") != nullptr; }

}  // namespace dorive::G2PDecoding
