#pragma once

#include <optional>
#include <string>
#include <string_view>

// Written integers to words: "42" -> "forty two", "12345" and "12,345" -> "twelve thousand three hundred and forty
// five"; codes are read digit by digit ("007" -> "zero zero seven", "5551234567" -> "five five five one two three
// four five six seven").
namespace textnorm::tn::en::cardinal {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::tn::en::cardinal
