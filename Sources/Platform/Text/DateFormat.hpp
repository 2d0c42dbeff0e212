#pragma once

#include "Platform/System/Calendar.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace platform::text {

// A moment in the local time zone, written as a locale writes the fields of a skeleton: "dMMMM" gives the day and
// the full month name in the locale's order ("5 марта", "March 5"), "dMMMMyyyy" adds the year, "jmm" the hour on
// the locale's own clock (with its day-period marker where it uses 12 hours) and the minutes. Empty when the
// skeleton cannot be served.
std::string formatDate(calendar::Date date, std::string_view skeleton,
                       std::string_view localeIdentifier);

// The locale the system is set to for dates and times, read afresh from LC_ALL, LC_TIME and LANG in this order
// ("en_US.UTF-8" gives "en_US"); for "C", "POSIX" or nothing set, "en_GB": English on a 24-hour clock, like the C
// locale's own time format.
std::string systemTimeLocaleIdentifier();

}  // namespace platform::text
