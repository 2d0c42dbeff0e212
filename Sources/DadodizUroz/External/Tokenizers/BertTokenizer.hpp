/*
 * Declares the WordPiece tokenizer and the stages it is built from. CanonicalVocabulary holds the
 * token-to-id map, and one instance is shared by BertTokenizer and its WordpieceTokenizer through
 * a pointer to const, so both see the same lookups. BasicTokenizer produces words,
 * WordpieceTokenizer cuts each word into vocabulary pieces, and BertTokenizer chains them and
 * answers the PreTrainedTokenizerModel queries.
 */
#pragma once

#include "DadodizUroz/External/Tokenizers/Tokenizer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dadodizuroz {

// Token texts compared as Unicode text: canonically equivalent texts are one key.
class CanonicalVocabulary {
public:
    // A default-constructed vocabulary is empty, so every find returns nothing.
    CanonicalVocabulary() = default;
    explicit CanonicalVocabulary(const std::unordered_map<std::string, TokenId>& vocab);
    std::optional<TokenId> find(const std::string& token) const;
    bool contains(const std::string& token) const { return find(token).has_value(); }
    bool empty() const { return ids_.empty(); }

private:
    std::unordered_map<std::string, TokenId> ids_;  // by canonical form
};

// Splits text into words at white space and punctuation, optionally folding accents and case.
class BasicTokenizer {
public:
    explicit BasicTokenizer(bool doLowerCase);
    std::vector<std::string> tokenize(const std::string& text) const;
    bool doLowerCase() const { return doLowerCase_; }
    const std::vector<std::string>& neverSplit() const { return neverSplit_; }

private:
    bool doLowerCase_;
    // Filled by the constructor with the special tokens; compared to whole pieces by exact text.
    std::vector<std::string> neverSplit_;
};

// Greedy longest-match-first search of vocabulary pieces; later pieces carry "##".
class WordpieceTokenizer {
public:
    explicit WordpieceTokenizer(std::shared_ptr<const CanonicalVocabulary> vocab);
    std::vector<std::string> tokenize(const std::string& word) const;
    const std::string& unkToken() const { return unkToken_; }
    int maxInputCharsPerWord() const { return maxInputCharsPerWord_; }

private:
    // BertTokenizer reports this text as its unknown token and looks up its id through the shared
    // vocabulary.
    std::string unkToken_ = "[UNK]";
    // Counted in characters as split by tokenizertext::characters, not in bytes.
    int maxInputCharsPerWord_ = 100;
    std::shared_ptr<const CanonicalVocabulary> vocab_;
};

// The WordPiece model.
class BertTokenizer : public PreTrainedTokenizerModel {
public:
    BertTokenizer(std::unordered_map<std::string, TokenId> vocab, std::optional<std::vector<std::string>> merges,
                  bool tokenizeChineseChars, std::optional<std::string> bosToken, std::optional<std::string> eosToken,
                  bool fuseUnknownTokens, bool doLowerCase);
    // Throws TokenizerError::missingVocab when the definition's "model" holds no "vocab" map.
    BertTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, const AddedTokenMap& addedTokens);

    std::vector<std::string> tokenize(const std::string& text) const override;
    std::optional<TokenId> convertTokenToId(const std::string& token) const override;
    std::optional<std::string> convertIdToToken(TokenId id) const override;

    std::optional<std::string> bosToken() const override { return bosToken_; }
    std::optional<TokenId> bosTokenId() const override { return bosTokenId_; }
    std::optional<std::string> eosToken() const override { return eosToken_; }
    std::optional<TokenId> eosTokenId() const override { return eosTokenId_; }
    std::optional<std::string> unknownToken() const override { return wordpieceTokenizer_.unkToken(); }
    std::optional<TokenId> unknownTokenId() const override;
    bool fuseUnknownTokens() const override { return fuseUnknownTokens_; }
    int maxLen() const { return maxLen_; }

private:
    std::shared_ptr<const CanonicalVocabulary> vocab_;
    BasicTokenizer basicTokenizer_;
    WordpieceTokenizer wordpieceTokenizer_;
    // Only reported by maxLen(); tokenize does not truncate to it.
    int maxLen_ = 512;
    bool tokenizeChineseChars_;
    // Keyed by the raw vocabulary ids, so convertIdToToken returns the text as it was in the
    // vocabulary rather than its canonical form.
    std::unordered_map<TokenId, std::string> idsToTokens_;
    std::optional<std::string> bosToken_;
    // Empty when bosToken_ is empty or not found in the vocabulary; eosTokenId_ follows the same
    // rule.
    std::optional<TokenId> bosTokenId_;
    std::optional<std::string> eosToken_;
    std::optional<TokenId> eosTokenId_;
    bool fuseUnknownTokens_;
};

}  // namespace dadodizuroz
