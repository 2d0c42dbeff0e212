#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken ordinals to digits with their suffix: "twenty third" -> "23rd".
namespace textnorm::itn::en::ordinal {

std::optional<std::string> parse(std::string_view text);

// "st", "nd", "rd" or "th" for a value.
std::string_view suffix(long long value);

}  // namespace textnorm::itn::en::ordinal
