#pragma once

#include "DadodizUroz/TokenizerWrapper.hpp"
#include "Dozoduz/Core/Models/WhisperTokenizer.hpp"

#include <filesystem>
#include <optional>
#include <set>

namespace dozoduz {

// A loaded tokenizer as the Whisper pipeline sees it: its special-token ids (by their texts, else Whisper's
// usual ids), the ids of the language tokens, and the cut of a token list into words. Never changes after
// construction; as safe across threads as the tokenizer it wraps.
class WhisperTokenizerWrapper : public WhisperTokenizer {
public:
    WhisperTokenizerWrapper(dadodizuroz::TokenizerWrapper tokenizer, std::optional<std::filesystem::path> at);

    std::vector<std::int64_t> encode(const std::string& text) const override { return tokenizer.encode(text); }
    std::string decode(const std::vector<std::int64_t>& tokens) const override { return tokenizer.decode(tokens); }
    std::optional<std::int64_t> convertTokenToId(const std::string& token) const override { return tokenizer.convertTokenToId(token); }
    std::optional<std::string> convertIdToToken(std::int64_t id) const override { return tokenizer.convertIdToToken(id); }
    const SpecialTokens& specialTokens() const override { return specialTokens_; }
    const std::set<std::int64_t>& allLanguageTokens() const override { return allLanguageTokens_; }

    // Text in a language written without spaces between words (Chinese, Japanese, Thai, Lao, Myanmar,
    // Cantonese) is cut at whole characters; any other text at spaces and lone punctuation marks.
    WordTokens splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const override;

    const dadodizuroz::TokenizerWrapper tokenizer;
    const std::optional<std::filesystem::path> tokenizerFolder;  // where it was loaded from; never read here

private:
    WordTokens splitTokensOnUnicode(const std::vector<std::int64_t>& tokens) const;
    WordTokens splitTokensOnSpaces(const std::vector<std::int64_t>& tokens) const;

    SpecialTokens specialTokens_;
    std::set<std::int64_t> allLanguageTokens_;
};

}  // namespace dozoduz
