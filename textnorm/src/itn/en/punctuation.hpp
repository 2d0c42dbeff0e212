#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken names of punctuation marks: "question mark" -> "?".
namespace textnorm::itn::en::punctuation {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::itn::en::punctuation
