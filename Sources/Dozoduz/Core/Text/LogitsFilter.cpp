/*
 * Implements four logits filters that write half-precision minus infinity into chosen positions of
 * a [1, 1, V] logits array in place and return that array. Index lists for fixed token sets are
 * built once in the constructors, and the per-step rules read only the token history passed in.
 * TimestampRulesFilter finds where sampling starts from the task token and applies the pairing and
 * ordering rules to the sampled tokens. It then uses a whole-vocabulary softmax to force a
 * timestamp when the timestamps' total probability wins.
 */
#include "Dozoduz/Core/Text/LogitsFilter.hpp"

#include "DadodizUroz/MultiArrayExtensions.hpp"
#include "Dozoduz/Core/Text/LogitsArithmetic.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Platform/Numerics/Activations.hpp"

#include <algorithm>
#include <cmath>

namespace dozoduz {

namespace {

using platform::ml::MLMultiArray;
using platform::numerics::HalfBits;

const dadodizuroz::Float16 minusInfinity = dadodizuroz::Float16::fromBits(platform::numerics::halfNegativeInfinity);

// Each id becomes the index [0, 0, id] into the [1, 1, V] logits.
TokenIndexes positionsOf(const std::vector<std::int64_t>& ids) {
    TokenIndexes indexes;
    indexes.reserve(ids.size());
    for (const auto id : ids) indexes.push_back({0, 0, id});
    return indexes;
}

void suppress(MLMultiArray& logits, const TokenIndexes& indexes) { dadodizuroz::fill(logits, indexes, minusInfinity); }

// Fills the half-open id range [from, to) of the last dimension; an empty or reversed range writes
// nothing.
void suppressRange(MLMultiArray& logits, std::int64_t from, std::int64_t to) {
    if (from < to) dadodizuroz::fillLastDimension(logits, from, to, minusInfinity);
}

// The last dimension's length, or 0 for an array without a shape.
std::int64_t vocabularySize(const MLMultiArray& logits) { return logits.shape().empty() ? 0 : logits.shape().back(); }

}  // namespace

SuppressTokensFilter::SuppressTokensFilter(std::vector<std::int64_t> suppressTokens)
    : suppressTokens(std::move(suppressTokens)), suppressTokenIndexes(positionsOf(this->suppressTokens)) {
    // Negative ids are only reported here; they stay in suppressTokenIndexes.
    if (std::any_of(this->suppressTokens.begin(), this->suppressTokens.end(), [](std::int64_t id) { return id < 0; })) {
        Logging::debug("SuppressTokensFilter: ignoring negative ids in suppressTokens; the -1 sentinel (suppress default "
                       "non-speech tokens) is not supported");
    }
}

std::shared_ptr<MLMultiArray> SuppressTokensFilter::filterLogits(std::shared_ptr<MLMultiArray> logits,
                                                                 const std::vector<std::int64_t>&) {
    suppress(*logits, suppressTokenIndexes);
    return logits;
}

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin)
    : specialTokens(specialTokens),
      sampleBegin(sampleBegin),
      suppressTokenIndexes(positionsOf({specialTokens.whitespaceToken, specialTokens.endToken})) {}

std::shared_ptr<MLMultiArray> SuppressBlankFilter::filterLogits(std::shared_ptr<MLMultiArray> logits,
                                                                const std::vector<std::int64_t>& withTokens) {
    // This runs only when exactly sampleBegin tokens are present, that is, while the first sampled
    // token is being chosen.
    if (static_cast<std::int64_t>(withTokens.size()) == sampleBegin) suppress(*logits, suppressTokenIndexes);
    return logits;
}

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                                           std::optional<std::int64_t> maxInitialTimestampIndex, bool isModelMultilingual)
    : specialTokens(specialTokens),
      sampleBegin(sampleBegin),
      maxInitialTimestampIndex(maxInitialTimestampIndex),
      isModelMultilingual(isModelMultilingual) {}

// Multilingual prompts carry the task token within their first three tokens, and sampling starts
// after it but never before sampleBegin. Example: a task token at index 2 with sampleBegin 1 gives
// max(3, 1) = 3. If no task token is found, the result is nullopt.
std::optional<std::int64_t> TimestampRulesFilter::sampleBeginFor(const std::vector<std::int64_t>& tokens) const {
    if (!isModelMultilingual) return sampleBegin;
    const auto limit = std::min<std::size_t>(3, tokens.size());
    for (std::size_t i = 0; i < limit; ++i) {
        if (tokens[i] == specialTokens.transcribeToken || tokens[i] == specialTokens.translateToken) {
            return std::max(static_cast<std::int64_t>(i) + 1, sampleBegin);
        }
    }
    return std::nullopt;
}

std::shared_ptr<MLMultiArray> TimestampRulesFilter::filterLogits(std::shared_ptr<MLMultiArray> logits,
                                                                 const std::vector<std::int64_t>& withTokens) {
    const auto begin = sampleBeginFor(withTokens);
    const auto count = static_cast<std::int64_t>(withTokens.size());
    // With no task token, or while the prompt is still being read, the logits are left untouched.
    if (!begin || count < *begin) return logits;

    const auto timeBegin = specialTokens.timeTokenBegin;
    const auto vocabulary = vocabularySize(*logits);
    suppress(*logits, {{0, 0, specialTokens.noTimestampsToken}});

    if (count > *begin) {
        const std::vector<std::int64_t> sampled(withTokens.begin() + *begin, withTokens.end());
        const bool lastWasTimestamp = sampled.back() >= timeBegin;
        // With only one sampled token, the penultimate counts as a timestamp, so a lone first
        // timestamp must be followed by a non-timestamp.
        const bool penultimateWasTimestamp = sampled.size() < 2 || sampled[sampled.size() - 2] >= timeBegin;
        if (lastWasTimestamp) {
            // Two timestamps in a row complete a pair, so no timestamp may come next. A timestamp
            // after text leaves only endToken and the ids above it.
            if (penultimateWasTimestamp) {
                suppressRange(*logits, timeBegin, vocabulary);
            } else {
                suppressRange(*logits, 0, specialTokens.endToken);
            }
        }
        const auto lastTimestamp = std::find_if(sampled.rbegin(), sampled.rend(), [&](std::int64_t t) { return t >= timeBegin; });
        if (lastTimestamp != sampled.rend()) {
            // After a closing timestamp the next may repeat it (a segment starts where the last one ended).
            const auto bound = (lastWasTimestamp && !penultimateWasTimestamp) ? *lastTimestamp : *lastTimestamp + 1;
            // Example: with the last timestamp at timeBegin + 50, a closing one rules out
            // timeBegin through timeBegin + 49; any other case also rules out timeBegin + 50.
            suppressRange(*logits, timeBegin, std::min(bound, vocabulary));
        }
    }

    // This check runs on the logits as already filtered above; when it holds, every id below
    // timeBegin is ruled out, leaving only timestamps.
    if (sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(*logits, timeBegin)) {
        suppressRange(*logits, 0, std::min(timeBegin, vocabulary));
    }
    return logits;
}

bool TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const MLMultiArray& logits,
                                                                              std::int64_t timeTokenBegin) {
    const auto count = logits.count();
    // Each unusable input is logged and answered false, which leaves text tokens allowed: non-half
    // or strided data, an empty array, a split outside the array, or no ids below the timestamps.
    if (logits.dataType() != platform::ml::MLMultiArrayDataType::float16 || !logits.isContiguous() || count < 1) {
        Logging::error("Cannot create `logprobsInputDescriptor`");
        return false;
    }
    if (timeTokenBegin < 0 || timeTokenBegin >= count) {
        Logging::error("Cannot create `logSumExpInputDescriptor`");
        return false;
    }
    if (timeTokenBegin == 0) {
        Logging::error("Cannot create `maxTextTokenLogProbInputDescriptor`");
        return false;
    }
    // The log-probabilities are half values: log p_i = half((x_i - max) - log sum). Rounding keeps their
    // order, so the best one below the timestamps is the rounding of the best logit's; only the timestamps'
    // own log-probabilities are formed one by one.
    const auto values = LogitsArithmetic::widened(logits);
    const auto softmax = LogitsArithmetic::expSum(values);
    const auto split = static_cast<std::size_t>(timeTokenBegin);
    // The double sum is narrowed to float once, so every log-probability uses the same offset.
    const float logSum = static_cast<float>(std::log(softmax.sum));
    const auto logProbability = [&](float value) {
        return platform::numerics::floatToHalf((value - softmax.maximum) - logSum);
    };
    std::vector<HalfBits> timestampLogProbs;
    timestampLogProbs.reserve(values.size() - split);
    for (std::size_t i = split; i < values.size(); ++i) timestampLogProbs.push_back(logProbability(values[i]));
    const float timestampLogProb = platform::numerics::halfToFloat(platform::numerics::logSumExp(timestampLogProbs));
    // values.first(split) covers ids 0 through timeTokenBegin - 1, every token below the
    // timestamps.
    const float bestText = platform::numerics::maxWithIndex(values.first(split)).value;
    const float maxTextTokenLogProb = platform::numerics::halfToFloat(logProbability(bestText));
    // The comparison is strict, so a tie leaves text tokens allowed.
    return timestampLogProb > maxTextTokenLogProb;
}

namespace {

// Every id in [0, logitsDim) that is missing from the language set; built once in the constructor
// and reused at every step.
TokenIndexes nonLanguagePositions(std::int64_t logitsDim, const std::set<std::int64_t>& languageTokens) {
    TokenIndexes indexes;
    for (std::int64_t i = 0; i < logitsDim; ++i) {
        if (!languageTokens.contains(i)) indexes.push_back({0, 0, i});
    }
    return indexes;
}

}  // namespace

LanguageLogitsFilter::LanguageLogitsFilter(std::set<std::int64_t> allLanguageTokens, std::int64_t logitsDim,
                                           std::int64_t sampleBegin)
    : allLanguageTokens(std::move(allLanguageTokens)),
      logitsDim(logitsDim),
      sampleBegin(sampleBegin),
      nonLanguageTokenIndexes(nonLanguagePositions(logitsDim, this->allLanguageTokens)) {}

std::shared_ptr<MLMultiArray> LanguageLogitsFilter::filterLogits(std::shared_ptr<MLMultiArray> logits,
                                                                 const std::vector<std::int64_t>& withTokens) {
    // Unlike SuppressBlankFilter, this applies at sampleBegin and at every later step.
    if (static_cast<std::int64_t>(withTokens.size()) >= sampleBegin) suppress(*logits, nonLanguageTokenIndexes);
    return logits;
}

}  // namespace dozoduz
