#pragma once

#include <optional>
#include <string>
#include <string_view>

// Two values joined by "+", "x" or "-": sums ("2+3" -> "two plus three"), dimensions ("3x4" -> "three x four"),
// ranges of money, times, measures, decades, years and numbers ("1990-1995", "5-10 kg"), and "mid-" before a date.
namespace textnorm::tn::en::range {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::tn::en::range
