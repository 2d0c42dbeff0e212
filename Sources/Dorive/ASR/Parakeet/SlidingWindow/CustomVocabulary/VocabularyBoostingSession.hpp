#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/ContextBiasingConstants.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CustomVocabularyContext.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/Shared/AppLogger.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dorive {

// What a recognition engine holds to apply a custom vocabulary: after each transcription it hands over the
// transcript, its token timings and the audio, and gets a corrected transcript back, or nothing when nothing
// changed. It never fails a transcription. A value without state that changes between calls.
struct VocabularyBoostingSession {
    AppLogger logger{"VocabBoosting"};
    CustomVocabularyContext vocabulary;
    CtcKeywordSpotter spotter;
    VocabularyRescorer rescorer;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig;

    // The preset the unified engines use when their caller gives none: rescue floors 0.3 (one word) and 0.5.
    static const VocabularyRescorer::Config& itnDefaultConfig();

    // The blank is the id after the last CTC vocabulary entry; the CTC tokenizer is read from the models' variant
    // folder, and its failure to load is thrown. No config means VocabularyRescorer::Config::defaultConfig().
    VocabularyBoostingSession(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                              std::optional<VocabularyRescorer::Config> config = std::nullopt);

    // The replacement transcript when at least one term was put in; nothing when the input is empty, the CTC
    // models fail (a warning is logged) or nothing changed. Blocks while the CTC models run.
    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                             const std::vector<TokenTiming>& tokenTimings,
                                                             std::span<const float> audioSamples) const;
};

}  // namespace dorive
