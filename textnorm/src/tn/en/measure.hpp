#pragma once

#include <optional>
#include <string>
#include <string_view>

// Quantities with a unit to words: "5 km" -> "five kilometers", "1 kg" -> "one kilogram", "3x4 m²" -> "three by
// four square meters", "5 million km" -> "five million kilometers", "60/min" -> "sixty per minute".
namespace textnorm::tn::en::measure {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::tn::en::measure
