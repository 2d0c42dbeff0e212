#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CustomVocabularyContext.hpp"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dorive {

// Puts a custom vocabulary into a Canary transcript after the fact: the CTC keyword spotter hears which terms
// were spoken, and each heard term either is already there, replaces the most similar run of words, or is
// inserted where its time in the audio suggests. A value; boosts may run at once on copies.
struct CanaryKeywordBooster {
    CtcKeywordSpotter spotter;
    std::shared_ptr<const CtcTokenizer> tokenizer;
    float minScore = 0;
    float minSimilarity = 0;
    float maxSimilarity = 0.97f;  // a window this similar means the term is already there
    bool insertOnMiss = false;
    float insertScoreFloor = 0;

    struct Result {
        std::string text;
        std::vector<std::string> detected;  // distinct detected terms, sorted
        std::vector<std::string> applied;   // terms that changed the text, in order
    };

    // The 110M CTC models (downloaded unless present) and their tokenizer; maxSimilarity 0.97.
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor);

    // The spotter's failures pass through.
    Result boost(const std::string& transcript, std::span<const float> audioSamples,
                 const CustomVocabularyContext& vocabulary) const;
    // The text step alone, from the spotter's detections over `sampleCount` samples of 16 kHz audio.
    Result apply(const std::string& transcript, std::size_t sampleCount,
                 const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) const;
    // Terms without CTC ids get them from the tokenizer (and lose their own minimum similarity).
    CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;
    // Lower-cased, Unicode punctuation removed.
    static std::string normalize(const std::string& text);
};

}  // namespace dorive
