#pragma once

#include <optional>
#include <string>
#include <string_view>

// Written integers to words: "42" -> "forty two", "12,345" -> "twelve thousand three hundred and forty five",
// and codes read digit by digit ("12345" -> "one two three four five", "007" -> "zero zero seven").
namespace textnorm::tn::en::cardinal {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::tn::en::cardinal
