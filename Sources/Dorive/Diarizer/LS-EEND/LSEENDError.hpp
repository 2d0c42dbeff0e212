#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace dorive {

// The failures of the LS-EEND code. The message travels in the payload only; the description is the
// platform's generic one.
class LSEENDError : public platform::LocalizedError {
public:
    enum class Kind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

    explicit LSEENDError(Kind kind, std::string message = {});
    static LSEENDError initializationFailed(std::string message) { return LSEENDError(Kind::initializationFailed, std::move(message)); }
    static LSEENDError inferenceFailed(std::string message) { return LSEENDError(Kind::inferenceFailed, std::move(message)); }
    static LSEENDError invalidInputSize(std::string message) { return LSEENDError(Kind::invalidInputSize, std::move(message)); }
    static LSEENDError notInitialized() { return LSEENDError(Kind::notInitialized); }

    Kind kind() const { return kind_; }
    const std::string& message() const { return detail_; }

private:
    Kind kind_;
    std::string detail_;
};

}  // namespace dorive
