/*
 * Applies a custom vocabulary to a finished transcription. The constructor builds a CTC keyword
 * spotter over the CTC models, builds a rescorer from that spotter and the vocabulary, and picks a
 * similarity and boost tier from the term count. Each rescore call runs the spotter over the whole
 * audio and turns token timings into word timings. It then passes the CTC log-probabilities to the
 * word-centric or the term-centric rescorer and returns the result only when the text changed.
 * Spotter exceptions are caught and logged, so a failed rescoring leaves the caller's transcript
 * as it was.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"

#include <algorithm>

namespace dorive {

namespace {

// Without entries the blank would land on token 0 and every spotted score would be nonsense.
const CtcModels& withVocabulary(const CtcModels& models) {
    // This runs inside the spotter's initialiser, so construction stops before the spotter is
    // built.
    if (models.vocabulary.empty()) throw AsrModelsError::loadingFailed("CTC vocabulary is empty; the blank token cannot be placed");
    return models;
}

}  // namespace

// The function-local static is built on the first call only, so the environment overrides read by
// the ContextBiasingConstants defaults are fixed at that moment, and later environment changes do
// not reach this preset.
const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
    static const VocabularyRescorer::Config config{
        true,
        3,
        ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
        ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
        0.3f,
        0.5f,
        ContextBiasingConstants::defaultSpotterRescueEnabled(),
    };
    return config;
}

// Members are initialised in declaration order, so the member copy of vocabulary is taken before
// the parameter is moved into the rescorer. That is also why vocabSizeConfig reads
// this->vocabulary and not the moved-from parameter.
VocabularyBoostingSession::VocabularyBoostingSession(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                                     std::optional<VocabularyRescorer::Config> config)
    : vocabulary(vocabulary),
      spotter(withVocabulary(ctcModels), static_cast<std::int64_t>(ctcModels.vocabulary.size())),
      rescorer(VocabularyRescorer::create(spotter, std::move(vocabulary),
                                          config.value_or(VocabularyRescorer::Config::defaultConfig()),
                                          CtcModels::defaultCacheDirectory(ctcModels.variant))),
      vocabSizeConfig(ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(this->vocabulary.terms.size()))) {}

std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::rescore(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings, std::span<const float> audioSamples) const {
    // Empty inputs return before the CTC models run.
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
    CtcKeywordSpotter::SpotKeywordsResult spotted;
    try {
        spotted = spotter.spotKeywordsWithLogProbs(audioSamples, vocabulary, std::nullopt);
    } catch (...) {
        // catch (...) takes any exception type, so a spotter failure never escapes to the
        // transcription.
        logger.warning("Vocabulary rescoring failed: " + describeError(std::current_exception()));
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    const auto wordTimings = VocabularyRescorer::buildWordTimings(tokenTimings);
    // The stricter floor wins: 20 terms give a tier of 0.55, and a vocabulary asking 0.6 raises it
    // to 0.6.
    const float minSimilarity = std::max(vocabSizeConfig.minSimilarity, vocabulary.minSimilarity);
    auto output = rescorer.useBKTree
                      ? rescorer.rescoreWithConstrainedCTCWordCentric(text, wordTimings, spotted.logProbs,
                                                                      spotted.frameDuration, vocabSizeConfig.cbw, 0.5,
                                                                      minSimilarity, nullptr)
                      : rescorer.rescoreWithConstrainedCTCTermCentric(text, wordTimings, spotted.logProbs,
                                                                      spotted.frameDuration, vocabSizeConfig.cbw, 0.5,
                                                                      minSimilarity, nullptr);
    // An unchanged output gives nothing, so callers keep their own transcript.
    if (!output.wasModified) return std::nullopt;
    logger.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
    for (const auto& replacement : output.replacements) {
        // Only entries marked shouldReplace are logged, and a missing replacement word prints as
        // empty.
        if (replacement.shouldReplace)
            logger.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") + "'");
    }
    return output;
}

}  // namespace dorive
