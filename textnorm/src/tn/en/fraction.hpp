#pragma once

#include <optional>
#include <string>
#include <string_view>

// Fractions and mixed numbers: "3/4" -> "three quarters", "5/8" -> "five eighths", "1 1/2" -> "one and a half".
namespace textnorm::tn::en::fraction {

std::optional<std::string> parse(std::string_view text);

// One fraction a/b; `mixed` says that a whole number stood before it.
std::optional<std::string> parse_simple(std::string_view text, bool mixed);

}  // namespace textnorm::tn::en::fraction
