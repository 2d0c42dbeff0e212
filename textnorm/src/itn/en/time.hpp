#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken clock times: "half past two" -> "02:30", "ten to six p m" -> "05:50 p.m.",
// "nine oh five a m e s t" -> "09:05 a.m. est".
namespace textnorm::itn::en::time {

std::optional<std::string> parse(std::string_view text);

// "HH:MM", then " period" and " zone" when they are not empty.
std::string format_time(long long hour, long long minute, std::string_view period, std::string_view zone);

}  // namespace textnorm::itn::en::time
