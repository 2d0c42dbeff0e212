#pragma once

#include <optional>
#include <string>
#include <string_view>

// Numbers with a point, optionally scaled: "3.14" -> "three point one four", "-.5" -> "minus point five",
// "1.5 million" -> "one point five million", "5 million" -> "five million", "2.5 B" -> "two point five B".
namespace textnorm::tn::en::decimal {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::tn::en::decimal
