#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

// An integer with the digit grouping of a locale ("ru" -> "20 000" with a no-break space, "en" -> "20,000").
std::string formatInteger(std::int64_t value, std::string_view localeIdentifier);
// A number with a fixed count of fraction digits in a locale ("de", 1.5, 1 -> "1,5").
std::string formatDecimal(double value, int fractionDigits, std::string_view localeIdentifier);

}  // namespace platform::text
