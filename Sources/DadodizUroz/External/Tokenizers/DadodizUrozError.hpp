#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace dadodizuroz {

// The support module's own failure: a configuration that cannot work, described by its message alone.
class DadodizUrozError : public platform::LocalizedError {
public:
    enum class Kind { invalidConfiguration };

    static DadodizUrozError invalidConfiguration(std::string message) {
        return DadodizUrozError(Kind::invalidConfiguration, std::move(message));
    }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    DadodizUrozError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}
    Kind kind_;
};

}  // namespace dadodizuroz
