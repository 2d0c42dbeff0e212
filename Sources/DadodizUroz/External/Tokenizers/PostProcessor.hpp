/*
 * Declares the post-processor interface, its five implementations and their factory. Callers use
 * operator(), which defaults to no pair with special tokens on and forwards to the virtual
 * postProcess; each implementation takes the token texts of a first sequence, optionally a second,
 * and returns one combined list. The factory selects the class from a configuration's "type" text,
 * and SequenceProcessing chains several such processors.
 */
#pragma once

#include "DadodizUroz/External/Hub/Config.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dadodizuroz {

// Adds the special tokens a model expects around its token texts. Works on texts, never ids. Immutable.
class PostProcessor {
public:
    virtual ~PostProcessor() = default;
    virtual std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                                 const std::optional<std::vector<std::string>>& tokensPair,
                                                 bool addSpecialTokens) const = 0;
    // Defaults: no second sequence, special tokens added.
    std::vector<std::string> operator()(const std::vector<std::string>& tokens,
                                        const std::optional<std::vector<std::string>>& tokensPair = std::nullopt,
                                        bool addSpecialTokens = true) const {
        return postProcess(tokens, tokensPair, addSpecialTokens);
    }
};

namespace PostProcessorFactory {
// None without a configuration or a text "type"; any other type than the five known ones is the
// configuration error "Unsupported PostProcessor type: <type>".
std::shared_ptr<const PostProcessor> fromConfig(const std::optional<Config>& config);
}  // namespace PostProcessorFactory

class TemplateProcessing : public PostProcessor {
public:
    explicit TemplateProcessing(const Config& config);
    std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                         const std::optional<std::vector<std::string>>& tokensPair,
                                         bool addSpecialTokens) const override;

private:
    // Template items kept as raw configuration and read again on every call: single_ for one
    // sequence, pair_ when a pair is given.
    std::vector<Config> single_;
    std::vector<Config> pair_;
};

// Returns the first tokens unchanged; the pair and the flag are ignored, so a pair given here is
// lost.
class ByteLevelPostProcessor : public PostProcessor {
public:
    std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                         const std::optional<std::vector<std::string>>&, bool) const override {
        return tokens;
    }
};

// A special token read from configuration: its id and its text; the processors shown insert only
// the text.
struct SpecialTokenEntry {
    // Zero until set from configuration.
    std::uint64_t id = 0;
    std::string token;
};

class RobertaProcessing : public PostProcessor {
public:
    explicit RobertaProcessing(const Config& config);
    std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                         const std::optional<std::vector<std::string>>& tokensPair,
                                         bool addSpecialTokens) const override;

private:
    // Trims whitespace characters at both ends of one token; used only when trimOffset_ is set.
    std::string trimmed(const std::string& token) const;
    SpecialTokenEntry sep_;
    SpecialTokenEntry cls_;
    bool trimOffset_;
    // Selects the trimming rule in trimmed: with it, one whitespace character is kept at each end;
    // without it, blanks are stripped entirely.
    bool addPrefixSpace_;
};

class BertProcessing : public PostProcessor {
public:
    explicit BertProcessing(const Config& config);
    std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                         const std::optional<std::vector<std::string>>& tokensPair,
                                         bool addSpecialTokens) const override;

private:
    SpecialTokenEntry sep_;
    SpecialTokenEntry cls_;
};

class SequenceProcessing : public PostProcessor {
public:
    explicit SequenceProcessing(const Config& config);
    std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                         const std::optional<std::vector<std::string>>& tokensPair,
                                         bool addSpecialTokens) const override;

private:
    // Processors in configuration order, without those whose configuration had no text type.
    std::vector<std::shared_ptr<const PostProcessor>> processors_;
};

}  // namespace dadodizuroz
