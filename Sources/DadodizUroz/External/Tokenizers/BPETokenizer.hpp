#pragma once

#include "DadodizUroz/External/Tokenizers/Tokenizer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dadodizuroz {

// A merge pair: the left and right symbols. Pairs compare as Unicode text (canonically equivalent texts are
// equal); the stored texts are in that comparison form.
struct BytePair {
    std::string a;
    std::string b;
    bool operator==(const BytePair&) const = default;
};

struct BytePairHash {
    using is_transparent = void;
    std::size_t operator()(const BytePair& pair) const noexcept { return combine(pair.a, pair.b); }
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& pair) const noexcept {
        return combine(pair.first, pair.second);
    }
    static std::size_t combine(std::string_view a, std::string_view b) noexcept;
};

struct BytePairEqual {
    using is_transparent = void;
    bool operator()(const BytePair& x, const BytePair& y) const noexcept { return x == y; }
    bool operator()(const BytePair& x, const std::pair<std::string_view, std::string_view>& y) const noexcept {
        return x.a == y.first && x.b == y.second;
    }
    bool operator()(const std::pair<std::string_view, std::string_view>& x, const BytePair& y) const noexcept {
        return y.a == x.first && y.b == x.second;
    }
};

// The byte-pair model: a vocabulary and ranked merges; pieces outside the vocabulary become byte tokens.
class BPETokenizer : public PreTrainedTokenizerModel {
public:
    // Throws DadodizUrozError "BPETokenizer requires merges" (no merges list, or a merge with fewer than two
    // texts) and TokenizerError::missingVocab.
    BPETokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokenMap& addedTokens);

    // The merges of a "merges" value ("a b" texts and ["a", "b"] lists), nothing when it is not a list.
    static std::optional<std::vector<std::vector<std::string>>> mergesFromConfig(const std::optional<Config>& config);

    std::size_t vocabCount() const { return tokensToIds_.size(); }
    std::vector<std::string> tokenize(const std::string& text) const override;
    std::optional<TokenId> convertTokenToId(const std::string& token) const override;
    std::optional<std::string> convertIdToToken(TokenId id) const override;
    // The text's bytes written in the byte-level alphabet.
    std::string byteEncode(const std::string& text) const;
    // One "<0xNN>" token per UTF-8 byte of each match of the GPT-2 expression.
    std::vector<std::string> hexaEncode(const std::string& text) const;
    static std::unordered_set<BytePair, BytePairHash, BytePairEqual> getPairs(const std::vector<std::string>& word);
    // The merge loop over the piece's characters; the final symbols joined with single spaces.
    std::string bpe(const std::string& token) const;

    std::optional<std::string> bosToken() const override { return bosToken_; }
    std::optional<TokenId> bosTokenId() const override { return bosTokenId_; }
    std::optional<std::string> eosToken() const override { return eosToken_; }
    std::optional<TokenId> eosTokenId() const override { return eosTokenId_; }
    std::optional<std::string> unknownToken() const override { return unknownToken_; }
    std::optional<TokenId> unknownTokenId() const override { return unknownTokenId_; }
    bool fuseUnknownTokens() const override { return fuseUnknownTokens_; }

private:
    struct Symbol {
        std::string text;  // as in the input
        std::string key;   // comparison form
    };
    std::vector<Symbol> merged(const std::string& token) const;
    std::optional<std::size_t> rankOf(std::string_view a, std::string_view b) const;

    std::unordered_map<BytePair, std::size_t, BytePairHash, BytePairEqual> bpeRanks_;
    std::unordered_map<std::string, TokenId> tokensToIds_;
    std::unordered_map<TokenId, std::string> idsToTokens_;
    std::optional<std::string> bosToken_;
    std::optional<TokenId> bosTokenId_;
    std::optional<std::string> eosToken_;
    std::optional<TokenId> eosTokenId_;
    std::optional<std::string> unknownToken_;
    std::optional<TokenId> unknownTokenId_;
    bool fuseUnknownTokens_ = false;
};

}  // namespace dadodizuroz
