/*
 * Builds a DomainError and gives its text: the stored description when one was given, else a
 * generic sentence naming domain and code.
 */
#include "Platform/Concurrency/DomainError.hpp"

#include <utility>

namespace platform {

DomainError::DomainError(std::string domain, long code, std::optional<std::string> description,
                         std::optional<std::string> filePath, std::exception_ptr underlying)
    : domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      filePath_(std::move(filePath)),
      underlying_(std::move(underlying)) {}

std::string DomainError::localizedDescription() const {
    if (description_) return *description_;
    // Domain "NSURLErrorDomain" with code -999 yields "The operation couldn’t be completed.
    // (NSURLErrorDomain error -999.)".
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

}  // namespace platform
