#pragma once

#include "textnorm.h"

#include <memory>
#include <optional>
#include <string>

namespace textnorm::testing {

// One row of a reader's table: the spoken text and its written form, or nothing when the reader declines.
struct ReaderCase {
    std::string text;
    std::optional<std::string> written;
};

// Takes a string returned by the C interface, releases it, and gives its text (nothing for NULL).
inline std::optional<std::string> taken(char* result) {
    struct Free {
        void operator()(char* p) const { textnorm_free_string(p); }
    };
    std::unique_ptr<char, Free> owned(result);
    if (!owned) return std::nullopt;
    return std::string(owned.get());
}

}  // namespace textnorm::testing
