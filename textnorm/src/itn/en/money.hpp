#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken amounts of money: "five dollars" -> "$5", "two dollars and fifty cents" -> "$2.50", "three euros fifty"
// -> "€3.50", "three million won" -> "₩3 million".
namespace textnorm::itn::en::money {

std::optional<std::string> parse(std::string_view text);

// The whole amount in front of "dollar(s)" or "euro(s)": "twelve hundred" -> 1200, "five fifty" -> 550.
std::optional<long long> parse_money_number(std::string_view text);

// The words after "point" as decimal digits: "two five" -> "25".
std::optional<std::string> parse_decimal_digits(std::string_view text);

}  // namespace textnorm::itn::en::money
