#pragma once

#include <optional>
#include <string>
#include <string_view>

// Single tokens that mix letters with symbols or digits: "Q&A" -> "Q and A", "foo_bar" -> "foo underscore bar",
// "abc123" -> "abc one two three".
namespace textnorm::tn::en::word {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::tn::en::word
