/*
 * Computes the broadcast shape of several operand shapes and compiles it into a compact walk: an
 * extent per dimension, with one stride per operand that is zero where that operand repeats.
 * Size-1 dimensions are dropped and contiguous neighbours are merged, so callers loop over as few
 * dimensions as possible.
 */
#include "Platform/ML/Runtime/Kernels/Broadcast.hpp"

namespace platform::ml::runtime::kernels {

Shape broadcastShape(const Shape& a, const Shape& b) {
    std::size_t rank = std::max(a.size(), b.size());
    Shape out(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        // Shapes are right-aligned, and a missing leading dimension counts as 1: [2,3,1] with [4]
        // gives [2,3,4].
        std::int64_t da = i + a.size() >= rank ? a[i + a.size() - rank] : 1;
        std::int64_t db = i + b.size() >= rank ? b[i + b.size() - rank] : 1;
        if (da != db && da != 1 && db != 1) fail("shapes " + shapeText(a) + " and " + shapeText(b) + " do not broadcast");
        out[i] = da == 1 ? db : da;
    }
    return out;
}

Broadcast::Broadcast(std::initializer_list<const Shape*> shapes) : operands_(shapes.size()) {
    for (const Shape* s : shapes) shape_ = broadcastShape(shape_, *s);
    std::size_t rank = shape_.size();
    count_ = product(shape_, 0, rank);

    // Strides per operand over the full output rank (0 where the operand repeats).
    std::vector<std::array<std::int64_t, maxOperands>> strides(rank, std::array<std::int64_t, maxOperands>{});
    std::size_t k = 0;
    for (const Shape* s : shapes) {
        std::int64_t stride = 1;
        for (std::size_t i = s->size(); i-- > 0;) {
            std::size_t d = i + rank - s->size();
            // Strides are row-major, built from the innermost dimension outward; an operand [3,1]
            // in an output of [2,3,4] gets strides 0, 1, 0.
            strides[d][k] = (*s)[i] == 1 ? 0 : stride;
            stride *= (*s)[i];
        }
        ++k;
    }

    // Merge neighbours where every operand walks both as one dimension; drop dimensions of size 1.
    for (std::size_t d = 0; d < rank; ++d) {
        if (shape_[d] == 1) continue;
        if (!dims_.empty()) {
            bool mergeable = true;
            for (std::size_t o = 0; o < operands_; ++o)
                if (strides_.back()[o] != strides[d][o] * shape_[d]) mergeable = false;
            if (mergeable) {
                dims_.back() *= shape_[d];
                strides_.back() = strides[d];
                continue;
            }
        }
        dims_.push_back(shape_[d]);
        strides_.push_back(strides[d]);
    }
    // A rank-0 or all-ones shape still gets one dimension of size 1 with zero strides, so the walk
    // visits exactly one element.
    if (dims_.empty()) {
        dims_.push_back(1);
        strides_.push_back({});
    }
}

}  // namespace platform::ml::runtime::kernels
