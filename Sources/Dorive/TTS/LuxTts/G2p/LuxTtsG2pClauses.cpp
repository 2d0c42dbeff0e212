// The outer layer of the converter: raw tokens, words and hyphenated compounds, clauses cut at punctuation, and
// the assembled phoneme line.
#include "Dorive/Shared/CharacterScalars.hpp"
#include "Dorive/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"
#include "Dorive/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Platform/Text/Unicode.hpp"

namespace dorive {

namespace {

using platform::text::GeneralCategory;

// start and end are the token's half-open range of indices in the code-point array. They are used
// to tell whether tokens touch.
struct RawToken {
    std::vector<char32_t> text;
    std::size_t start;
    std::size_t end;
};

bool isSpaceOrNewline(char32_t c) {
    // LF through CR and NEL are matched by value; everything else is matched by its space, line or
    // paragraph separator category.
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const auto category = platform::text::generalCategory(c);
    return category == GeneralCategory::spaceSeparator || category == GeneralCategory::lineSeparator ||
           category == GeneralCategory::paragraphSeparator;
}

bool isLetterOrMark(char32_t c) { return platform::text::isLetter(c) || platform::text::isMark(c); }

bool isDecimalDigit(char32_t c) { return platform::text::generalCategory(c) == GeneralCategory::decimalNumber; }

// Whitespace is skipped. An ASCII letter starts a run of ASCII letters and apostrophes, and a
// digit starts a run of digits. Any other scalar, a non-ASCII letter included, is a token of its
// own. For example, "don't 42!" gives "don't", "42" and "!".
std::vector<RawToken> rawTokens(const std::vector<char32_t>& scalars) {
    std::vector<RawToken> tokens;
    std::size_t i = 0;
    while (i < scalars.size()) {
        const char32_t c = scalars[i];
        if (isSpaceOrNewline(c)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (isAsciiLetter(c)) {
            while (end < scalars.size() && (isAsciiLetter(scalars[end]) || scalars[end] == U'\'')) ++end;
        } else if (isDecimalDigit(c)) {
            while (end < scalars.size() && isDecimalDigit(scalars[end])) ++end;
        }
        tokens.push_back({std::vector<char32_t>(scalars.begin() + static_cast<std::ptrdiff_t>(i),
                                                scalars.begin() + static_cast<std::ptrdiff_t>(end)),
                          i, end});
        i = end;
    }
    return tokens;
}

// Safe to call on any token, because rawTokens never makes an empty one.
bool startsWithLetter(const RawToken& token) { return isLetterOrMark(token.text.front()); }
bool isHyphen(const RawToken& token) { return token.text.size() == 1 && token.text.front() == U'-'; }

bool isClausePunctuation(std::u32string_view mark) {
    return mark.size() == 1 && std::u32string_view(U",.!?;:").find(mark.front()) != std::u32string_view::npos;
}

// Quotation marks and brackets mark a break before the next word but are not spoken.
bool isBreakMark(std::u32string_view mark) {
    return mark.size() == 1 && std::u32string_view(U"\"'()[]\u00AB\u00BB").find(mark.front()) != std::u32string_view::npos;
}

}  // namespace

// Normalizes the text first, then runs the tokenizer and clause pipeline.
std::string LuxTtsG2p::phonemize(std::string_view text) const {
    return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(text));
}

std::string LuxTtsG2p::phonemizeNormalized(std::string_view text) const {
    const auto tokens = rawTokens(platform::text::codePoints(text));

    struct Entry {
        std::optional<Item> item;
        std::u32string punct;
        std::size_t start;
        std::size_t end;
    };
    std::vector<Entry> entries;
    // Each entry is built where it lives: g++ 12 warns of an uninitialised read when a braced Entry holding the
    // variant is moved into the vector, though every member is set.
    const auto addEntry = [&](std::optional<Item> item, std::u32string punct, std::size_t start, std::size_t end) {
        Entry& entry = entries.emplace_back();
        entry.item = std::move(item);
        entry.punct = std::move(punct);
        entry.start = start;
        entry.end = end;
    };
    for (std::size_t k = 0; k < tokens.size();) {
        const RawToken& token = tokens[k];
        // True when the token at last is followed directly by a hyphen and then by a token
        // starting with a letter, with no gaps between them. "well-known" joins; "well - known"
        // does not.
        const auto joins = [&](std::size_t last) {
            return last + 2 < tokens.size() && isHyphen(tokens[last + 1]) && tokens[last + 1].start == tokens[last].end &&
                   startsWithLetter(tokens[last + 2]) && tokens[last + 2].start == tokens[last + 1].end;
        };
        const auto utf8 = [](const RawToken& t) { return platform::text::fromCodePoints(t.text); };
        // Collects a chain such as "a-b-c" into one Hyph of three parts and resumes after its last
        // part.
        if (startsWithLetter(token) && joins(k)) {
            std::vector<std::string> parts{utf8(token)};
            std::size_t last = k;
            while (joins(last)) {
                last += 2;
                parts.push_back(utf8(tokens[last]));
            }
            addEntry(Hyph{std::move(parts)}, {}, token.start, tokens[last].end);
            k = last + 1;
            continue;
        }
        // Digit runs become Word items too; every other token keeps its scalars as punctuation.
        if (startsWithLetter(token) || isDecimalDigit(token.text.front())) {
            addEntry(Word{utf8(token)}, {}, token.start, token.end);
        } else {
            addEntry(std::nullopt, std::u32string(token.text.begin(), token.text.end()), token.start, token.end);
        }
        ++k;
    }

    std::vector<Item> clause;
    std::vector<bool> breaks;
    std::string output;
    bool pendingBreak = false;
    // Phonemizes the clause as clause-initial, drops empty pieces, joins the rest with single
    // spaces, and always clears both buffers.
    const auto closeClause = [&] {
        if (!clause.empty()) {
            std::string joined;
            for (auto& piece : phonemizeClause(clause, true, breaks)) {
                if (piece.empty()) continue;
                if (!joined.empty()) joined += ' ';
                joined += piece;
            }
            output += joined;
        }
        clause.clear();
        breaks.clear();
    };

    for (std::size_t e = 0; e < entries.size(); ++e) {
        const Entry& entry = entries[e];
        if (entry.item) {
            clause.push_back(*entry.item);
            breaks.push_back(pendingBreak);
            pendingBreak = false;
            continue;
        }
        std::u32string mark = entry.punct;
        // Assigned as a string, not a literal: g++ 12 warns wrongly (-Wrestrict) on the literal's inlined copy.
        if (mark == U"\u2014" || mark == U"\u2013") mark = std::u32string(U";");
        // A mark is glued when it touches the entries on both sides; the first and last entries
        // are never glued.
        const bool glued = e > 0 && e + 1 < entries.size() && entries[e - 1].end == entry.start &&
                           entries[e + 1].start == entry.end;
        if (isClausePunctuation(mark) || mark == U"\u2026") {
            if (glued && mark == U".") {
                // A glued period is spoken as a fixed literal word inside the same clause, so
                // "example.com" stays one clause of three units.
                clause.push_back(Literal{"d\u02C8\u0251\u02D0t"});
                breaks.push_back(false);
            } else if (glued && mark == U"!") {
                clause.push_back(Literal{"\u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n"});
                breaks.push_back(false);
            } else if (glued && mark == U",") {
                // A comma inside a run of letters is no pause.
            } else if (glued && mark == U"?" && !clause.empty()) {
                // A glued question mark ends the clause but adds nothing to the output.
                closeClause();
                pendingBreak = false;
            } else {
                closeClause();
                if (mark != U"\u2026") {
                    // Only single ASCII marks reach this point, so the cast keeps the whole mark;
                    // the comma, semicolon and colon also get a space.
                    output += static_cast<char>(mark.front());
                    if (mark == U"," || mark == U";" || mark == U":") output += ' ';
                }
                pendingBreak = false;
            }
        } else if (isBreakMark(mark) && !clause.empty()) {
            pendingBreak = true;
        }
    }
    closeClause();

    std::string collapsed;
    collapsed.reserve(output.size());
    // Runs of spaces shrink to one before trimming, since empty clauses and mark spacing can leave
    // doubles.
    for (const char c : output) {
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }
    return platform::text::trimmedHorizontalWhitespace(collapsed);
}

}  // namespace dorive
