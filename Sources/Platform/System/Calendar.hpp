#pragma once

#include <chrono>
#include <optional>

// Day arithmetic in the user's calendar: the Gregorian calendar in the local time zone, with its daylight-saving
// changes (a day is not always 24 hours long).
namespace platform::calendar {

// A moment in microseconds: every date of the years 0000 to 9999 fits, with the fraction of a second a clock
// gives. (The system clock's own nanosecond time points end in 2262 and begin in 1677.)
using Date = std::chrono::sys_time<std::chrono::microseconds>;

// A moment of the system clock as a Date.
inline Date dateOf(std::chrono::system_clock::time_point moment) { return std::chrono::floor<Date::duration>(moment); }

// The first moment of the local calendar day that holds the date.
Date startOfDay(Date date);
// The same local time of day `days` calendar days later (earlier when negative); nothing when the result falls
// outside what the system's time functions can represent.
std::optional<Date> addingDays(Date date, int days);
// Whether two moments fall on the same local calendar day, or in the same local calendar year.
bool isSameDay(Date a, Date b);
bool isSameYear(Date a, Date b);

}  // namespace platform::calendar
