#pragma once

#include <optional>
#include <string>
#include <string_view>

// Fixed spoken phrases to fixed written forms: "doctor" -> "dr.", "c u d n n" -> "cuDNN", "for example" -> "e.g.".
namespace textnorm::itn::en::whitelist {

std::optional<std::string> parse(std::string_view text);

}  // namespace textnorm::itn::en::whitelist
