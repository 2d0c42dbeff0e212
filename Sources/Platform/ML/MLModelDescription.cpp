/*
 * Decides whether a concrete array shape satisfies a feature's flexible-shape constraint.
 */
#include "Platform/ML/MLModelDescription.hpp"

#include <algorithm>

namespace platform::ml {

bool MLMultiArrayShapeConstraint::accepts(const std::vector<std::int64_t>& shape,
                                          const std::vector<std::int64_t>& defaultShape) const {
    switch (type) {
    case Type::unspecified:
        // The rank must match the default shape, and a dimension that is negative there accepts
        // any size. For example, default [1,-1] accepts [1,7] and rejects [2,7] and [7].
        if (shape.size() != defaultShape.size()) return false;
        for (std::size_t k = 0; k < shape.size(); ++k) {
            if (defaultShape[k] >= 0 && shape[k] != defaultShape[k]) return false;
        }
        return true;
    case Type::enumerated:
        // Only an exact listed shape passes, rank included.
        return std::find(enumeratedShapes.begin(), enumeratedShapes.end(), shape) != enumeratedShapes.end();
    case Type::range:
        if (shape.size() != sizeRangeForDimension.size()) return false;
        for (std::size_t k = 0; k < shape.size(); ++k) {
            const auto& range = sizeRangeForDimension[k];
            if (shape[k] < range.lowerBound) return false;
            // A negative upper bound leaves the dimension unbounded above; the lower bound always
            // applies.
            if (range.upperBound >= 0 && shape[k] > range.upperBound) return false;
        }
        return true;
    }
    // Reached only for a type value outside the three enumerators.
    return false;
}

}  // namespace platform::ml
