/*
 * Turns audio, or a log-probability matrix the caller already has, into keyword detections. The
 * audio entry point picks one model pass or the chunked pass by length; both entry points then
 * hand the matrix to spotTerms. spotTerms filters each vocabulary term to its spottable token ids,
 * derives a score threshold for that term, and records every match with frame and time bounds.
 * ctcWordSpotConstrained rescores one token sequence inside a given frame window. Results carry
 * the matrix back so callers can score again without running the models.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/ContextBiasingConstants.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <limits>

namespace dorive {

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    std::span<const float> audioSamples, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    // Empty audio returns an empty result with no model call, so totalFrames and frameDuration
    // stay 0.
    if (audioSamples.empty()) return {};
    // Only audio longer than maxModelSamples goes through overlapping windows. With the defaults,
    // exactly 240000 samples (15 s at 16 kHz) still takes the single pass.
    CtcLogProbResult computed = static_cast<std::int64_t>(audioSamples.size()) > maxModelSamples
                                    ? computeLogProbsChunked(audioSamples)
                                    : computeWithStagedModels(audioSamples);
    // A model output with no frames or no vocabulary gives an empty matrix, and that ends here as
    // an empty result rather than spotting on nothing.
    if (computed.logProbs.empty()) return {};
    SpotKeywordsResult result;
    result.detections = spotTerms(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
    result.totalFrames = static_cast<std::int64_t>(computed.logProbs.size());
    result.frameDuration = computed.frameDuration;
    // The matrix is moved last because spotTerms and totalFrames above still read
    // computed.logProbs; moving it earlier would leave them reading an emptied vector.
    result.logProbs = std::move(computed.logProbs);
    return result;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const LogProbs& logProbs, double frameDuration, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    if (logProbs.empty()) return {};
    SpotKeywordsResult result;
    result.detections = spotTerms(logProbs, frameDuration, customVocabulary, minScore);
    // The caller's matrix is copied into the result, whereas the audio path moves its own freshly
    // computed one.
    result.logProbs = logProbs;
    result.frameDuration = frameDuration;
    result.totalFrames = static_cast<std::int64_t>(logProbs.size());
    return result;
}

const std::vector<std::int64_t>* CtcKeywordSpotter::spottableTokenIds(const CustomVocabularyTerm& term,
                                                                     const CustomVocabularyContext& vocabulary,
                                                                     const AppLogger& logger, bool debugMode) {
    // Length is counted in grapheme clusters, so a character spanning several bytes or code points
    // counts once against minTermLength.
    const auto length = static_cast<std::int64_t>(platform::text::graphemeCount(term.text));
    if (length < vocabulary.minTermLength) {
        if (debugMode) {
            logger.debug("  Skipping '" + term.text + "': too short (" + std::to_string(length) + " < " +
                         std::to_string(vocabulary.minTermLength) + " chars)");
        }
        return nullptr;
    }
    // A present ctcTokenIds list is chosen over tokenIds even when it is empty, and in that case
    // the next line yields nullptr without looking at tokenIds.
    const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
    // The pointer refers into the term itself, so it stays valid only as long as that term does.
    return ids && !ids->empty() ? &*ids : nullptr;
}

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::spotTerms(const LogProbs& logProbs,
                                                                              double frameDuration,
                                                                              const CustomVocabularyContext& vocabulary,
                                                                              std::optional<float> minScore) const {
    std::vector<KeywordDetection> detections;
    const auto totalFrames = static_cast<std::int64_t>(logProbs.size());
    for (const auto& term : vocabulary.terms) {
        const auto* ids = CtcKeywordSpotter::spottableTokenIds(term, vocabulary, logger, debugMode);
        if (!ids) continue;
        // Without minScore every term gets the same default threshold, whatever its token count.
        float threshold = ContextBiasingConstants::defaultMinSpotterScore;
        if (minScore) {
            // With minScore, each token beyond baselineTokenCountForThreshold lowers the bar by
            // thresholdRelaxationPerToken. A term three tokens over the baseline gets minScore
            // minus three relaxations; terms at or under the baseline get minScore exactly.
            const auto extra = std::max<std::int64_t>(
                0, static_cast<std::int64_t>(ids->size()) - ContextBiasingConstants::baselineTokenCountForThreshold);
            threshold = *minScore - static_cast<float>(extra) * ContextBiasingConstants::thresholdRelaxationPerToken;
        }
        // A term can match several times, and each match becomes its own detection. Times are
        // frame index times frameDuration, so endTime comes from the exclusive end frame.
        for (const auto& found : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *ids, threshold, true, blankId)) {
            detections.push_back({term, found.score, totalFrames, found.startFrame, found.endFrame,
                                  static_cast<double>(found.startFrame) * frameDuration,
                                  static_cast<double>(found.endFrame) * frameDuration});
        }
    }
    return detections;
}

CtcKeywordSpotter::ConstrainedMatch CtcKeywordSpotter::ctcWordSpotConstrained(
    const LogProbs& logProbs, const std::vector<std::int64_t>& keywordTokens, std::int64_t searchStartFrame,
    std::int64_t searchEndFrame) const {
    constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
    const auto frames = static_cast<std::int64_t>(logProbs.size());
    // The search window is clamped to the matrix: a request for [-5, 500) on 300 frames becomes
    // [0, 300).
    const std::int64_t s = std::max<std::int64_t>(0, searchStartFrame);
    const std::int64_t e = std::min(searchEndFrame, frames);
    const auto n = static_cast<std::int64_t>(keywordTokens.size());
    // Fewer frames than tokens cannot hold the keyword, and an empty keyword has nothing to align.
    // Both cases, like an empty or inverted window, return -inf with start and end at s.
    if (n == 0 || e <= s || e - s < n) return {negativeInfinity, s, s};

    // The window is a view into logProbs, so frame indices from the tables are relative to s and
    // get s added back on return.
    const std::span<const std::vector<float>> window(logProbs.data() + s, static_cast<std::size_t>(e - s));
    const auto tables = CtcDPAlgorithm::fillDPTable(window, keywordTokens, blankId);
    const auto column = static_cast<std::size_t>(n);
    std::optional<std::size_t> best;
    for (std::size_t r = column; r < tables.rows; ++r) {
        // A row that never reached the keyword's end is no alignment: its score is not a number to compare.
        if (tables.score(r, column) <= CtcDPAlgorithm::reachabilityLimit) continue;
        // Only the column of the complete keyword (index n) is compared. The strict greater-than
        // keeps the earliest row when scores tie.
        if (!best || tables.score(r, column) > tables.score(*best, column)) best = r;
    }
    if (!best) return {negativeInfinity, s, s};
    // The score is averaged over non-wildcard tokens, so a raw -6 over 3 such tokens reports -2.
    // If every token is a wildcard, the raw score is returned unchanged.
    const std::size_t count = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
    const float value = tables.score(*best, column);
    return {count == 0 ? value : value / static_cast<float>(count), s + tables.start(*best, column),
            s + tables.end(*best, column)};
}

}  // namespace dorive
