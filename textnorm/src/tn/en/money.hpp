#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Amounts with a leading currency symbol to words: "$5.25" -> "five dollars twenty five cents", "£0.01" -> "one
// penny", "€1.5m" -> "one point five million euros", "$15/hr" -> "fifteen dollars per hour".
namespace textnorm::tn::en::money {

std::optional<std::string> parse(std::string_view text);

// The money style of a count: "and" in the last group, also before a last group below one hundred
// ("one thousand and five").
std::string amount_words(std::int64_t amount);

}  // namespace textnorm::tn::en::money
