#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken ordinals to digits with their suffix: "twenty third" -> "23rd".
namespace textnorm::itn::en::ordinal {

std::optional<std::string> parse(std::string_view text);

// The cardinal word an ordinal word is made from: "first" -> "one", "twentieth" -> "twenty".
std::optional<std::string_view> cardinal_word(std::string_view ordinalWord);

// "st", "nd", "rd" or "th" for a value.
std::string_view suffix(long long value);

}  // namespace textnorm::itn::en::ordinal
