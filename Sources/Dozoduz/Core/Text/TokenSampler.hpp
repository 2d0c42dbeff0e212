#pragma once

#include "Dozoduz/Core/Models/PipelineComponents.hpp"
#include "Platform/ML/Float16.hpp"

#include <functional>

namespace dozoduz {

// Arg-max at temperature 0; otherwise a draw among the topK most probable tokens of the temperature-scaled
// softmax. The log-probability reported is that of the (scaled) softmax over the whole vocabulary.
class GreedyTokenSampler : public TokenSampling {
public:
    // A uniform draw from [0, 1). Tests inject their own; the default is a seeded-from-the-system generator.
    using RandomSource = std::function<double()>;

    GreedyTokenSampler(platform::ml::Float16 temperature, std::int64_t eotToken, DecodingOptions decodingOptions,
                       RandomSource randomSource = nullptr);

    SamplingResult update(const std::vector<std::int64_t>& tokens, const platform::ml::MLMultiArray& logits,
                          const std::vector<float>& logProbs) override;
    // Ends the sequence with eotToken (log-probability 0) unless it already does.
    SamplingResult finalize(const std::vector<std::int64_t>& tokens, const std::vector<float>& logProbs) override;

    platform::ml::Float16 temperature;
    std::int64_t eotToken;
    DecodingOptions decodingOptions;

private:
    struct Choice {
        std::int64_t token;
        float logprob;
    };
    Choice sample(const platform::ml::MLMultiArray& logits);

    RandomSource randomSource_;
};

// Beam search is declared but not provided: the type with its fields and its size check.
class BeamSearchTokenSampler {
public:
    // maxCandidates = beamSize x patience, truncated; below 1 throws platform::InvalidValueError
    // ("Invalid beam size <beamSize> or patience <patience>").
    BeamSearchTokenSampler(std::int64_t beamSize, std::int64_t eotToken, float patience = 1);
    void reset() { finishedSequences.clear(); }

    std::int64_t beamSize;
    std::int64_t eotToken;
    float patience;
    std::int64_t maxCandidates;
    std::vector<float> finishedSequences;
};

}  // namespace dozoduz
