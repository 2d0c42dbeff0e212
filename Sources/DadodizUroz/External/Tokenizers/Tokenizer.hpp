#pragma once

#include "DadodizUroz/External/Hub/Config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dadodizuroz {

using TokenId = std::int64_t;
// Added-token text to id; keys compare by exact code units.
using AddedTokenMap = std::unordered_map<std::string, TokenId>;

// A vocabulary model: one pre-tokenized piece to token texts, and token texts to ids and back. Models are
// immutable once built and may be used from several threads at once.
class TokenizingModel {
public:
    virtual ~TokenizingModel() = default;

    virtual std::vector<std::string> tokenize(const std::string& text) const = 0;
    std::vector<std::string> operator()(const std::string& text) const { return tokenize(text); }

    virtual std::optional<TokenId> convertTokenToId(const std::string& token) const = 0;
    std::vector<std::optional<TokenId>> convertTokensToIds(const std::vector<std::string>& tokens) const;
    virtual std::optional<std::string> convertIdToToken(TokenId id) const = 0;
    std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<TokenId>& ids) const;

    virtual std::optional<std::string> bosToken() const = 0;
    virtual std::optional<TokenId> bosTokenId() const = 0;
    virtual std::optional<std::string> eosToken() const = 0;
    virtual std::optional<TokenId> eosTokenId() const = 0;
    virtual std::optional<std::string> unknownToken() const = 0;
    virtual std::optional<TokenId> unknownTokenId() const = 0;
    virtual bool fuseUnknownTokens() const = 0;
};

// A model built from the two configuration documents: every subclass has the constructor
// (tokenizerConfig, tokenizerData, addedTokens).
class PreTrainedTokenizerModel : public TokenizingModel {};

// A complete tokenizer: text to ids and ids to text.
class Tokenizer {
public:
    virtual ~Tokenizer() = default;

    virtual std::vector<std::string> tokenize(const std::string& text) const = 0;
    std::vector<TokenId> encode(const std::string& text) const { return encode(text, true); }
    virtual std::vector<TokenId> encode(const std::string& text, bool addSpecialTokens) const = 0;
    std::vector<TokenId> operator()(const std::string& text, bool addSpecialTokens = true) const {
        return encode(text, addSpecialTokens);
    }
    std::string decode(const std::vector<TokenId>& tokens) const { return decode(tokens, false); }
    virtual std::string decode(const std::vector<TokenId>& tokens, bool skipSpecialTokens) const = 0;

    virtual std::optional<TokenId> convertTokenToId(const std::string& token) const = 0;
    std::vector<std::optional<TokenId>> convertTokensToIds(const std::vector<std::string>& tokens) const;
    virtual std::optional<std::string> convertIdToToken(TokenId id) const = 0;
    std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<TokenId>& ids) const;

    virtual std::optional<std::string> bosToken() const = 0;
    virtual std::optional<TokenId> bosTokenId() const = 0;
    virtual std::optional<std::string> eosToken() const = 0;
    virtual std::optional<TokenId> eosTokenId() const = 0;
    virtual std::optional<std::string> unknownToken() const = 0;
    virtual std::optional<TokenId> unknownTokenId() const = 0;
};

// A token value of the configuration: the text itself, else the text under "content"; nothing otherwise.
std::optional<std::string> addedTokenAsString(const std::optional<Config>& value);

namespace TokenizerModel {
// "unk_token" of the configuration: its "content" text, else the value itself when it is a text.
std::optional<std::string> unknownToken(const Config& tokenizerConfig);
}  // namespace TokenizerModel

namespace Utils {
// Each value to its key; for a value that several keys share, one of them.
template <typename Key, typename Value, typename Map>
std::unordered_map<Value, Key> invert(const Map& map) {
    std::unordered_map<Value, Key> inverted;
    inverted.reserve(map.size());
    for (const auto& [key, value] : map) inverted.emplace(value, key);
    return inverted;
}
}  // namespace Utils

}  // namespace dadodizuroz
