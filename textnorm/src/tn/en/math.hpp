#pragma once

#include <optional>
#include <string>
#include <string_view>

// Simple equations: "2+2=4" -> "two plus two equals four", "x = 5" -> "x equals five".
namespace textnorm::tn::en::math {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::tn::en::math
