#pragma once

#include "Dorive/TTS/SSML/SSMLTypes.hpp"

#include <string_view>
#include <vector>

namespace dorive::SSMLTagParser {

// Every phoneme, sub and say-as tag of the text (names in any letter case, at least one attribute, plain
// content), sorted by start, last first. Not an XML parser: other markup, self-closing and nested forms are
// not matched and stay text. A tag without its required attribute (ph, alias, interpret-as) is not returned.
// Ranges are UTF-8 byte offsets of the text with invalid sequences replaced by U+FFFD.
std::vector<SSMLParsedTag> parse(std::string_view text);

}  // namespace dorive::SSMLTagParser
