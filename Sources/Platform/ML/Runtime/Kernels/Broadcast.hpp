#pragma once

#include "Platform/ML/Runtime/Kernels/KernelSupport.hpp"

#include <array>

namespace platform::ml::runtime::kernels {

// Numpy-style broadcasting of up to three operands, with the dimensions merged wherever every operand is
// contiguous across them, so most element-wise work runs as a few long inner loops whose operand steps are 0 or 1.
class Broadcast {
public:
    static constexpr std::size_t maxOperands = 3;

    explicit Broadcast(std::initializer_list<const Shape*> shapes);

    const Shape& shape() const { return shape_; }
    std::int64_t count() const { return count_; }

    // Calls run(outputOffset, offsets, steps, length) for contiguous runs covering output elements
    // [begin, end): operand k is read at offsets[k] + i * steps[k].
    template <typename Run> void forEachRun(std::int64_t begin, std::int64_t end, Run&& run) const {
        if (begin >= end) return;
        std::size_t rank = dims_.size();
        std::array<std::int64_t, maxOperands> offsets{};
        std::array<std::int64_t, maxOperands> steps{};
        std::vector<std::int64_t> index(rank, 0);
        std::int64_t rest = begin;
        for (std::size_t d = rank; d-- > 0;) {
            index[d] = rest % dims_[d];
            rest /= dims_[d];
            for (std::size_t k = 0; k < operands_; ++k) offsets[k] += index[d] * strides_[d][k];
        }
        for (std::size_t k = 0; k < operands_; ++k) steps[k] = strides_[rank - 1][k];
        std::int64_t inner = dims_[rank - 1];
        std::int64_t position = begin;
        while (position < end) {
            std::int64_t length = std::min(inner - index[rank - 1], end - position);
            run(position, offsets, steps, length);
            position += length;
            index[rank - 1] += length;
            for (std::size_t k = 0; k < operands_; ++k) offsets[k] += length * steps[k];
            for (std::size_t d = rank - 1; d > 0 && index[d] == dims_[d]; --d) {
                index[d] = 0;
                ++index[d - 1];
                for (std::size_t k = 0; k < operands_; ++k) offsets[k] += strides_[d - 1][k] - dims_[d] * strides_[d][k];
            }
        }
    }

private:
    std::size_t operands_ = 0;
    Shape shape_;
    std::int64_t count_ = 1;
    Shape dims_;                                                  // merged dimensions, innermost last
    std::vector<std::array<std::int64_t, maxOperands>> strides_;  // per merged dimension, per operand
};

// The broadcast shape of two shapes (an error when they do not broadcast).
Shape broadcastShape(const Shape& a, const Shape& b);

}  // namespace platform::ml::runtime::kernels
