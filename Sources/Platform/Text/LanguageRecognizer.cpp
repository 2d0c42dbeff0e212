/*
 * Guesses a language from its script by counting a text's letters per ICU script, sorted into Han,
 * kana, Thai, Lao, Myanmar and everything else. The Han and kana counts become either Japanese or
 * Chinese. The largest of the five candidates wins only when it outnumbers the other letters.
 */
#include "Platform/Text/LanguageRecognizer.hpp"

#include "Platform/Text/Unicode.hpp"

#include <unicode/uscript.h>

#include <cstddef>

namespace platform::text {

std::optional<std::string> dominantLanguage(std::string_view text) {
    std::size_t han = 0, kana = 0, thai = 0, lao = 0, myanmar = 0, other = 0;
    for (char32_t codePoint : codePoints(text)) {
        if (!isLetter(codePoint)) continue;
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(static_cast<UChar32>(codePoint), &status);
        // A failed script lookup counts the letter as other, which weighs against any guess.
        if (U_FAILURE(status)) {
            ++other;
            continue;
        }
        switch (script) {
            case USCRIPT_HAN: ++han; break;
            case USCRIPT_HIRAGANA:
            case USCRIPT_KATAKANA:
            case USCRIPT_KATAKANA_OR_HIRAGANA: ++kana; break;
            case USCRIPT_THAI: ++thai; break;
            case USCRIPT_LAO: ++lao; break;
            case USCRIPT_MYANMAR: ++myanmar; break;
            default: ++other; break;
        }
    }
    // Japanese writes Han and kana together: both count for it once any kana is present.
    const std::size_t japanese = kana > 0 ? han + kana : 0;
    const std::size_t chinese = kana > 0 ? 0 : han;
    struct Candidate {
        std::size_t letters;
        const char* code;
    };
    const Candidate candidates[] = {{japanese, "ja"}, {chinese, "zh"}, {thai, "th"}, {lao, "lo"}, {myanmar, "my"}};
    const Candidate* best = nullptr;
    for (const Candidate& candidate : candidates) {
        // Strictly greater means a tie goes to the candidate listed first.
        if (candidate.letters > 0 && (!best || candidate.letters > best->letters)) best = &candidate;
    }
    // A tie with the other letters also gives nothing: 3 Thai letters against 3 Latin ones yields
    // nullopt, while 4 against 3 yields "th".
    if (!best || best->letters <= other) return std::nullopt;
    return std::string(best->code);
}

}  // namespace platform::text
