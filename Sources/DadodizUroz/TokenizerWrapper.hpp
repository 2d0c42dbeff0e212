/*
 * Wraps a shared, const tokenizer and forwards each call to it unchanged, adding no state or
 * checks of its own; copies of the wrapper point at the same tokenizer.
 */
#pragma once

#include "DadodizUroz/External/Tokenizers/Tokenizer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dadodizuroz {

// A loaded tokenizer behind one small value that does not reveal its class. Copies share the tokenizer,
// which never changes; usable from any thread.
class TokenizerWrapper {
public:
    // The pointer must not be null: every method below dereferences impl without a check.
    explicit TokenizerWrapper(std::shared_ptr<const Tokenizer> impl) : impl(std::move(impl)) {}

    // Gives token strings, while encode gives their ids; the overloads without a flag leave
    // special-token handling to the tokenizer's own overload.
    std::vector<std::string> tokenize(const std::string& text) const { return impl->tokenize(text); }
    std::vector<TokenId> encode(const std::string& text) const { return impl->encode(text); }
    std::vector<TokenId> encode(const std::string& text, bool addSpecialTokens) const { return impl->encode(text, addSpecialTokens); }
    std::string decode(const std::vector<TokenId>& tokens) const { return impl->decode(tokens); }
    std::string decode(const std::vector<TokenId>& tokens, bool skipSpecialTokens) const {
        return impl->decode(tokens, skipSpecialTokens);
    }
    std::optional<TokenId> convertTokenToId(const std::string& token) const { return impl->convertTokenToId(token); }
    std::vector<std::optional<TokenId>> convertTokensToIds(const std::vector<std::string>& tokens) const {
        return impl->convertTokensToIds(tokens);
    }
    std::optional<std::string> convertIdToToken(TokenId id) const { return impl->convertIdToToken(id); }
    std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<TokenId>& ids) const {
        return impl->convertIdsToTokens(ids);
    }
    std::optional<std::string> bosToken() const { return impl->bosToken(); }
    std::optional<TokenId> bosTokenId() const { return impl->bosTokenId(); }
    std::optional<std::string> eosToken() const { return impl->eosToken(); }
    std::optional<TokenId> eosTokenId() const { return impl->eosTokenId(); }
    std::optional<std::string> unknownToken() const { return impl->unknownToken(); }
    std::optional<TokenId> unknownTokenId() const { return impl->unknownTokenId(); }

    // Public and shared, so holders can reach the tokenizer directly; it is const, so no holder
    // can change it through this pointer.
    std::shared_ptr<const Tokenizer> impl;
};

}  // namespace dadodizuroz
