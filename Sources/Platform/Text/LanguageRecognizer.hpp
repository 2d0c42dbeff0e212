#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// The dominant language of a text, guessed from the writing system of most of its letters: Han gives "zh",
// Han with kana (or kana alone) "ja", Thai "th", Lao "lo", Myanmar "my". Nothing for a text without
// letters or one written mostly in another script (the guess cannot tell languages that share one, such as
// the Latin-script ones).
std::optional<std::string> dominantLanguage(std::string_view text);

}  // namespace platform::text
