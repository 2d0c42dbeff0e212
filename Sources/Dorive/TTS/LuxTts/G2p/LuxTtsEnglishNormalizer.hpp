#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {
class Regex;
}

namespace dorive {

// Rewrites English text so that the LuxTts phoneme converter sees only words and punctuation: wide and
// typographic punctuation becomes ASCII, common abbreviations become words, and numbers, money, fractions,
// percentages and ordinals are spelled out. Purely textual; never fails. The compiled expressions are made once
// and shared read-only between threads.
class LuxTtsEnglishNormalizer {
public:
    LuxTtsEnglishNormalizer() = delete;

    static std::string normalize(std::string_view text);

    static std::string mapPunctuations(std::string_view text);
    static std::string expandAbbreviations(std::string_view text);
    static std::string normalizeNumbers(std::string_view text);

    static std::string cardinalWords(std::int64_t n);
    static std::string ordinalWords(std::string_view text);
    static std::string ordinalize(std::string_view words);

    // Rewrites every match of the expression with what transform returns for the match's groups (index 0 the
    // whole match; a group that took no part gives an empty string).
    static std::string replace(const platform::text::Regex& expression, std::string_view text,
                               const std::function<std::string(const std::vector<std::string>&)>& transform);

    static std::string expandDollars(std::string_view amount);
    static std::string expandFraction(std::int64_t numerator, std::int64_t denominator);
    static std::string expandNumber(std::int64_t n);
};

}  // namespace dorive
