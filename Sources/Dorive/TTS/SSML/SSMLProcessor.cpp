/*
 * Turns SSML-marked text into plain text plus phonetic overrides. process gets the tags from
 * SSMLTagParser::parse and walks them from the end of the text towards its start. It splices each
 * replacement into a working copy, so a splice never moves a tag still to be handled. Each phoneme
 * tag becomes a PendingOverride whose position is shifted whenever a later splice lands in front
 * of it. Only when every splice is done is its word index counted on the final text with
 * countWordsBeforeIndex; the overrides are then ordered by that index.
 */
#include "Dorive/TTS/SSML/SSMLProcessor.hpp"

#include "Dorive/TTS/SSML/SSMLTagParser.hpp"
#include "Dorive/TTS/Shared/SayAsInterpreter.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace dorive::SSMLProcessor {

namespace chars = TextCharacters;

namespace {

// Keeps a contraction such as "don't" one word when countWordsBeforeIndex counts words, rather
// than splitting it at the apostrophe.
bool isPhoneticApostrophe(std::string_view character) {
    static const std::array<std::string_view, 5> apostrophes = {"'", "\u02BC", "\u201B", "\u2035", "\u2032"};
    return std::find(apostrophes.begin(), apostrophes.end(), character) != apostrophes.end();
}

// One string per Unicode code point of text, in order; it fills scalarTokens, which is taken from
// ph before any trimming.
std::vector<std::string> scalarTexts(const std::string& text) {
    std::vector<std::string> scalars;
    for (char32_t scalar : platform::text::codePoints(text)) scalars.push_back(platform::text::fromCodePoint(scalar));
    return scalars;
}

// Holds a phoneme tag's override until every splice is done, because the word index can only be
// counted on the final text.
struct PendingOverride {
    std::size_t position;  // where the content starts in the working copy, kept current as earlier tags change
    std::vector<std::string> tokens;
    std::vector<std::string> scalarTokens;
    std::string raw;
    std::string word;
};

}  // namespace

std::int64_t countWordsBeforeIndex(std::string_view text, std::size_t index) {
    std::int64_t count = 0;
    bool inWord = false;
    std::size_t offset = 0;
    for (const auto& character : chars::characters(text)) {
        if (offset + character.size() > index) break;
        offset += character.size();
        if (chars::isLetter(character) || chars::isNumber(character) || isPhoneticApostrophe(character) ||
            chars::isEmoji(character)) {
            inWord = true;
        } else if (inWord) {
            ++count;
            inWord = false;
        }
    }
    return count;
}

std::vector<std::string> tokenizePhonemes(std::string_view ph) {
    const std::string trimmed = chars::strippingSpacesAndTabs(ph);
    if (trimmed.find(' ') == std::string::npos) return {trimmed};
    return chars::splitDroppingEmpty(trimmed, ' ');
}

SSMLProcessingResult process(std::string_view input) {
    // Text without '<' can hold no tag and is returned byte for byte, without the UTF-8 sanitising
    // that the other path applies.
    if (input.find('<') == std::string_view::npos) return {std::string(input), {}};
    // Sanitising first makes this string equal to the parser's own sanitised copy, so the byte
    // ranges it returns index this string.
    std::string working = platform::text::sanitizeUtf8(input);
    const auto tags = SSMLTagParser::parse(working);

    std::vector<PendingOverride> pending;
    // Tags come last first, so every tag replaced so far lies after the one at hand unless they overlap.
    std::size_t replacedFrom = std::numeric_limits<std::size_t>::max();
    for (const auto& tag : tags) {
        const auto [lower, upper] = tag.range;
        // Skips a tag that reaches into text already replaced, and any range past the end of the
        // working copy.
        if (upper > replacedFrom || upper > working.size()) continue;
        std::string replacement;
        if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            replacement = sub->alias;
        } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            replacement = SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format);
        } else {
            const auto& phoneme = std::get<SSMLParsedTag::Phoneme>(tag.type);
            replacement = phoneme.content;
            // lower is where the content begins once the whole tag has been replaced by it.
            pending.push_back(PendingOverride{lower, tokenizePhonemes(phoneme.ph), scalarTexts(phoneme.ph), phoneme.ph,
                                              chars::strippingSpacesAndTabs(phoneme.content)});
        }
        working.replace(lower, upper - lower, replacement);
        // Overrides found earlier stand after this tag: their content moved by the change in length.
        for (auto& entry : pending) {
            // Adding before subtracting keeps the unsigned result from wrapping, since position >=
            // upper. Example: a tag at [10,40) replaced by 6 bytes moves an entry at 50 to 50 + 6
            // - 30 = 26.
            if (entry.position >= upper) entry.position = entry.position + replacement.size() - (upper - lower);
        }
        replacedFrom = lower;
    }

    // Each override counts the words of the returned text, where earlier tags are already their replacements.
    std::vector<TtsPhoneticOverride> overrides;
    overrides.reserve(pending.size());
    for (auto& entry : pending) {
        // working now holds every replacement, so the count sees sub aliases and say-as readings
        // as words.
        overrides.emplace_back(countWordsBeforeIndex(working, entry.position), std::move(entry.tokens),
                               std::move(entry.scalarTokens), std::move(entry.raw), std::move(entry.word));
    }
    // Entries were gathered last first, so sorting puts them in ascending order. The stable sort
    // keeps entries with the same word index in the order they were gathered.
    std::stable_sort(overrides.begin(), overrides.end(), [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) {
        return a.wordIndex < b.wordIndex;
    });
    return {std::move(working), std::move(overrides)};
}

}  // namespace dorive::SSMLProcessor
