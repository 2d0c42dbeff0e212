#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Amounts with a currency sign to words: "$5.25" -> "five dollars twenty five cents", "£0.01" -> "one penny",
// "€1.5m" -> "one point five million euros", "$15/hr" -> "fifteen dollars per hour", "₹500" -> "five hundred
// rupees"; a bare sign may also follow the amount ("5€" -> "five euros", "50¢" -> "fifty cents"), and a minus
// before it is a debt ("-$5" -> "minus five dollars").
namespace textnorm::tn::en::money {

std::optional<std::string> parse(std::string_view text);

// The currency sign or prefix that the trimmed text starts with ("$", "US$"), or the bare sign it ends with after
// an amount ("€" of "5€"); nothing without one.
std::optional<std::string_view> leading_currency(std::string_view text);
std::optional<std::string_view> trailing_currency(std::string_view text);

// The money style of a count: "and" in the last group, also before a last group below one hundred
// ("one thousand and five").
std::string amount_words(std::int64_t amount);

}  // namespace textnorm::tn::en::money
