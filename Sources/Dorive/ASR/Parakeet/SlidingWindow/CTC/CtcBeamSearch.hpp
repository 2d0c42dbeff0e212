#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/CtcVocabulary.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorive {

// log(exp(a) + exp(b)) without overflow.
float logAddExp(float a, float b);

// One hypothesis of the prefix beam search: a collapsed token sequence with the scores of its alignments ending
// in the blank and ending in its last token, and the language-model state of the word being built.
struct CtcBeam {
    std::vector<std::int64_t> prefix;
    float pBlank = 0;
    float pNonBlank = 0;
    float lmScore = 0;
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<std::int64_t> lastToken() const {
        return prefix.empty() ? std::nullopt : std::optional<std::int64_t>(prefix.back());
    }
};

// Decodes per-frame CTC log-probabilities with a prefix beam search; with a language model each finished word
// adds lmWeight x its bigram score plus wordBonus. The width is that of the first frame; values missing from a
// shorter frame count as impossible. A negative beam width or candidate count keeps nothing. Equal scores fall
// in a fixed order (the order hypotheses were first reached), so the result is reproducible.
std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, int tokenCandidates);
// The same over batch entry 0 of a (batch, frames, vocabulary) array of any layout and float type.
std::string ctcBeamSearch(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, int tokenCandidates);

}  // namespace dorive
