#pragma once

#include "Dozoduz/Core/Models/PipelineComponents.hpp"

#include <optional>
#include <set>

// The logits filters of one decoding step. Each rules tokens out by writing half-precision minus infinity
// into the [1, 1, V] logits in place and returns the same array; none raises a logit or fails.
namespace dozoduz {

using TokenIndexes = std::vector<std::vector<std::int64_t>>;

// Suppresses fixed token ids at every step; ids below 0 or not below V have no effect.
class SuppressTokensFilter : public LogitsFiltering {
public:
    explicit SuppressTokensFilter(std::vector<std::int64_t> suppressTokens);
    std::shared_ptr<platform::ml::MLMultiArray> filterLogits(std::shared_ptr<platform::ml::MLMultiArray> logits,
                                                             const std::vector<std::int64_t>& withTokens) override;

    const std::vector<std::int64_t> suppressTokens;
    const TokenIndexes suppressTokenIndexes;
};

// At the first sampled position only: no blank and no end of text.
class SuppressBlankFilter : public LogitsFiltering {
public:
    SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin);
    std::shared_ptr<platform::ml::MLMultiArray> filterLogits(std::shared_ptr<platform::ml::MLMultiArray> logits,
                                                             const std::vector<std::int64_t>& withTokens) override;

    const SpecialTokens specialTokens;
    const std::int64_t sampleBegin;
    const TokenIndexes suppressTokenIndexes;
};

// The Whisper timestamp grammar: timestamps come in pairs, never go back, and are forced when their total
// probability beats every single other token.
class TimestampRulesFilter : public LogitsFiltering {
public:
    TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                         std::optional<std::int64_t> maxInitialTimestampIndex, bool isModelMultilingual);
    std::shared_ptr<platform::ml::MLMultiArray> filterLogits(std::shared_ptr<platform::ml::MLMultiArray> logits,
                                                             const std::vector<std::int64_t>& withTokens) override;

    const SpecialTokens specialTokens;
    const std::int64_t sampleBegin;
    const std::optional<std::int64_t> maxInitialTimestampIndex;  // kept; no rule reads it
    const bool isModelMultilingual;

    // Whether log(sum of the timestamp probabilities) is strictly above the best other log-probability, all
    // computed and rounded in half precision. Any failure answers false.
    static bool sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const platform::ml::MLMultiArray& logits,
                                                                   std::int64_t timeTokenBegin);

private:
    std::optional<std::int64_t> sampleBeginFor(const std::vector<std::int64_t>& tokens) const;
};

// From sampleBegin on, only language tokens keep their logits.
class LanguageLogitsFilter : public LogitsFiltering {
public:
    LanguageLogitsFilter(std::set<std::int64_t> allLanguageTokens, std::int64_t logitsDim, std::int64_t sampleBegin);
    std::shared_ptr<platform::ml::MLMultiArray> filterLogits(std::shared_ptr<platform::ml::MLMultiArray> logits,
                                                             const std::vector<std::int64_t>& withTokens) override;

    const std::set<std::int64_t> allLanguageTokens;
    const std::int64_t logitsDim;
    const std::int64_t sampleBegin;
    const TokenIndexes nonLanguageTokenIndexes;
};

}  // namespace dozoduz
