#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// An integer with the digit grouping of a locale ("ru" -> "20 000" with a no-break space, "en" -> "20,000").
std::string formatInteger(std::int64_t value, std::string_view localeIdentifier);
// A number with a fixed count of fraction digits in a locale ("de", 1.5, 1 -> "1,5").
std::string formatDecimal(double value, int fractionDigits, std::string_view localeIdentifier);
// An integer spelled out in words by the locale's rule-based spell-out ("en_US_POSIX", 21 -> "twenty-one",
// -12 -> "minus twelve"); none when the locale has no spell-out rules or formatting fails. Thread-safe: one
// formatter per locale, made once.
std::optional<std::string> spellOutInteger(std::int64_t value, std::string_view localeIdentifier);

}  // namespace platform::text
