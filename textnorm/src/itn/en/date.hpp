#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken dates, years, decades, eras and quarters: "the fifth of may twenty twenty" -> "5 may 2020".
namespace textnorm::itn::en::date {

std::optional<std::string> parse(std::string_view text);

// The word when it is one of the twelve lower-case month names.
std::optional<std::string_view> find_month(std::string_view word);

// A spoken year of lower-case words: "nineteen oh five" -> 1905, "two thousand and five" -> 2005.
std::optional<long long> parse_year_number(std::string_view text);

}  // namespace textnorm::itn::en::date
