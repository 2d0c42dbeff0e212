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

// Spoken-to-written through the C interface: one expression, or a whole sentence.
inline std::optional<std::string> writtenExpression(const std::string& text) {
    return taken(textnorm_normalize(text.c_str()));
}
inline std::optional<std::string> writtenSentence(const std::string& text) {
    return taken(textnorm_normalize_sentence(text.c_str()));
}

}  // namespace textnorm::testing
