/*
 * Gives the model and tokenizer interfaces their batch conversions and reads token texts out of
 * configuration values. Each batch form is a loop over the subclass's single conversion. It keeps
 * the input's order and length, with nullopt wherever the single conversion finds no mapping.
 */
#include "DadodizUroz/External/Tokenizers/Tokenizer.hpp"

namespace dadodizuroz {

// One result per input token at the same index, so callers can zip inputs with results; an unknown
// token yields whatever the subclass's convertTokenToId returns for it.
std::vector<std::optional<TokenId>> TokenizingModel::convertTokensToIds(const std::vector<std::string>& tokens) const {
    std::vector<std::optional<TokenId>> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens) ids.push_back(convertTokenToId(token));
    return ids;
}

std::vector<std::optional<std::string>> TokenizingModel::convertIdsToTokens(const std::vector<TokenId>& ids) const {
    std::vector<std::optional<std::string>> tokens;
    tokens.reserve(ids.size());
    for (TokenId id : ids) tokens.push_back(convertIdToToken(id));
    return tokens;
}

// Same loop as the model's version, dispatching to the tokenizer's own virtual conversions.
std::vector<std::optional<TokenId>> Tokenizer::convertTokensToIds(const std::vector<std::string>& tokens) const {
    std::vector<std::optional<TokenId>> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens) ids.push_back(convertTokenToId(token));
    return ids;
}

std::vector<std::optional<std::string>> Tokenizer::convertIdsToTokens(const std::vector<TokenId>& ids) const {
    std::vector<std::optional<std::string>> tokens;
    tokens.reserve(ids.size());
    for (TokenId id : ids) tokens.push_back(convertIdToToken(id));
    return tokens;
}

// A plain text value wins over its "content" member; the order is the reverse of
// TokenizerModel::unknownToken, which tries "content" first.
std::optional<std::string> addedTokenAsString(const std::optional<Config>& value) {
    if (!value) return std::nullopt;
    if (auto text = value->string()) return text;
    return value->member("content").string();
}

namespace TokenizerModel {
// Tries the nested "content" text before the value itself, so an object form and a bare-text form
// of "unkToken" both give the token text.
std::optional<std::string> unknownToken(const Config& tokenizerConfig) {
    const Config value = tokenizerConfig.member("unkToken");
    if (auto content = value.member("content").string()) return content;
    return value.string();
}
}  // namespace TokenizerModel

}  // namespace dadodizuroz
