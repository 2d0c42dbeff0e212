#include "Platform/System/Calendar.hpp"

#include "Platform/System/CheckedArithmetic.hpp"

#include <cerrno>
#include <ctime>

namespace platform::calendar {

namespace {

std::tm localParts(Date date) {
    const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    return parts;
}

// The moment of local calendar fields, normalised (a day of 0 is the last of the month before); daylight saving
// is worked out for that moment. Nothing when it lies beyond what a Date holds.
std::optional<Date> fromLocalParts(std::tm parts) {
    parts.tm_isdst = -1;
    errno = 0;
    const std::time_t seconds = ::mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    const auto microseconds = multiplyExactly<std::int64_t>(seconds, 1'000'000);
    if (!microseconds) return std::nullopt;
    return Date(Date::duration(*microseconds));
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
    const auto fraction = date - std::chrono::floor<std::chrono::seconds>(date);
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
