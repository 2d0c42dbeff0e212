#include "Dozoduz/Core/Text/TokenSampler.hpp"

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

GreedyTokenSampler::RandomSource systemRandomSource() {
    auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [generator] { return std::uniform_real_distribution<double>(0.0, 1.0)(*generator); };
}

// The logits as half values: in place for a dense half array, else converted element by element.
std::vector<HalfBits> halfValues(const platform::ml::MLMultiArray& logits) {
    std::vector<HalfBits> values(static_cast<std::size_t>(logits.count()));
    if (logits.dataType() == platform::ml::MLMultiArrayDataType::float16 && logits.isContiguous()) {
        std::copy_n(logits.data<const HalfBits>(), values.size(), values.begin());
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = platform::numerics::floatToHalf(logits[static_cast<std::int64_t>(i)].floatValue());
        }
    }
    return values;
}

}  // namespace

GreedyTokenSampler::GreedyTokenSampler(platform::ml::Float16 temperature, std::int64_t eotToken,
                                       DecodingOptions decodingOptions, RandomSource randomSource)
    : temperature(temperature),
      eotToken(eotToken),
      decodingOptions(std::move(decodingOptions)),
      randomSource_(randomSource ? std::move(randomSource) : systemRandomSource()) {}

GreedyTokenSampler::Choice GreedyTokenSampler::sample(const platform::ml::MLMultiArray& logits) {
    const auto values = halfValues(logits);
    if (values.empty()) return {eotToken, 0.0f};
    const float t = temperature.floatValue();
    std::vector<float> probabilities(values.size());
    if (t != 0.0f) {
        // The scale is 1 / temperature rounded to half, as the scaled logits are.
        const float alpha = platform::numerics::halfToFloat(platform::numerics::floatToHalf(1.0f / t));
        std::vector<HalfBits> scaled(values.size());
        platform::numerics::multiplyScalar(values, alpha, scaled);
        platform::numerics::softmax(std::span<const HalfBits>(scaled), probabilities);
    } else {
        platform::numerics::softmax(std::span<const HalfBits>(values), probabilities);
    }

    std::int64_t token = 0;
    if (t == 0.0f) {
        token = static_cast<std::int64_t>(platform::numerics::maxWithIndex(std::span<const HalfBits>(values)).index);
    } else {
        // A topK outside 1...V is clamped into it.
        const auto k = static_cast<std::size_t>(
            std::clamp<std::int64_t>(decodingOptions.topK, 1, static_cast<std::int64_t>(probabilities.size())));
        const auto best = platform::numerics::topK(probabilities, k);
        float sum = 0;
        for (const auto& entry : best) sum += entry.value;
        const double r = randomSource_() * static_cast<double>(sum);
        std::size_t chosen = 0;
        float running = 0;
        for (std::size_t i = 0; i < best.size(); ++i) {
            running += best[i].value;
            if (static_cast<double>(running) > r) {
                chosen = i;
                break;
            }
        }
        token = static_cast<std::int64_t>(best[chosen].index);
    }
    return {token, std::log(probabilities[static_cast<std::size_t>(token)])};
}

SamplingResult GreedyTokenSampler::update(const std::vector<std::int64_t>& tokens, const platform::ml::MLMultiArray& logits,
                                          const std::vector<float>& logProbs) {
    const auto choice = sample(logits);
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
    if (!(candidates >= 1) || candidates > static_cast<double>(INT64_MAX)) {
        throw std::invalid_argument(platform::format("Invalid beam size %ld or patience %@", beamSize, patience));
    }
    maxCandidates = static_cast<std::int64_t>(candidates);
}

}  // namespace dozoduz
