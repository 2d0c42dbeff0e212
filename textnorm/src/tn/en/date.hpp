#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Written dates to words: "January 5, 2020" -> "january fifth, twenty twenty", "25/12/2020" -> "the twenty fifth
// of december twenty twenty", "Friday, March 3" -> "Friday, march third", "1990s" -> "nineteen nineties",
// "3Q2020" -> "the third quarter of twenty twenty", "500 BC" -> "five hundred BC", "2020" -> "twenty twenty".
namespace textnorm::tn::en::date {

std::optional<std::string> parse(std::string_view text);

// A year read the way years are said: 1905 "nineteen oh five", 2005 "two thousand five", 2010 "twenty ten".
std::string verbalize_year(std::uint32_t year);

// "Jan.", "sept", "December" -> the month's lower-case name.
std::optional<std::string> parse_month(std::string_view text);
std::optional<std::string> month_num_name(std::uint32_t month);
// "5", "05", "5th", "23rd" -> 1 to 31.
std::optional<std::uint32_t> parse_day(std::string_view text);
// "first" to "thirty first"; other values as their number words with "th".
std::string ordinal_word(std::uint32_t n);
// The year of a numeric date: "05" -> "zero five", "20" -> "twenty", "2020" -> "twenty twenty".
std::optional<std::string> parse_year_field(std::string_view text);
// "ninety" -> "nineties", "hundred" -> "hundreds".
std::optional<std::string> pluralize_decade_word(std::string_view word);
// Dates written with a month name, month first or day first, with an optional four-digit year.
std::optional<std::string> parse_word_date(std::string_view text);
std::string with_year(std::string_view date, const std::optional<std::string>& year, bool comma);

}  // namespace textnorm::tn::en::date
