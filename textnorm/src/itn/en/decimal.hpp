#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken decimals: "one point five" -> "1.5", "minus point five" -> "-.5", "one point five million" ->
// "1.5 million".
namespace textnorm::itn::en::decimal {

std::optional<std::string> parse(std::string_view text);

// A lower-case decimal without a scale word.
std::optional<std::string> parse_point_decimal(std::string_view text);

}  // namespace textnorm::itn::en::decimal
