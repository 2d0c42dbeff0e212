// The rescue that starts from the audio: wherever the keyword spotter finds a term, the words lying at that time
// become a candidate for it, however differently they are spelt.
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Platform/Text/Format.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

// Collects the words that overlap the open window. A word ending at or before its start is
// skipped, and the scan stops at the first word starting at or after its end. For example, with
// words [0, 0.5], [0.5, 1.0] and [1.0, 1.5] and the window 0.5–1.0, only index 1 is taken.
std::vector<int> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& in, double overlapping, double end) {
    // Written as a negated less-than so a NaN bound also gives no words.
    if (in.empty() || !(overlapping < end)) return {};
    std::vector<int> taken;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // A word that only touches the window (its end at the window's start, its start at the window's end)
        // lies beside it: recognised words abut, and taking the neighbour would let a rescue swallow it.
        if (in[i].endTime <= overlapping) continue;
        if (in[i].startTime >= end) break;
        taken.push_back(static_cast<int>(i));
    }
    // Only the leading run of consecutive indices is kept; a gap can appear only if the timings
    // are out of order.
    if (!taken.empty()) {
        std::size_t run = 1;
        while (run < taken.size() && taken[run] == taken[run - 1] + 1) ++run;
        taken.resize(run);
        return taken;
    }
    // When no word overlaps, the single word whose midpoint is nearest the window's midpoint is
    // chosen. Ties keep the earlier word, because the comparison is strict.
    const double middle = (overlapping + end) / 2;
    std::size_t nearest = 0;
    double nearestDistance = std::fabs((in[0].startTime + in[0].endTime) / 2 - middle);
    for (std::size_t i = 1; i < in.size(); ++i) {
        const double distance = std::fabs((in[i].startTime + in[i].endTime) / 2 - middle);
        if (distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    return {static_cast<int>(nearest)};
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings,
                                                          const LogProbs& logProbs, double frameDuration, float cbw,
                                                          double marginSeconds,
                                                          const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                                          std::vector<PendingReplacement>& pendingReplacements,
                                                          CandidateEvidenceCollector* candidateEvidence) const {
    auto detections = spotter.spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary, -10.0f).detections;
    if (detections.empty()) return;
    // A stable sort by descending score keeps the spotter's order among equal scores, so the
    // stronger detection claims each key below first.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });

    std::unordered_set<std::string> seen;
    for (const auto& detection : detections) {
        const auto& term = detection.term;
        if (static_cast<std::int64_t>(platform::text::graphemeCount(term.text)) < vocabulary.minTermLength) continue;
        const auto indices = wordIndices(wordTimings, detection.startTime, detection.endTime);
        // Spans longer than four words are not rescued.
        if (indices.empty() || indices.size() > 4) continue;
        // The same term over the same first word and span length is tried once, taking the
        // best-scoring detection.
        const std::string key = term.textLowercased + ":" + std::to_string(indices.front()) + ":" + std::to_string(indices.size());
        if (!seen.insert(key).second) continue;

        std::string phrase;
        for (const int index : indices) phrase += (phrase.empty() ? "" : " ") + wordTimings[static_cast<std::size_t>(index)].word;
        const std::string normalized = normalizeForSimilarity(phrase);
        const auto forms = buildNormalizedForms(term);
        std::unordered_set<std::string> formSet;
        for (const auto& form : forms) formSet.insert(form.normalized);
        // A span that already reads as a vocabulary form is left alone.
        if (vocabularyNormalizedSet.contains(normalized) && !formSet.contains(normalized)) continue;
        // If the span already reads as this term or one of its forms, there is nothing to rescue.
        if (normalized == normalizeForSimilarity(term.text) || formSet.contains(normalized)) continue;

        // CTC token ids are preferred and the general ids are the fallback; a term with neither is
        // skipped.
        const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!ids || ids->empty()) continue;
        // A span made only of stopwords is never replaced.
        const bool allStopwords = std::all_of(indices.begin(), indices.end(), [&](int index) {
            return stopwords().contains(normalizeForSimilarity(wordTimings[static_cast<std::size_t>(index)].word));
        });
        if (allStopwords) continue;

        // The strict comparison keeps the first form among ties. If every similarity is 0, no
        // alias is chosen and the candidate fails any positive floor.
        float bestSimilarity = 0;
        std::optional<std::string> bestAlias;
        for (const auto& form : forms) {
            const float similarity = stringSimilarity(normalized, form.normalized);
            if (similarity > bestSimilarity) {
                bestSimilarity = similarity;
                bestAlias = form.matchedAlias;
            }
        }
        // The floor depends on the span length and is raised, never lowered, by the term's own
        // minimum.
        float floor = indices.size() == 1 ? config.spotterRescueMinSimilarity : config.spotterRescueMultiWordMinSimilarity;
        if (term.minSimilarity) floor = std::max(floor, *term.minSimilarity);
        if (bestSimilarity < floor) {
            if (debugMode) {
                logger.debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + phrase + "': " +
                             platform::format("similarity %.2f < floor %.2f (span=%d)", bestSimilarity, floor,
                                              static_cast<int>(indices.size())));
            }
            continue;
        }

        CTCMatchCandidate candidate;
        candidate.origin = CandidateOrigin::spotterRescue;
        candidate.originalPhrase = phrase;
        candidate.vocabTerm = term.text;
        candidate.matchedAlias = bestAlias;
        candidate.vocabTokens = *ids;
        candidate.similarity = bestSimilarity;
        candidate.spanLength = static_cast<int>(indices.size());
        candidate.spanIndices = indices;
        candidate.tokenRange = tokenRange(indices, wordTimings);
        candidate.spanStartTime = wordTimings[static_cast<std::size_t>(indices.front())].startTime;
        candidate.spanEndTime = wordTimings[static_cast<std::size_t>(indices.back())].endTime;
        // The size before the call shows whether evaluateAndCollect added a replacement; it is
        // used only for the log line.
        const std::size_t before = pendingReplacements.size();
        evaluateAndCollect(candidate, bestSimilarity, logProbs, frameDuration, cbw, marginSeconds, pendingReplacements,
                           candidateEvidence);
        if (debugMode && pendingReplacements.size() > before) {
            logger.debug("  [SPOTTER-RESCUE] '" + phrase + "' \u2192 '" + term.text + "' " +
                         platform::format("spotter=%.2f, sim=%.2f", detection.score, bestSimilarity));
        }
    }
}

}  // namespace dorive
