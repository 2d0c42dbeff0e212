#pragma once

#include <exception>
#include <list>
#include <memory>
#include <mutex>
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

    // One error may be read on several threads at once (a shared failure rethrown to every waiter), and a text
    // handed out earlier must stay readable: the texts are kept, never overwritten, for the error's life.
    const char* what() const noexcept override {
        try {
            std::string text;
            try {
                text = localizedDescription();
            } catch (...) {
                text = message_;
            }
            std::lock_guard lock(texts_->mutex);
            if (texts_->handedOut.empty() || texts_->handedOut.back() != text) texts_->handedOut.push_back(std::move(text));
            return texts_->handedOut.back().c_str();
        } catch (...) {
            return "error";
        }
    }

protected:
    std::string message_;

private:
    struct Texts {
        std::mutex mutex;
        std::list<std::string> handedOut;
    };
    // Shared by the copies an exception goes through when it is thrown and stored.
    std::shared_ptr<Texts> texts_ = std::make_shared<Texts>();
};

}  // namespace platform
