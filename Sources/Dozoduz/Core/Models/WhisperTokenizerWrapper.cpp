/*
 * Adapts a general tokenizer to the Whisper pipeline. The constructor resolves the special-token
 * and language-token ids once. Splitting works in two stages: splitTokensOnUnicode groups tokens
 * until their decoded text forms whole characters, and splitTokensOnSpaces merges those groups
 * into words. splitToWordTokens chooses between the two by the dominant language of the text.
 */
#include "Dozoduz/Core/Models/WhisperTokenizerWrapper.hpp"

#include "Dozoduz/Core/Models/Constants.hpp"
#include "Platform/Text/LanguageRecognizer.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace dozoduz {

namespace {

// The text a decode shows for bytes that do not yet form a whole character; the splitter reads it
// as a sign that a token group ends mid-character.
const std::string replacementCharacter = "\uFFFD";

// The platform's white space for trimming: the space separators and the tab, not line breaks.
bool isTrimmedSpace(char32_t c) {
    // Line breaks are not trimmed, so a newline before a comma keeps the piece from counting as
    // lone punctuation.
    return c == U'\t' || platform::text::generalCategory(c) == platform::text::GeneralCategory::spaceSeparator;
}

bool isPunctuationScalar(char32_t c) {
    using platform::text::GeneralCategory;
    switch (platform::text::generalCategory(c)) {
        case GeneralCategory::connectorPunctuation:
        case GeneralCategory::dashPunctuation:
        case GeneralCategory::openPunctuation:
        case GeneralCategory::closePunctuation:
        case GeneralCategory::initialPunctuation:
        case GeneralCategory::finalPunctuation:
        case GeneralCategory::otherPunctuation: return true;
        default: return false;
    }
}

// A piece of a single punctuation mark, apart from surrounding spaces.
bool isLonePunctuation(const std::string& text) {
    std::vector<char32_t> scalars = platform::text::codePoints(text);
    auto first = std::find_if_not(scalars.begin(), scalars.end(), isTrimmedSpace);
    // Scans back from the end but never past `first`. For an empty or all-space piece the two
    // meet, the length is 0, and `*first` is never read. " ," gives length 1 and counts; "?!"
    // gives 2 and does not.
    auto last = std::find_if_not(scalars.rbegin(), std::make_reverse_iterator(first), isTrimmedSpace).base();
    return last - first == 1 && isPunctuationScalar(*first);
}

// The character (grapheme) index of the first replacement character, if any.
std::optional<std::size_t> replacementIndex(const std::vector<std::string>& characters) {
    const auto found = std::find_if(characters.begin(), characters.end(),
                                    [](const std::string& c) { return c.find(replacementCharacter) != std::string::npos; });
    if (found == characters.end()) return std::nullopt;
    return static_cast<std::size_t>(found - characters.begin());
}

}  // namespace

WhisperTokenizerWrapper::WhisperTokenizerWrapper(dadodizuroz::TokenizerWrapper tokenizer, std::optional<std::filesystem::path> at)
    : tokenizer(std::move(tokenizer)), tokenizerFolder(std::move(at)) {
    auto id = [&](const char* text, std::int64_t fallback) { return this->tokenizer.convertTokenToId(text).value_or(fallback); };
    // The initializer is positional, so the values must follow the field order of SpecialTokens.
    // endToken and specialTokenBegin both come from the end-of-text token, and timeTokenBegin
    // comes from the first timestamp token.
    specialTokens_ = SpecialTokens{
        id("<|endoftext|>", 50257),         id("<|en|>", 50259),           id("<|nospeech|>", 50362),
        id("<|notimestamps|>", 50363),      id("<|endoftext|>", 50257),    id("<|startofprev|>", 50361),
        id("<|startoftranscript|>", 50258), id("<|0.00|>", 50364),         id("<|transcribe|>", 50359),
        id("<|translate|>", 50358),         id(" ", 220),
    };
    for (const auto& entry : Constants::languages()) {
        const auto language = this->tokenizer.convertTokenToId("<|" + entry.second + "|>");
        // A language whose token is unknown, or whose id is not above the start of the special
        // range, is left out.
        if (language && *language > specialTokens_.specialTokenBegin) allLanguageTokens_.insert(*language);
    }
}

WordTokens WhisperTokenizerWrapper::splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const {
    std::vector<std::int64_t> textTokens;
    // Special tokens are removed only for the language guess; the split below still receives every
    // id.
    for (std::int64_t id : tokenIds) {
        if (id < specialTokens_.specialTokenBegin) textTokens.push_back(id);
    }
    const std::optional<std::string> language = platform::text::dominantLanguage(decode(textTokens));
    static const std::set<std::string> withoutSpaces{"zh", "ja", "th", "lo", "my", "yue"};
    if (language && withoutSpaces.count(*language)) return splitTokensOnUnicode(tokenIds);
    return splitTokensOnSpaces(tokenIds);
}

WordTokens WhisperTokenizerWrapper::splitTokensOnUnicode(const std::vector<std::int64_t>& tokens) const {
    WordTokens split;
    if (tokens.empty()) return split;
    const std::vector<std::string> full = platform::text::graphemeClusters(decode(tokens));
    std::vector<std::int64_t> group;
    std::size_t offset = 0;
    for (std::int64_t token : tokens) {
        group.push_back(token);
        const std::string text = decode(group);
        const std::vector<std::string> characters = platform::text::graphemeClusters(text);
        bool complete = true;
        // Example: a character spread over two tokens decodes to a replacement character after the
        // first token. The full text has the real character at that position, so the group waits
        // for the second token, and both tokens become one piece.
        if (const auto at = replacementIndex(characters)) {
            // A replacement character completes the group only when the full text has it there too.
            const std::size_t position = offset + *at;
            complete = position < full.size() && full[position] == replacementCharacter;
        }
        // A group still incomplete when the tokens run out is never emitted.
        if (!complete) continue;
        split.words.push_back(text);
        split.wordTokens.push_back(group);
        // The offset is counted in characters, so the next group's positions line up with `full`.
        offset += characters.size();
        group.clear();
    }
    return split;
}

WordTokens WhisperTokenizerWrapper::splitTokensOnSpaces(const std::vector<std::int64_t>& tokens) const {
    const WordTokens pieces = splitTokensOnUnicode(tokens);
    WordTokens split;
    for (std::size_t i = 0; i < pieces.words.size(); ++i) {
        const std::string& text = pieces.words[i];
        const std::vector<std::int64_t>& ids = pieces.wordTokens[i];
        // Every piece holds at least one token, so front() always has an element. A piece opens a
        // new word if it starts with an ASCII space, starts with a special token, or is a lone
        // punctuation mark; any other piece is joined to the previous word. For example, pieces "
        // hel", "lo" and "," give " hello" and ",".
        const bool startsWord = split.words.empty() || ids.front() >= specialTokens_.specialTokenBegin ||
                                (!text.empty() && text.front() == ' ') || isLonePunctuation(text);
        if (startsWord) {
            split.words.push_back(text);
            split.wordTokens.push_back(ids);
        } else {
            split.words.back() += text;
            split.wordTokens.back().insert(split.wordTokens.back().end(), ids.begin(), ids.end());
        }
    }
    return split;
}

}  // namespace dozoduz
