#pragma once

#include "Dorive/TTS/SSML/SSMLTypes.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorive::SSMLProcessor {

// Replaces every recognised tag of the text: a sub tag by its alias, a say-as tag by the spoken reading of
// its content, a phoneme tag by its content plus an override for that word. Never fails; markup outside
// the subset stays in the text. A tag that overlaps one already replaced (possible only through a raw "<"
// inside an attribute value) is left as written.
SSMLProcessingResult process(std::string_view text);

// Words complete before the byte offset: runs of letters, numbers, apostrophes (' U+02BC U+201B U+2035
// U+2032) and emoji ended by any other character. A word running up to the offset is not counted.
std::int64_t countWordsBeforeIndex(std::string_view text, std::size_t index);

// ph without surrounding spaces and tabs, split at spaces (empty pieces dropped); a ph without a space,
// blank included, is one token.
std::vector<std::string> tokenizePhonemes(std::string_view ph);

}  // namespace dorive::SSMLProcessor
