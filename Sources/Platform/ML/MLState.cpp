/*
 * Reads the state's name-to-buffer map without taking its mutex; stateNames returns the names in
 * the map's sorted key order.
 */
#include "Platform/ML/MLState.hpp"

#include "Platform/ML/MLModelError.hpp"

namespace platform::ml {

std::vector<std::string> MLState::stateNames() const {
    std::vector<std::string> names;
    for (const auto& entry : buffers_) names.push_back(entry.first);
    return names;
}

// Finds one buffer by name for withMultiArray; an unknown name throws invalidState with that name
// in the message.
const std::shared_ptr<MLMultiArray>& MLState::buffer(const std::string& stateName) const {
    auto found = buffers_.find(stateName);
    if (found == buffers_.end()) {
        throw MLModelError(MLModelError::Kind::invalidState, "The state has no buffer named '" + stateName + "'");
    }
    return found->second;
}

}  // namespace platform::ml
