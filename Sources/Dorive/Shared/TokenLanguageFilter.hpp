#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorive {

enum class Script { latin, cyrillic, greek };

// The spoken languages the engines know, by ISO 639-1 code.
enum class Language {
    english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish, finnish, hungarian,
    estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian, croatian, bosnian, russian,
    ukrainian, belarusian, bulgarian, serbian, greek,
};

const std::array<Language, 28>& allLanguages();
std::string rawValue(Language language);
// Exact, case-sensitive match of the code; nothing for any other text.
std::optional<Language> languageFromRawValue(std::string_view code);
Script script(Language language);

// Keeps a decoder's emitted tokens in the script of the caller's language.
struct TokenLanguageFilter {
    struct Choice {
        int tokenId;
        float probability;
    };

    // True when every Unicode scalar of the UTF-8 text lies in the script's allowed set (ASCII digits, spaces
    // and punctuation belong to all three; ASCII letters to Latin only). An empty text matches every script.
    static bool matches(std::string_view text, Script script);
    // The highest-logit candidate (the earlier one on a tie) whose vocabulary text, without "▁", is empty or
    // in the script, with its softmax share among all the considered logits. Nothing when none qualifies.
    static std::optional<Choice> filterTopK(const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
                                            const std::unordered_map<int, std::string>& vocabulary,
                                            Script preferredScript);
};

}  // namespace dorive
