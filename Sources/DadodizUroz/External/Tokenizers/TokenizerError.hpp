/*
 * Defines an error value that can only be made through named factories. Each factory fixes a Kind;
 * the unsupported-tokenizer, too-long and mismatched-config factories also store a text payload,
 * and the rest store an empty one. localizedDescription renders the kind and payload as one
 * message.
 */
#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <string>

namespace dadodizuroz {

// The tokenizers' failures while a tokenizer is assembled from its configuration documents.
class TokenizerError : public platform::LocalizedError {
public:
    // A new enumerator also needs a case in localizedDescription, or its message comes out empty.
    enum class Kind {
        unsupportedTokenizer,
        tooLong,
        mismatchedConfig,
        missingConfig,
        missingTokenizerClassInConfig,
        missingVocab,
        malformedVocab,
    };

    // The class name is shown inside quotes in the message.
    static TokenizerError unsupportedTokenizer(std::string className) {
        return TokenizerError(Kind::unsupportedTokenizer, std::move(className));
    }
    static TokenizerError tooLong(std::string message) { return TokenizerError(Kind::tooLong, std::move(message)); }
    static TokenizerError mismatchedConfig(std::string message) {
        return TokenizerError(Kind::mismatchedConfig, std::move(message));
    }
    // Payload stays empty; the message is fixed text.
    static TokenizerError missingConfig() { return TokenizerError(Kind::missingConfig, {}); }
    static TokenizerError missingTokenizerClassInConfig() {
        return TokenizerError(Kind::missingTokenizerClassInConfig, {});
    }
    static TokenizerError missingVocab() { return TokenizerError(Kind::missingVocab, {}); }
    static TokenizerError malformedVocab() { return TokenizerError(Kind::malformedVocab, {}); }

    Kind kind() const { return kind_; }
    // The class name or message the case carries (empty for the cases without one).
    const std::string& payload() const { return payload_; }

    std::string localizedDescription() const override;

private:
    // Private, so kind and payload are only ever paired as the factories pair them.
    TokenizerError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

}  // namespace dadodizuroz
