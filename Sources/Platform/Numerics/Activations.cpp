/*
 * Implements softmax, log-softmax, log-sum-exp and top-K for float and double, plus half-precision
 * forms that widen their input to float first. The float and double forms share templates built on
 * the maximum and the shifted exponential sum. A maximum of -infinity selects a uniform result.
 * The half forms work in a per-thread float scratch vector, which each such call on the same
 * thread overwrites.
 */
#include "Platform/Numerics/Activations.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace platform::numerics {

namespace {

void requireActivationLength(std::size_t expected, std::size_t actual) {
    if (expected != actual) throw platform::InvalidValueError("activation: operand lengths differ");
}

template <typename T>
T largest(std::span<const T> a) {
    // The search starts at -infinity, so an empty vector gives -infinity. NaN entries never win
    // because `v > m` is false for them.
    T m = -std::numeric_limits<T>::infinity();
    for (T v : a) m = v > m ? v : m;
    return m;
}

// Returns the maximum and sum_i exp(a[i] - maximum), the two halves of a stable log-sum-exp.
template <typename T>
std::pair<T, double> shiftedExpSum(std::span<const T> a) {
    const T m = largest(a);
    double s = 0;
    // Every term is at most 1, and the maximum's own term is exactly 1, so s >= 1 whenever m is
    // finite. This keeps log(s) >= 0 and 1/s finite.
    for (T v : a) s += std::exp(static_cast<double>(v - m));
    return {m, s};
}

template <typename T>
bool allRuledOut(T maximum) {
    // This holds when nothing exceeds -infinity: every entry is -infinity, or NaN, which largest
    // passes over.
    return maximum == -std::numeric_limits<T>::infinity();
}

template <typename T>
void softmaxImpl(std::span<const T> a, std::span<T> out) {
    requireActivationLength(a.size(), out.size());
    if (a.empty()) return;
    const T m = largest(a);
    if (allRuledOut(m)) {
        // Every option is ruled out, so all entries get the same probability: 4 entries give 0.25
        // each.
        std::fill(out.begin(), out.end(), T(1) / static_cast<T>(a.size()));
        return;
    }
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // When out is a, this still works because m is taken first and each a[i] is read before
        // out[i] is written. The sum is kept in double.
        const T e = std::exp(a[i] - m);
        out[i] = e;
        s += e;
    }
    // The sum is inverted once, and each entry is then multiplied rather than divided.
    const T scale = static_cast<T>(1.0 / s);
    for (T& v : out) v *= scale;
}

template <typename T>
T logSumExpImpl(std::span<const T> a) {
    if (a.empty()) return -std::numeric_limits<T>::infinity();
    const auto [m, s] = shiftedExpSum(a);
    if (allRuledOut(m)) return m;
    // For example, a = {0, 0} gives m = 0 and s = 2, so the result is log 2, about 0.693.
    return static_cast<T>(static_cast<double>(m) + std::log(s));
}

template <typename T>
void logSoftmaxImpl(std::span<const T> a, std::span<T> out) {
    requireActivationLength(a.size(), out.size());
    if (a.empty()) return;
    const auto [m, s] = shiftedExpSum(a);
    if (allRuledOut(m)) {
        // The uniform case in log form: 4 entries give -log 4, about -1.386, each.
        std::fill(out.begin(), out.end(), static_cast<T>(-std::log(static_cast<double>(a.size()))));
        return;
    }
    // Subtracting the maximum and the log of the sum separately keeps the best entry's value exact-ish
    // (-log s) even when the logits are huge.
    const T logSum = static_cast<T>(std::log(s));
    // The maximum and the sum are both complete before any entry is written, so out may be a.
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = (a[i] - m) - logSum;
}

// Strict ranking: larger first, NaN last, lower index first among equals.
bool ranksBefore(float x, std::size_t ix, float y, std::size_t iy) {
    const bool xNan = std::isnan(x);
    const bool yNan = std::isnan(y);
    // When exactly one of the two is NaN, x ranks first only if y is the NaN.
    if (xNan != yNan) return yNan;
    if (!xNan && x != y) return x > y;
    // Equal numbers, and two NaNs, fall through to index order.
    return ix < iy;
}

std::vector<float>& halfScratch(std::size_t count) {
    // The vector keeps its capacity between calls, so a thread reallocates only when a longer
    // vector arrives. widened, multiplyScalar and the half logSoftmax all share it.
    thread_local std::vector<float> scratch;
    scratch.resize(count);
    return scratch;
}

// The returned span points into the thread's scratch and holds only until the next half call on
// that thread.
std::span<const float> widened(std::span<const HalfBits> a) {
    auto& scratch = halfScratch(a.size());
    convertHalfToFloat(a, scratch);
    return scratch;
}

}  // namespace

void softmax(std::span<const float> a, std::span<float> out) { softmaxImpl(a, out); }
void softmax(std::span<const double> a, std::span<double> out) { softmaxImpl(a, out); }
void logSoftmax(std::span<const float> a, std::span<float> out) { logSoftmaxImpl(a, out); }
void logSoftmax(std::span<const double> a, std::span<double> out) { logSoftmaxImpl(a, out); }
float logSumExp(std::span<const float> a) { return logSumExpImpl(a); }
double logSumExp(std::span<const double> a) { return logSumExpImpl(a); }

std::size_t topK(std::span<const float> a, std::span<float> topValues, std::span<std::int32_t> topIndices) {
    requireActivationLength(topValues.size(), topIndices.size());
    // Indices are written as int32, so longer inputs are refused before any work is done.
    if (a.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw platform::InvalidValueError("topK: vector too long for 32-bit indices");
    }
    // k is 0 when topValues is empty or a is empty; nothing is written then.
    const std::size_t k = std::min(topValues.size(), a.size());
    if (k == 0) return 0;

    std::vector<std::size_t> order;
    if (k <= 32) {
        // Small k (the sampling case): keep a sorted run of the best k while scanning once.
        order.reserve(k);
        for (std::size_t i = 0; i < a.size(); ++i) {
            // The run is full and a[i] does not beat its worst entry, so it is skipped. Because
            // indices are scanned in ascending order, a tie keeps the earlier index.
            if (order.size() == k && !ranksBefore(a[i], i, a[order.back()], order.back())) continue;
            if (order.size() == k) order.pop_back();
            // Insertion walks in from the back. For example, k = 2 and a = {1, 3, 2}: {0}, then
            // {1, 0}, then 0 is dropped and index 2 slots in after 1, giving values 3, 2 at
            // indices 1, 2.
            std::size_t at = order.size();
            while (at > 0 && ranksBefore(a[i], i, a[order[at - 1]], order[at - 1])) --at;
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), i);
        }
    } else {
        order.resize(a.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // The comparator ranks indices through ranksBefore, so the tie and NaN order matches the
        // small-k path.
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                          [&a](std::size_t x, std::size_t y) { return ranksBefore(a[x], x, a[y], y); });
        order.resize(k);
    }
    for (std::size_t j = 0; j < k; ++j) {
        topValues[j] = a[order[j]];
        topIndices[j] = static_cast<std::int32_t>(order[j]);
    }
    return k;
}

std::vector<ValueAndIndex<float>> topK(std::span<const float> a, std::size_t k) {
    // k is clamped first, so the buffers fit and the call below fills every slot.
    k = std::min(k, a.size());
    std::vector<float> values(k);
    std::vector<std::int32_t> indices(k);
    topK(a, values, indices);
    std::vector<ValueAndIndex<float>> result;
    result.reserve(k);
    for (std::size_t j = 0; j < k; ++j) result.push_back({values[j], static_cast<std::size_t>(indices[j])});
    return result;
}

void softmax(std::span<const HalfBits> a, std::span<float> out) {
    requireActivationLength(a.size(), out.size());
    convertHalfToFloat(a, out);
    // out holds the widened values and is then used as both input and output, which softmaxImpl
    // allows.
    softmaxImpl(std::span<const float>(out), out);
}

void multiplyScalar(std::span<const HalfBits> a, float scale, std::span<HalfBits> out) {
    requireActivationLength(a.size(), out.size());
    auto& values = halfScratch(a.size());
    convertHalfToFloat(a, values);
    // The product is formed in float and rounded to half once, when converted back.
    for (float& v : values) v *= scale;
    convertFloatToHalf(values, out);
}

void logSoftmax(std::span<const HalfBits> a, std::span<HalfBits> out) {
    requireActivationLength(a.size(), out.size());
    auto& values = halfScratch(a.size());
    convertHalfToFloat(a, values);
    // Computed in place in the scratch, then rounded once into out.
    logSoftmaxImpl(std::span<const float>(values), std::span<float>(values));
    convertFloatToHalf(values, out);
}

// The sum is computed in float and rounded to half only at the end.
HalfBits logSumExp(std::span<const HalfBits> a) { return floatToHalf(logSumExpImpl(widened(a))); }

// Ties and NaN follow the float overload, which this call reaches through the widened scratch.
ValueAndIndex<float> maxWithIndex(std::span<const HalfBits> a) { return maxWithIndex(widened(a)); }

}  // namespace platform::numerics
