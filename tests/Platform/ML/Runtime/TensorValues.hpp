#pragma once

// Runtime tensors of given values, for feeding test graphs.

#include "Platform/ML/Runtime/Tensor.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace testsupport {

inline platform::ml::runtime::Tensor floats(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    platform::ml::runtime::Tensor t(platform::ml::runtime::ElementType::Float32, std::move(shape));
    std::copy(values.begin(), values.end(), t.data<float>());
    return t;
}

inline platform::ml::runtime::Tensor int64s(std::vector<std::int64_t> shape, const std::vector<std::int64_t>& values) {
    platform::ml::runtime::Tensor t(platform::ml::runtime::ElementType::Int64, std::move(shape));
    std::copy(values.begin(), values.end(), t.data<std::int64_t>());
    return t;
}

}  // namespace testsupport
