#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Platform/Text/LexicalTagger.hpp"

namespace dorive {

// The speech SDK's front of the text normalisation engine: spoken-to-written and written-to-spoken English
// through the engine's C interface, and the user's replacement rules. Sentences have the symbol-naming words ("period", "dash", ...)
// that the tagger classes as nouns, verbs, adjectives or adverbs masked with private-use placeholders, so that
// only a spoken symbol becomes a symbol. Stateless: any thread may use it.
class TextNormalizer {
public:
    // Over the WordNet tagger.
    static TextNormalizer& shared();

    explicit TextNormalizer(std::shared_ptr<const platform::text::LexicalTagger> tagger);

    const bool isNativeAvailable = true;
    bool isTnAvailable() const { return true; }

    // The text as one expression; the text itself when the engine gives no result.
    std::string normalize(std::string_view text) const;
    // A sentence, ambiguous words masked; the text itself when the engine gives no result.
    std::string normalizeSentence(std::string_view text) const;
    std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const;

    // The result with its text normalised as a sentence. Unchanged (performance metrics included) when the
    // engine changes nothing or gives no result; otherwise a copy with the new text and no performance metrics.
    ASRResult normalizeResult(const ASRResult& result) const;
    // Written to spoken ("3" -> "three"), without masking; the text itself when the engine gives no result.
    std::string tnNormalize(std::string_view text) const;
    std::string tnNormalizeSentence(std::string_view text) const;

    void addRule(std::string_view spoken, std::string_view written) const;
    bool removeRule(std::string_view spoken) const;
    void clearRules() const;
    std::int64_t ruleCount() const;
    std::optional<std::string> version() const;

    struct Masked {
        std::string masked;
        std::map<char32_t, std::string> restore;  // placeholder -> the word as written
    };
    // Each ambiguous piece (pieces are cut at spaces) that the tagger classes as a noun, verb, adjective or adverb
    // at its own position becomes the next private-use character not already in the text.
    Masked maskAmbiguousWords(std::string_view text) const;

private:
    template <typename Call>
    std::string maskedCall(std::string_view text, Call call) const;

    std::shared_ptr<const platform::text::LexicalTagger> tagger_;
};

}  // namespace dorive
