/*
 * Builds runtime tensors for test graphs. floats and int64s copy the given values into a new
 * tensor of the given shape, and randomTensor fills a Float32 tensor from the caller's generator,
 * so a fixed seed yields the same inputs on every run.
 */
#pragma once

// Runtime tensors of given or random values, for feeding test graphs.

#include "Platform/ML/Runtime/Tensor.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace testsupport {

inline platform::ml::runtime::Tensor floats(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    platform::ml::runtime::Tensor t(platform::ml::runtime::ElementType::Float32, std::move(shape));
    // Copies values.size() elements, so values must not exceed the shape's element count.
    std::copy(values.begin(), values.end(), t.data<float>());
    return t;
}

inline platform::ml::runtime::Tensor int64s(std::vector<std::int64_t> shape, const std::vector<std::int64_t>& values) {
    platform::ml::runtime::Tensor t(platform::ml::runtime::ElementType::Int64, std::move(shape));
    std::copy(values.begin(), values.end(), t.data<std::int64_t>());
    return t;
}

// Float32 values drawn uniformly from [-1, 1) by `random`.
inline platform::ml::runtime::Tensor randomTensor(const std::vector<std::int64_t>& shape, std::mt19937& random) {
    platform::ml::runtime::Tensor t(platform::ml::runtime::ElementType::Float32, shape);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (std::int64_t i = 0; i < t.elementCount(); ++i) t.data<float>()[i] = value(random);
    return t;
}

}  // namespace testsupport
