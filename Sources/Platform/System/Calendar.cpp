#include "Platform/System/Calendar.hpp"

#include <cerrno>
#include <ctime>

namespace platform::calendar {

namespace {

using std::chrono::system_clock;

std::tm localParts(Date date) {
    const std::time_t seconds = system_clock::to_time_t(date);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    return parts;
}

// The moment of local calendar fields, normalised (a day of 0 is the last of the month before); daylight saving
// is worked out for that moment.
std::optional<Date> fromLocalParts(std::tm parts) {
    parts.tm_isdst = -1;
    errno = 0;
    const std::time_t seconds = ::mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return system_clock::from_time_t(seconds);
}

}  // namespace

Date startOfDay(Date date) {
    std::tm parts = localParts(date);
    parts.tm_hour = 0;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    return fromLocalParts(parts).value_or(date);
}

std::optional<Date> addingDays(Date date, int days) {
    // Far beyond any calendar the time functions keep (and beyond what the day field can hold).
    if (days > 10'000'000 || days < -10'000'000) return std::nullopt;
    std::tm parts = localParts(date);
    const auto fraction = date - system_clock::from_time_t(system_clock::to_time_t(date));
    parts.tm_mday += days;
    const auto moved = fromLocalParts(parts);
    if (!moved) return std::nullopt;
    return *moved + fraction;
}

bool isSameDay(Date a, Date b) {
    const std::tm x = localParts(a), y = localParts(b);
    return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

bool isSameYear(Date a, Date b) {
    return localParts(a).tm_year == localParts(b).tm_year;
}

}  // namespace platform::calendar
