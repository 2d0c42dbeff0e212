/*
 * Small helpers for platform ML arrays and models: fill an array with one value, touch its ends
 * before inference, and run a prediction.
 */
#include "Dorive/Shared/MLExtensions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorive {

using platform::ml::MLMultiArrayDataType;

void reset(platform::ml::MLMultiArray& array, double to) {
    const auto count = static_cast<std::size_t>(array.count());
    if (array.dataType() == MLMultiArrayDataType::float32) {
        std::fill_n(array.data<float>(), count, static_cast<float>(to));
    } else if (array.dataType() == MLMultiArrayDataType::int32) {
        constexpr double low = std::numeric_limits<std::int32_t>::min();
        constexpr double high = std::numeric_limits<std::int32_t>::max();
        // NaN becomes 0, and clamping first keeps the cast defined: 3e9 becomes 2147483647, and
        // -2.7 truncates to -2.
        const std::int32_t value = std::isnan(to) ? 0 : static_cast<std::int32_t>(std::clamp(to, low, high));
        std::fill_n(array.data<std::int32_t>(), count, value);
    }
}

void prefetchToNeuralEngine(const platform::ml::MLMultiArray& array) {
    // The early return matters, since an empty array would otherwise read index -1.
    if (array.count() == 0) return;
    // volatile keeps the compiler from removing reads whose results are never used.
    volatile double sink = array[0].doubleValue();
    sink = array[array.count() - 1].doubleValue();
    (void)sink;
}

std::shared_ptr<platform::ml::MLFeatureProvider> compatPrediction(const platform::ml::MLModel& model,
                                                                  const platform::ml::MLFeatureProvider& from,
                                                                  const platform::ml::MLPredictionOptions& options) {
    return model.prediction(from, options);
}

}  // namespace dorive
