#pragma once

#include <chrono>
#include <optional>

// Day arithmetic in the user's calendar: the Gregorian calendar in the local time zone, with its daylight-saving
// changes (a day is not always 24 hours long).
namespace platform::calendar {

using Date = std::chrono::system_clock::time_point;

// The first moment of the local calendar day that holds the date.
Date startOfDay(Date date);
// The same local time of day `days` calendar days later (earlier when negative); nothing when the result falls
// outside what the system's time functions can represent.
std::optional<Date> addingDays(Date date, int days);
// Whether two moments fall on the same local calendar day, or in the same local calendar year.
bool isSameDay(Date a, Date b);
bool isSameYear(Date a, Date b);

}  // namespace platform::calendar
