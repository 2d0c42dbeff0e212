/*
 * Wraps the text normalisation engine's C calls. Each argument holding a NUL is refused, and the
 * rest are passed as C strings. Each returned string is copied and then released through
 * textnorm_free_string. Sentence calls first mask the ambiguous symbol words that the tagger
 * classes as content words, using private-use placeholders. They run the engine on the masked text
 * and then put the original words back in place of each placeholder. Rule edits and counts go
 * straight to the engine, and this class keeps no copy of the rules.
 */
#include "Dorive/ITN/TextNormalizer.hpp"

#include <array>
#include <memory>
#include <set>
#include <vector>

#include "Dorive/Shared/TextReplacement.hpp"
#include "Platform/Text/Unicode.hpp"
#include "textnorm.h"

namespace dorive {

namespace {

using platform::text::LexicalClass;

// Each entry is compared exactly with a lowercased space-cut piece, so "Period" and "PERIOD" count
// but "period." does not.
constexpr std::array<std::string_view, 9> kAmbiguousWords = {"period", "dash", "colon", "pipe", "slash",
                                                             "dot",    "plus", "hash",  "percent"};
// Placeholders come from the Basic Multilingual Plane's private use area. Code points already in
// the text are skipped, so restoring never replaces a character the user wrote.
constexpr char32_t kFirstPlaceholder = 0xE000;
constexpr char32_t kLastPlaceholder = 0xF8FF;  // the end of the private use area

bool isAmbiguous(std::string_view piece) {
    std::string lower = platform::text::lowercased(piece);
    for (auto word : kAmbiguousWords) {
        if (word == lower) return true;
    }
    return false;
}

bool isProtected(LexicalClass c) {
    return c == LexicalClass::noun || c == LexicalClass::verb || c == LexicalClass::adjective ||
           c == LexicalClass::adverb;
}

// An engine result copied into a string and released; nothing for NULL.
std::optional<std::string> taken(char* result) {
    if (result == nullptr) return std::nullopt;
    std::string text(result);
    textnorm_free_string(result);
    return text;
}

// The engine reads its argument up to the first NUL: a text with one inside is not handed over at all.
bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// One engine call on the unmasked text; the text itself when the engine gives no result.
std::string plainCall(std::string_view text, char* (*call)(const char*)) {
    if (hasNul(text)) return std::string(text);
    std::string argument(text);
    return taken(call(argument.c_str())).value_or(argument);
}

}  // namespace

TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer instance(platform::text::WordNetLexicalTagger::shared());
    return instance;
}

TextNormalizer::TextNormalizer(std::shared_ptr<const platform::text::LexicalTagger> tagger)
    : tagger_(std::move(tagger)) {}

TextNormalizer::Masked TextNormalizer::maskAmbiguousWords(std::string_view text) const {
    struct Piece {
        std::string_view text;
        std::size_t position;
    };
    std::vector<Piece> pieces;
    // The text is split only at single spaces, and the empty pieces that runs of spaces leave are
    // dropped. When anything is masked, the output rejoins the pieces with one space each, so "a
    // b" becomes "a b".
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back({text.substr(start, end - start), start});
        start = end + 1;
    }
    bool any = false;
    for (const auto& piece : pieces) any = any || isAmbiguous(piece.text);
    // With no ambiguous piece, the text is returned byte for byte and the tagger is never called.
    if (!any) return {std::string(text), {}};

    std::set<char32_t> present;
    for (char32_t c : platform::text::codePoints(text)) {
        if (c >= kFirstPlaceholder && c <= kLastPlaceholder) present.insert(c);
    }
    // next is the lowest free placeholder. Once it passes kLastPlaceholder, no further piece is
    // masked and the rest pass through as written.
    char32_t next = kFirstPlaceholder;
    const auto advance = [&] {
        while (next <= kLastPlaceholder && present.contains(next)) ++next;
    };
    advance();

    Masked result;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        std::string kept(piece.text);
        // A single-piece text is never masked, and nothing is masked without a tagger or once the
        // placeholders run out.
        if (isAmbiguous(piece.text) && pieces.size() > 1 && next <= kLastPlaceholder && tagger_) {
            // Tagged where this piece stands, not at the first place its letters occur.
            auto lexicalClass = tagger_->lexicalClass(text, piece.position);
            if (lexicalClass && isProtected(*lexicalClass)) {
                // The map keeps the piece's original spelling, case included, so restoring gives
                // back exactly what was written.
                result.restore.emplace(next, kept);
                kept = platform::text::fromCodePoint(next);
                ++next;
                advance();
            }
        }
        if (i > 0) result.masked += ' ';
        result.masked += kept;
    }
    return result;
}

template <typename Call>
std::string TextNormalizer::maskedCall(std::string_view text, Call call) const {
    if (hasNul(text)) return std::string(text);
    Masked masked = maskAmbiguousWords(text);
    auto written = taken(call(masked.masked.c_str()));
    // A NULL engine result returns the unmasked input, never text that still holds placeholders.
    if (!written) return std::string(text);
    // Every occurrence of each placeholder is replaced, so a placeholder the engine repeated or
    // moved still gets its word back.
    for (const auto& [placeholder, word] : masked.restore) replaceAll(*written, platform::text::fromCodePoint(placeholder), word);
    return *written;
}

std::string TextNormalizer::normalize(std::string_view text) const { return plainCall(text, textnorm_normalize); }

std::string TextNormalizer::tnNormalize(std::string_view text) const { return plainCall(text, textnorm_tn_normalize); }

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
    return plainCall(text, textnorm_tn_normalize_sentence);
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const {
    return maskedCall(text, [](const char* masked) { return textnorm_normalize_sentence(masked); });
}

std::string TextNormalizer::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const {
    return maskedCall(text, [&](const char* masked) {
        return textnorm_normalize_sentence_with_options(masked, 0, maxSpanTokens, 0);
    });
}

ASRResult TextNormalizer::normalizeResult(const ASRResult& result) const {
    std::string text = normalizeSentence(result.text);
    if (text == result.text) return result;
    ASRResult normalized = result;
    normalized.text = std::move(text);
    normalized.performanceMetrics.reset();
    return normalized;
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
    // A spoken or written form containing a NUL is silently ignored rather than truncated at the
    // NUL.
    if (hasNul(spoken) || hasNul(written)) return;
    textnorm_add_rule(std::string(spoken).c_str(), std::string(written).c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
    if (hasNul(spoken)) return false;
    // A nonzero engine return counts as removed; a NUL in the key returns false without calling
    // the engine.
    return textnorm_remove_rule(std::string(spoken).c_str()) != 0;
}

void TextNormalizer::clearRules() const { textnorm_clear_rules(); }

std::int64_t TextNormalizer::ruleCount() const { return static_cast<std::int64_t>(textnorm_rule_count()); }

std::optional<std::string> TextNormalizer::version() const {
    // The version string is copied but not freed, unlike the engine results that go through taken.
    const char* v = textnorm_version();
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace dorive
