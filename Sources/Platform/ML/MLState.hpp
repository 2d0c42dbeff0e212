#pragma once

#include "Platform/ML/MLMultiArray.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ml {

class MLModel;

// The named state buffers of a stateful model, kept between predictions. Made zero-filled by
// MLModel::makeState(); every prediction given the state reads and updates its buffers in place. The
// state holds every state of its bundle, so the functions of a multi-function bundle can share one.
// Predictions and withMultiArray take the state's lock: one use at a time.
class MLState {
public:
    MLState(const MLState&) = delete;
    MLState& operator=(const MLState&) = delete;

    // Runs body with exclusive access to one state buffer (dense, of the state's type and shape) and
    // returns what body returns. Throws MLModelError (invalidState) for an unknown name. Do not start a
    // prediction with this state from inside body.
    template <typename Fn> decltype(auto) withMultiArray(const std::string& stateName, Fn&& body) {
        std::lock_guard lock(mutex_);
        return body(*buffer(stateName));
    }

    std::vector<std::string> stateNames() const;

private:
    friend class MLModel;
    explicit MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers) : buffers_(std::move(buffers)) {}
    const std::shared_ptr<MLMultiArray>& buffer(const std::string& stateName) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers_;
};

}  // namespace platform::ml
