/*
 * Implements token sampling over one step's logits, plus a beam-search type that only validates
 * its sizes. GreedyTokenSampler::update calls sample, which widens and scales the logits once and
 * picks a token by arg-max or by a draw among the topK. It reports that token's log-probability
 * under the softmax over the whole vocabulary, and update returns copies of the inputs with the
 * token appended. finalize closes a sequence with the end token.
 */
#include "Dozoduz/Core/Text/TokenSampler.hpp"

#include "Dozoduz/Core/Text/LogitsArithmetic.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/Activations.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <stdexcept>

namespace dozoduz {

namespace {

using platform::numerics::HalfBits;

// Seeded once from std::random_device; copies of the returned function share one generator.
GreedyTokenSampler::RandomSource systemRandomSource() {
    auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [generator] { return std::uniform_real_distribution<double>(0.0, 1.0)(*generator); };
}

}  // namespace

GreedyTokenSampler::GreedyTokenSampler(platform::ml::Float16 temperature, std::int64_t eotToken,
                                       DecodingOptions decodingOptions, RandomSource randomSource)
    : temperature(temperature),
      eotToken(eotToken),
      decodingOptions(std::move(decodingOptions)),
      randomSource_(randomSource ? std::move(randomSource) : systemRandomSource()) {}

GreedyTokenSampler::Choice GreedyTokenSampler::sample(const platform::ml::MLMultiArray& logits) {
    // With no logits, the result is the end token with log-probability 0.
    if (logits.count() < 1) return {eotToken, 0.0f};
    const float t = temperature.floatValue();
    // The scale is 1 / temperature rounded to half. Probabilities are the softmax of the (scaled) values:
    // p_i = exp(v_i - logSumExp(v)); only the ones read are computed.
    const float scale = t != 0.0f ? platform::numerics::halfToFloat(platform::numerics::floatToHalf(1.0f / t)) : 1.0f;
    const auto values = LogitsArithmetic::widened(logits, scale);
    const auto softmax = LogitsArithmetic::expSum(values);

    std::size_t token = 0;
    if (t == 0.0f) {
        token = platform::numerics::maxWithIndex(values).index;
    } else {
        // A topK outside 1...V is clamped into it. The scaled values rank as their probabilities do.
        const auto k = static_cast<std::size_t>(std::clamp<std::int64_t>(decodingOptions.topK, 1, static_cast<std::int64_t>(values.size())));
        const auto best = platform::numerics::topK(values, k);
        std::vector<float> probabilities;
        probabilities.reserve(best.size());
        float sum = 0;
        for (const auto& entry : best) {
            probabilities.push_back(static_cast<float>(std::exp(entry.value - softmax.maximum) / softmax.sum));
            sum += probabilities.back();
        }
        // The draw is scaled by the candidates' own total, so they are renormalised among
        // themselves. Example: probabilities [0.5, 0.3] and a draw of 0.7 give r = 0.56; 0.5 is
        // not above it but 0.8 is, so the second is chosen. If rounding leaves no entry above r,
        // the first is kept.
        const double r = randomSource_() * static_cast<double>(sum);
        std::size_t chosen = 0;
        float running = 0;
        for (std::size_t i = 0; i < probabilities.size(); ++i) {
            running += probabilities[i];
            if (static_cast<double>(running) > r) {
                chosen = i;
                break;
            }
        }
        token = best[chosen].index;
    }
    // The log-probability is read from the scaled values, so it reflects the temperature.
    return {static_cast<std::int64_t>(token), softmax.logProbability(values[token])};
}

SamplingResult GreedyTokenSampler::update(const std::vector<std::int64_t>& tokens, const platform::ml::MLMultiArray& logits,
                                          const std::vector<float>& logProbs) {
    const auto choice = sample(logits);
    // The result is completed exactly when the chosen token is the end token.
    SamplingResult result{tokens, logProbs, choice.token == eotToken};
    result.tokens.push_back(choice.token);
    result.logProbs.push_back(choice.logprob);
    return result;
}

SamplingResult GreedyTokenSampler::finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) {
    SamplingResult result{tokens, logProbs, true};
    if (tokens.empty() || tokens.back() != eotToken) {
        result.tokens.push_back(eotToken);
        result.logProbs.push_back(0.0f);
    }
    return result;
}

BeamSearchTokenSampler::BeamSearchTokenSampler(std::int64_t beamSize, std::int64_t eotToken, float patience)
    : beamSize(beamSize), eotToken(eotToken), patience(patience), maxCandidates(0) {
    const double candidates = static_cast<double>(beamSize) * static_cast<double>(patience);
    // The negated test also rejects a NaN patience. Example: beam size 5 and patience 1.5 give
    // 7.5, which is stored as 7.
    if (!(candidates >= 1) || candidates > static_cast<double>(INT64_MAX)) {
        throw platform::InvalidValueError(platform::format("Invalid beam size %ld or patience %@", beamSize, patience));
    }
    maxCandidates = static_cast<std::int64_t>(candidates);
}

}  // namespace dozoduz
