#pragma once

#include <optional>
#include <string>
#include <string_view>

// Two values joined by "+", "x", "-" or an en dash: sums ("2+3" -> "two plus three"), dimensions ("3x4" -> "three x
// four"), ranges of money, times, measures, decades, years and numbers read with "to" ("5-10" -> "five to ten",
// "$5-10", "3-4pm", "1990-1995", "5-10 kg"), and "mid-" before a date. A local telephone number ("555-1234") is
// no range.
namespace textnorm::tn::en::range {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::tn::en::range
