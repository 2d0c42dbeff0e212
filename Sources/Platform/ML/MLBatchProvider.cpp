/*
 * Bounds-checked item access for an array-backed batch.
 */
#include "Platform/ML/MLBatchProvider.hpp"

#include "Platform/ML/MLModelError.hpp"

#include <string>

namespace platform::ml {

std::shared_ptr<MLFeatureProvider> MLArrayBatchProvider::features(std::int64_t index) const {
    // Checking against count() makes a negative index or one past the end an invalidArgument
    // MLModelError instead of an out-of-range vector read.
    if (index < 0 || index >= count()) {
        throw MLModelError(MLModelError::Kind::invalidArgument,
                           "Batch item " + std::to_string(index) + " is outside a batch of " + std::to_string(count()));
    }
    return array_[static_cast<std::size_t>(index)];
}

}  // namespace platform::ml
