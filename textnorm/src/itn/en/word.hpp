#pragma once

#include <optional>
#include <string>
#include <string_view>

// Number words inside short word forms: spelled letters with a number ("b two" -> "b2") and a number followed
// by a punctuation mark ("twenty five," -> "25 ,").
namespace textnorm::itn::en::word {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::itn::en::word
