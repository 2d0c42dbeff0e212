#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace quendel {

// The error of the application's own operations. The thrower builds the user-visible message (as a rule
// from a phrase in the current interface language); the description is that message, whatever the kind.
class QuendelError : public platform::LocalizedError {
public:
    enum class Kind { audio, model, input };

    static QuendelError audio(std::string message) { return {Kind::audio, std::move(message)}; }  // recording
    static QuendelError model(std::string message) { return {Kind::model, std::move(message)}; }  // models, engines
    static QuendelError input(std::string message) { return {Kind::input, std::move(message)}; }  // pasting, input

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return message_; }

private:
    QuendelError(Kind kind, std::string message) : LocalizedError(std::move(message)), kind_(kind) {}

    Kind kind_;
};

}  // namespace quendel
