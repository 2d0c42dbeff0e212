#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Written ordinals to words ("21st" -> "twenty first"), and ordinal words for the other taggers.
namespace textnorm::tn::en::ordinal {

// The last word of cardinal words turned into its ordinal ("twenty one" -> "twenty first"); "th" appended to
// the whole text when the last word has no ordinal of its own ("zero" -> "zeroth").
std::string cardinal_to_ordinal(std::string_view words);

std::string number_to_ordinal_words(std::int64_t value);

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::tn::en::ordinal
