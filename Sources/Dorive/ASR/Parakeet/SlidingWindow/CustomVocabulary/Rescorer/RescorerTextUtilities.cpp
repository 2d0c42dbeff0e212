// The text side of rescoring: the normalisation that makes words and terms comparable, their similarity, the
// written forms of a term, capitalisation, and where transcript words lie in the transcript's bytes.
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "Dorive/Shared/CharacterScalars.hpp"
#include "Dorive/Shared/StringUtils.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <functional>

namespace dorive {

namespace text = platform::text;

namespace {

using IndexRange = VocabularyRescorer::IndexRange;

// Linear search; each set holds only a handful of scalars.
bool containsScalar(std::initializer_list<char32_t> set, char32_t c) {
    return std::find(set.begin(), set.end(), c) != set.end();
}

// The leading and trailing lists pair each opening quote with its closing form, and the plain
// double quote appears in both, so it is stripped from either end of a word.
constexpr std::initializer_list<char32_t> leadingQuotationWrappers = {U'"', U'\u201C', U'\u00AB', U'\u2039', U'\u300C', U'\u300E'};
constexpr std::initializer_list<char32_t> trailingQuotationWrappers = {U'"', U'\u201D', U'\u00BB', U'\u203A', U'\u300D', U'\u300F'};
// These are stripped only from a word's end: a leading full stop stays and is then judged by
// isSafeLexicalBoundary, where '.' is allowed as technical punctuation.
constexpr std::initializer_list<char32_t> trailingSentencePunctuation = {U'.', U',', U';', U'\u2026', U'\u3002', U'\u3001', U'\uFF1B'};
// Characters allowed at a word's edge, so forms such as "#tag", ".net" or "c++"-like spellings
// keep their punctuation when a range is trimmed.
constexpr std::initializer_list<char32_t> technicalPunctuation = {U'#', U'.', U'@', U'%', U'&', U'*', U'/', U'\\',
                                                                  U'_', U'-', U'`', U'\'', U'\u2019', U'^'};

// A character that is exactly one scalar of the set.
bool isMember(const std::string& character, std::initializer_list<char32_t> set) {
    // A cluster of several scalars, such as a quote followed by a combining mark, never counts as
    // a member.
    const auto scalars = text::codePoints(character);
    return scalars.size() == 1 && containsScalar(set, scalars.front());
}

// A character is a safe edge when it is a letter or number, technical punctuation, or made only of
// math or currency symbols and marks with at least one symbol. For example, "$" and "+" pass, "!"
// and "(" fail.
bool isSafeLexicalBoundary(const std::string& character) {
    if (isLetterOrNumber(character) || isMember(character, technicalPunctuation)) return true;
    bool anySymbol = false;
    for (const char32_t c : text::codePoints(character)) {
        const auto category = text::generalCategory(c);
        const bool symbol = category == text::GeneralCategory::mathSymbol || category == text::GeneralCategory::currencySymbol;
        if (!symbol && !text::isMark(c)) return false;
        anySymbol = anySymbol || symbol;
    }
    // Requiring a symbol rejects a cluster of marks alone; an empty string also yields false here.
    return anySymbol;
}

// Character start offsets (bytes) of the text, with its length as the last entry.
std::vector<std::size_t> characterBoundaries(const std::string& value) {
    // Offsets follow grapheme clusters, not scalars. For example, "ne" followed by a combining
    // accent gives {0, 1, 4}, so offset 2 inside the accented letter is not a boundary.
    std::vector<std::size_t> boundaries{0};
    for (const auto& character : text::graphemeClusters(value)) boundaries.push_back(boundaries.back() + character.size());
    return boundaries;
}

// Used by the alignment to decide whether the text between or after placed words holds real
// content.
bool hasLetterOrNumber(std::string_view piece) {
    for (const auto& character : text::graphemeClusters(piece)) {
        if (isLetterOrNumber(character)) return true;
    }
    return false;
}

// The word's byte range without leading quotes and trailing quotes and sentence punctuation, when both ends
// are then characters a word may safely start and end with.
std::optional<IndexRange> lexicalUTF8Range(IndexRange range, const std::string& in) {
    if (range.isEmpty()) return std::nullopt;
    const auto begin = static_cast<std::size_t>(range.lowerBound);
    std::vector<std::string> characters =
        text::graphemeClusters(std::string_view(in).substr(begin, static_cast<std::size_t>(range.upperBound) - begin));
    std::size_t first = 0;
    std::size_t offset = begin;
    while (first < characters.size() && isMember(characters[first], leadingQuotationWrappers)) offset += characters[first++].size();
    // A range made only of opening quotes has nothing left to keep.
    if (first == characters.size()) return std::nullopt;
    std::size_t last = characters.size();
    std::size_t end = static_cast<std::size_t>(range.upperBound);
    // Trailing quotes and sentence punctuation are peeled from the end. For example, in `"hello,"`
    // the start moves past the opening quote, and the end loses the closing quote and then the
    // comma, leaving exactly the bytes of hello.
    while (isMember(characters[last - 1], trailingQuotationWrappers) ||
           isMember(characters[last - 1], trailingSentencePunctuation)) {
        // If stripping would consume the last kept character, the word is only punctuation and
        // gets no range.
        if (last - 1 == first) return std::nullopt;
        end -= characters[--last].size();
    }
    // Brackets and other unlisted punctuation at either edge make the whole word unplaceable,
    // rather than trimming it.
    if (!isSafeLexicalBoundary(characters[first]) || !isSafeLexicalBoundary(characters[last - 1])) return std::nullopt;
    return IndexRange{static_cast<std::int64_t>(offset), static_cast<std::int64_t>(end)};
}

}  // namespace

// Lowercases the text and keeps letters, digits, apostrophes and hyphens. Each run of tabs,
// newlines or spaces becomes one space, and every other character is dropped without splitting the
// word. For example, "Hello,  World!" becomes "hello world", "e.g." becomes "eg", and "a/b"
// becomes "ab".
std::string VocabularyRescorer::normalizeForSimilarity(const std::string& input) {
    std::string output;
    bool afterSpace = true;
    for (const char32_t c : text::codePoints(text::lowercased(input))) {
        if (text::isAlphanumeric(c) || c == U'\'' || c == U'-') {
            output += text::fromCodePoint(c);
            afterSpace = false;
        } else if (c == U'\t' || c == U'\n' || c == U' ') {
            // The empty-output check, together with afterSpace starting true, keeps a leading
            // space out; a trailing one is removed by the trim.
            if (!afterSpace && !output.empty()) {
                output += ' ';
                afterSpace = true;
            }
        }
    }
    return text::trimmed(output);
}

// Similarity is one minus the edit distance divided by the longer grapheme count. For example,
// "kitten" against "sitting" has a distance of 3 and a longest length of 7, which gives about
// 0.571. Two empty strings count as identical.
float VocabularyRescorer::stringSimilarity(const std::string& a, const std::string& b) {
    const std::string left = text::lowercased(a);
    const std::string right = text::lowercased(b);
    const auto longest = std::max(text::graphemeCount(left), text::graphemeCount(right));
    if (longest == 0) return 1.0f;
    const int distance = StringUtils::levenshteinDistance(left, right);
    return 1.0f - static_cast<float>(distance) / static_cast<float>(longest);
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(
    const std::string& canonicalTerm, const std::vector<std::string>& aliases) {
    // The canonical term comes first and carries no alias; each alias carries its own raw text,
    // which is reported as matchedAlias when that form wins.
    std::vector<std::pair<std::string, std::optional<std::string>>> entries{{canonicalTerm, std::nullopt}};
    for (const auto& alias : aliases) entries.emplace_back(alias, alias);
    std::vector<NormalizedForm> forms;
    for (const auto& [entry, alias] : entries) {
        std::string normalized = normalizeForSimilarity(entry);
        if (normalized.empty()) continue;
        // Only the first entry that yields a given normalised text is kept. An alias that
        // normalises like the canonical term therefore adds no form and reports no alias.
        if (std::any_of(forms.begin(), forms.end(), [&](const NormalizedForm& form) { return form.normalized == normalized; }))
            continue;
        // Counts runs of non-space characters. For example, "new york city" gives 3, and this
        // count sorts forms into single-word and multi-word groups.
        int words = 0;
        bool inWord = false;
        for (const char c : normalized) {
            if (c != ' ' && !inWord) ++words;
            inWord = c != ' ';
        }
        forms.push_back({std::move(normalized), words, alias});
    }
    return forms;
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(const CustomVocabularyTerm& term) const {
    std::vector<std::string> aliases;
    // Aliases are pooled from every vocabulary entry with the same lowercased text. The term's own
    // aliases are then appended again, and repeats are removed in normalizedForms.
    for (const auto& other : vocabulary.terms) {
        if (other.textLowercased == term.textLowercased && other.aliases)
            aliases.insert(aliases.end(), other.aliases->begin(), other.aliases->end());
    }
    if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
    return normalizedForms(term.text, aliases);
}

// Holds every normalised text and alias of the whole vocabulary; the rescoring passes use it to
// tell when a span already reads as some vocabulary form.
std::unordered_set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const {
    std::unordered_set<std::string> set;
    const auto add = [&](const std::string& value) {
        std::string normalized = normalizeForSimilarity(value);
        if (!normalized.empty()) set.insert(std::move(normalized));
    };
    for (const auto& term : vocabulary.terms) {
        add(term.text);
        if (term.aliases) {
            for (const auto& alias : *term.aliases) add(alias);
        }
    }
    return set;
}

// Only the first character is changed, and only when the original begins in uppercase and the
// replacement begins in lowercase. A character counts as uppercase when lowercasing changes it but
// uppercasing does not. For example, original "Cube" with replacement "kubernetes" gives
// "Kubernetes", while a replacement starting with a digit stays as it is.
std::string VocabularyRescorer::preserveCapitalization(const std::string& original, const std::string& replacement) {
    if (original.empty() || replacement.empty()) return replacement;
    const auto originalCharacters = text::graphemeClusters(original);
    const auto replacementCharacters = text::graphemeClusters(replacement);
    const std::string& first = originalCharacters.front();
    const bool originalUpper = text::lowercased(first) != first && text::uppercased(first) == first;
    const std::string& head = replacementCharacters.front();
    const bool replacementLower = text::uppercased(head) != head && text::lowercased(head) == head;
    if (!originalUpper || !replacementLower) return replacement;
    return text::uppercased(head) + replacement.substr(head.size());
}

std::optional<std::string> VocabularyRescorer::substring(const std::string& in, IndexRange utf8Range) {
    // Out-of-range or reversed ranges yield no text. An empty range on a boundary yields an empty
    // string.
    if (utf8Range.lowerBound < 0 || utf8Range.upperBound > static_cast<std::int64_t>(in.size()) ||
        utf8Range.upperBound < utf8Range.lowerBound)
        return std::nullopt;
    // The boundary list is rebuilt on every call, so each call is linear in the text's length.
    const auto boundaries = characterBoundaries(in);
    const auto onBoundary = [&](std::int64_t offset) {
        return std::binary_search(boundaries.begin(), boundaries.end(), static_cast<std::size_t>(offset));
    };
    if (!onBoundary(utf8Range.lowerBound) || !onBoundary(utf8Range.upperBound)) return std::nullopt;
    return in.substr(static_cast<std::size_t>(utf8Range.lowerBound),
                     static_cast<std::size_t>(utf8Range.upperBound - utf8Range.lowerBound));
}

// Places the words in order as exact byte matches, allowing only text without letters or numbers
// between and after them. The result is used only when exactly one placement exists within the
// step budget; otherwise every entry is empty. Each placed range is then trimmed by
// lexicalUTF8Range, so single entries can still be empty.
std::vector<std::optional<VocabularyRescorer::IndexRange>> VocabularyRescorer::alignBaseWordsToUTF8Ranges(
    const std::string& baseText, const std::vector<std::string>& baseWords) {
    using Ranges = std::vector<std::optional<IndexRange>>;
    if (baseWords.empty()) return {};
    const Ranges none(baseWords.size());
    if (std::any_of(baseWords.begin(), baseWords.end(), [](const std::string& word) { return word.empty(); })) return none;

    const auto boundaries = characterBoundaries(baseText);
    // Gives the first character start strictly after the offset, so a retried search never begins
    // inside a cluster.
    const auto nextCharacter = [&](std::size_t offset) {
        const auto after = std::upper_bound(boundaries.begin(), boundaries.end(), offset);
        return after == boundaries.end() ? baseText.size() : *after;
    };
    std::vector<std::vector<IndexRange>> placements;
    std::vector<IndexRange> ranges;
    // Words made of punctuation can be placed in very many ways; past this many steps the text counts as
    // ambiguous, as it would with two placements.
    std::size_t budget = 20000 + 20 * baseWords.size();
    const std::function<void(std::size_t, std::size_t)> place = [&](std::size_t word, std::size_t cursor) {
        // Two placements already prove ambiguity, so the search stops there.
        if (placements.size() >= 2 || budget == 0) return;
        --budget;
        if (word == baseWords.size()) {
            // A full placement counts only if no letter or number follows the last word.
            if (!hasLetterOrNumber(std::string_view(baseText).substr(cursor))) placements.push_back(ranges);
            return;
        }
        if (cursor >= baseText.size()) return;
        for (std::size_t from = cursor; placements.size() < 2 && budget > 0;) {
            const auto found = baseText.find(baseWords[word], from);
            if (found == std::string::npos) return;
            // For example, text "- -" with the single word "-" places at offset 0 (the rest " -"
            // has no letter) and again at offset 2, so the result is two placements and every
            // range comes back empty.
            if (!hasLetterOrNumber(std::string_view(baseText).substr(cursor, found - cursor))) {
                const std::size_t end = found + baseWords[word].size();
                ranges.push_back({static_cast<std::int64_t>(found), static_cast<std::int64_t>(end)});
                place(word + 1, end);
                ranges.pop_back();
            }
            from = nextCharacter(found);
            if (from >= baseText.size()) return;
        }
    };
    place(0, 0);
    // Running out of budget discards even a single placement that was found.
    if (placements.size() != 1 || budget == 0) return none;
    Ranges result;
    for (const auto& range : placements.front()) result.push_back(lexicalUTF8Range(range, baseText));
    return result;
}

}  // namespace dorive
