#pragma once

#include <optional>
#include <string>
#include <string_view>

// Fixed spoken phrases to fixed written forms: "doctor" -> "dr.", "c u d n n" -> "cuDNN", "for example" -> "e.g.".
namespace textnorm::itn::en::whitelist {

std::optional<std::string> parse(std::string_view text);

// The written form of a text that is one of the phrases and nothing else (in any letter case). The sentence
// normaliser reads spans with it: a phrase inside a longer span is found as a span of its own, and the words
// around it are left to the other readers.
std::optional<std::string> parse_phrase(std::string_view text);

}  // namespace textnorm::itn::en::whitelist
