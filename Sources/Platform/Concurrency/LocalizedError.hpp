#pragma once

#include <exception>
#include <string>

namespace platform {

// Base of every error the system throws to its callers. The user-visible text comes from
// localizedDescription(), which subclasses may compute when it is read (so it follows the interface
// language of that moment); what() returns the same text.
class LocalizedError : public std::exception {
public:
    LocalizedError() = default;
    explicit LocalizedError(std::string message) : message_(std::move(message)) {}

    virtual std::string localizedDescription() const { return message_; }

    const char* what() const noexcept override {
        try {
            whatCache_ = localizedDescription();
        } catch (...) {
            whatCache_ = message_;
        }
        return whatCache_.c_str();
    }

protected:
    std::string message_;

private:
    mutable std::string whatCache_;
};

}  // namespace platform
