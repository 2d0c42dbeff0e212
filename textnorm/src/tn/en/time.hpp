#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Clock times to words: "10:30" -> "ten thirty", "10:05 pm" -> "ten oh five PM", "10:00" -> "ten o'clock",
// "7.45pm EST" -> "seven forty five PM EST", "1:02:03" -> "one hour two minutes and three seconds".
namespace textnorm::tn::en::time {

std::optional<std::string> parse(std::string_view text);

// "ten thirty", "ten oh five", "ten o'clock" (with the flag) or "ten".
std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool oclock);

// A clock field: ASCII digits, trimmed, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace textnorm::tn::en::time
