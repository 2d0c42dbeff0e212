#pragma once

#include "DadodizUroz/External/Tokenizers/AddedTokenPattern.hpp"
#include "DadodizUroz/External/Tokenizers/Decoder.hpp"
#include "DadodizUroz/External/Tokenizers/Normalizer.hpp"
#include "DadodizUroz/External/Tokenizers/PostProcessor.hpp"
#include "DadodizUroz/External/Tokenizers/PreTokenizer.hpp"
#include "DadodizUroz/External/Tokenizers/Tokenizer.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dadodizuroz {

namespace TokenizerModel {
// The vocabulary model named by "tokenizer_class" ("Fast" removed wherever it stands). An unknown name
// fails with TokenizerError::unsupportedTokenizer when strict, and otherwise prints a warning line and builds
// the byte-pair model.
std::shared_ptr<const TokenizingModel> from(const Config& tokenizerConfig, const Config& tokenizerData,
                                            const AddedTokenMap& addedTokens, bool strict);
}  // namespace TokenizerModel

// A tokenizer assembled from the two configuration documents: added tokens, normalizer, pre-tokenizer,
// vocabulary model, post-processor and decoder. Immutable once built; any thread.
class PreTrainedTokenizer : public Tokenizer {
public:
    // Throws TokenizerError, or DadodizUrozError for a malformed stage (unknown type, missing member, bad
    // pattern).
    PreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict);

    using Tokenizer::decode;
    using Tokenizer::encode;
    std::vector<std::string> tokenize(const std::string& text) const override;
    // Throws TokenizerError::mismatchedConfig when a token has no id (a model without an unknown token).
    std::vector<TokenId> encode(const std::string& text, bool addSpecialTokens) const override;
    std::string decode(const std::vector<TokenId>& tokens, bool skipSpecialTokens) const override;
    std::optional<TokenId> convertTokenToId(const std::string& token) const override { return model_->convertTokenToId(token); }
    std::optional<std::string> convertIdToToken(TokenId id) const override { return model_->convertIdToToken(id); }

    std::optional<std::string> bosToken() const override { return model_->bosToken(); }
    std::optional<TokenId> bosTokenId() const override { return model_->bosTokenId(); }
    std::optional<std::string> eosToken() const override { return model_->eosToken(); }
    std::optional<TokenId> eosTokenId() const override { return model_->eosTokenId(); }
    std::optional<std::string> unknownToken() const override { return model_->unknownToken(); }
    std::optional<TokenId> unknownTokenId() const override { return model_->unknownTokenId(); }
    bool fuseUnknownTokens() const { return model_->fuseUnknownTokens(); }

    std::vector<std::string> preTokenize(const std::string& text, PreTokenizerOptions options) const;
    std::string normalize(const std::string& text) const;
    std::vector<std::string> postProcess(const std::vector<std::string>& tokens, bool addSpecialTokens) const;
    std::vector<std::string> decodeTokens(const std::vector<std::string>& tokens) const;
    std::string cleanUp(const std::string& text) const;
    std::vector<std::string> fuseUnknown(const std::vector<std::string>& tokens) const;

    const TokenizingModel& model() const { return *model_; }
    const std::unordered_set<std::string>& addedTokens() const { return addedTokens_; }
    const std::unordered_map<std::string, TokenId>& specialTokens() const { return specialTokens_; }
    const Config& tokenizerConfig() const { return tokenizerConfig_; }
    const AddedTokenPattern* addedTokensPattern() const { return addedTokensPattern_.get(); }

protected:
    // The sections and model tokens of the text, as the base tokenizer makes them.
    std::vector<std::string> tokenizeSections(const std::string& text) const;

private:
    std::shared_ptr<const TokenizingModel> model_;
    std::unordered_set<std::string> addedTokens_;
    std::unordered_map<std::string, TokenId> specialTokens_;
    std::shared_ptr<const AddedTokenPattern> addedTokensPattern_;
    std::shared_ptr<const PreTokenizer> preTokenizer_;
    std::shared_ptr<const Normalizer> normalizer_;
    std::shared_ptr<const PostProcessor> postProcessor_;
    std::shared_ptr<const Decoder> decoder_;
    Config tokenizerConfig_;
    bool cleanUpTokenizationSpaces_ = true;
};

// Llama's tokenizer: outside legacy mode a "▁" goes before the text and Metaspace replaces the
// normalizer; the post-processor follows "add_bos_token" and "add_eos_token" unless the definition has a
// template already.
class LlamaPreTrainedTokenizer : public PreTrainedTokenizer {
public:
    LlamaPreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict);
    std::vector<std::string> tokenize(const std::string& text) const override;
    bool isLegacy() const { return isLegacy_; }

private:
    bool isLegacy_;
};

// The post-processor a Llama configuration asks for: nothing when the given one is a template already;
// otherwise a template from "add_bos_token"/"add_eos_token". Throws TokenizerError::mismatchedConfig when a
// token is asked for but not named.
std::optional<Config> maybeUpdatePostProcessor(const Config& tokenizerConfig, const std::optional<Config>& processorConfig);

namespace PreTrainedTokenizerClasses {
using Factory = std::function<std::shared_ptr<const PreTrainedTokenizer>(const Config&, const Config&, bool)>;
// Tokenizer class name to tokenizer class; every other name is a plain PreTrainedTokenizer.
const std::map<std::string, Factory>& tokenizerClasses();
// The class name with every "Fast" removed, wherever it stands ("WhisperTokenizerFast" gives
// "WhisperTokenizer").
std::string withoutFast(std::string name);
}  // namespace PreTrainedTokenizerClasses

}  // namespace dadodizuroz
