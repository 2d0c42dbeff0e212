#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {
class Regex;
}

namespace dorive::EnglishTextNormalizer {

// Digits to words before English text is phonemized: the text normalisation engine's "en" grammar first;
// when it gives nothing or the text unchanged, the regular-expression passes of normalize. Never fails.
std::string normalizeForFrontend(std::string_view text);

// Seven passes, each on the previous one's output: clock times with a.m./p.m., decades, decimals, ordinals,
// numbers with leading zeros (digit by digit), years 1000-2099, other numbers. No pass starts inside a word,
// a longer number, a decimal, a thousands group or a time. Text without a match is returned as it is.
std::string normalize(std::string_view text);

// One pass: every match (left to right, not overlapping) is replaced by what the transform returns for its
// groups (index 0 the whole match, unmatched groups empty); a transform that returns nothing leaves it.
using Transform = std::function<std::optional<std::string>(const std::vector<std::string>& groups)>;
std::string apply(const platform::text::Regex& pattern, std::string_view text, const Transform& transform);

// The text with its last word made plural: "...y" becomes "...ies", anything else gains "s"; runs of
// spaces collapse to one.
std::string pluralizeLastWord(std::string_view text);

}  // namespace dorive::EnglishTextNormalizer
