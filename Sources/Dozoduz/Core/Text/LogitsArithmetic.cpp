/*
 * Turns one step's logits into float values and the softmax parts that the filters and the sampler
 * read. Values are rounded through half precision, so scaled values match the model's own half
 * arithmetic.
 */
#include "Dozoduz/Core/Text/LogitsArithmetic.hpp"

#include "Platform/Numerics/Activations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace dozoduz::LogitsArithmetic {

using platform::numerics::HalfBits;

std::span<const float> widened(const platform::ml::MLMultiArray& logits, float scale) {
    thread_local std::vector<float> floats;
    thread_local std::vector<HalfBits> halves;
    const auto count = static_cast<std::size_t>(logits.count());
    floats.resize(count);
    halves.resize(count);
    std::span<const HalfBits> values;
    // Contiguous half data is read in place; any other layout or type is copied element by element
    // into this thread's half buffer.
    if (logits.dataType() == platform::ml::MLMultiArrayDataType::float16 && logits.isContiguous()) {
        values = std::span<const HalfBits>(logits.data<const HalfBits>(), count);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            halves[i] = platform::numerics::floatToHalf(logits[static_cast<std::int64_t>(i)].floatValue());
        }
        values = halves;
    }
    if (scale != 1.0f) {
        platform::numerics::multiplyScalar(values, scale, halves);
        values = halves;
    }
    platform::numerics::convertHalfToFloat(values, floats);
    return floats;
}

ExpSum expSum(std::span<const float> values) {
    float maximum = -std::numeric_limits<float>::infinity();
    for (const float v : values) maximum = std::max(maximum, v);
    // When every value is minus infinity, no exponentials are taken, and sum holds the count for
    // logProbability's uniform case.
    if (std::isinf(maximum) && maximum < 0) return {maximum, static_cast<double>(values.size())};  // all ruled out
    double sum = 0;
    for (const float v : values) sum += std::exp(v - maximum);
    return {maximum, sum};
}

float ExpSum::logProbability(float value) const {
    // Example: four ruled-out values give -log 4, about -1.386, for each of them.
    if (std::isinf(maximum) && maximum < 0) return -std::log(static_cast<float>(sum));  // uniform
    return std::log(static_cast<float>(std::exp(value - maximum) / sum));
}

}  // namespace dozoduz::LogitsArithmetic
