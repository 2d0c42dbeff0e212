// Settles which approved replacements are applied when they overlap, writes them into the words, rebuilds the
// transcript, and keeps the per-candidate evidence consistent with what happened.
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Dorive/Shared/CharacterScalars.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

namespace text = platform::text;

namespace {

// Similarities are bucketed in steps of 0.05 so that near-equal scores tie. Example: 0.91 / 0.05 =
// 18.2 and 0.89 / 0.05 = 17.8 both round to bucket 18.
long bucketOf(float similarity) { return std::lround(similarity / 0.05f); }

// The punctuation around a span ("Kubernetis." keeps its full stop when it becomes "Kubernetes.").
std::string leadingPunctuation(const std::string& word) {
    std::string lead;
    // Collects grapheme clusters until the first letter or number; a word with neither is returned
    // whole.
    for (const auto& character : text::graphemeClusters(word)) {
        if (isLetterOrNumber(character)) break;
        lead += character;
    }
    return lead;
}

std::string trailingPunctuation(const std::string& word) {
    const auto characters = text::graphemeClusters(word);
    std::string trail;
    // Mirrors leadingPunctuation from the end, prepending each cluster so the order is kept.
    for (auto character = characters.rbegin(); character != characters.rend(); ++character) {
        if (isLetterOrNumber(*character)) break;
        trail = *character + trail;
    }
    return trail;
}

std::string withOuterPunctuation(const std::string& replacement, const std::string& firstWord, const std::string& lastWord) {
    const std::string lead = leadingPunctuation(firstWord);
    const std::string trail = trailingPunctuation(lastWord);
    // A word of punctuation alone gives no outer punctuation of its own to carry.
    if (lead.size() == firstWord.size() || trail.size() == lastWord.size()) return replacement;
    // Punctuation the replacement already carries is not added a second time. Example:
    // "Kubernetis." with replacement "Kubernetes" gives "Kubernetes.".
    std::string result = replacement;
    if (!lead.empty() && !result.starts_with(lead)) result = lead + result;
    if (!trail.empty() && !result.ends_with(trail)) result += trail;
    return result;
}

}  // namespace

VocabularyRescorer::ReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    const std::vector<PendingReplacement>& pending, const std::set<int>& occupiedIndices) {
    std::vector<PendingReplacement> sorted = pending;
    std::stable_sort(sorted.begin(), sorted.end(), [](const PendingReplacement& a, const PendingReplacement& b) {
        const long bucketA = bucketOf(a.similarity);
        const long bucketB = bucketOf(b.similarity);
        if (bucketA != bucketB) return bucketA > bucketB;
        if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
        return a.similarity > b.similarity;
    });
    std::set<int> occupied = occupiedIndices;
    ReplacementArbitration arbitration;
    for (auto& replacement : sorted) {
        const auto& indices = replacement.candidate.spanIndices;
        if (std::any_of(indices.begin(), indices.end(), [&](int index) { return occupied.contains(index); })) continue;
        occupied.insert(indices.begin(), indices.end());
        arbitration.accepted.push_back(std::move(replacement));
    }
    return arbitration;
}

// Writes each accepted replacement into the first word of its span and clears the span's other
// words. Those cleared words drop out when the transcript is rebuilt with single spaces. An
// accepted candidate with no indices or an out-of-range index is not applied. The changed flag is
// true whenever the replacements vector holds any entry, including entries it had before the call.
VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    const std::vector<PendingReplacement>& pendingReplacements, std::vector<ModifiedWord>& modifiedWords,
    std::set<int>& replacedIndices, std::vector<RescoringResult>& replacements,
    CandidateEvidenceCollector* candidateEvidence) const {
    const auto arbitration = arbitratePendingReplacements(pendingReplacements, replacedIndices);
    std::set<int> applied;
    for (const auto& accepted : arbitration.accepted) {
        const auto& indices = accepted.candidate.spanIndices;
        if (indices.empty()) continue;
        const auto inRange = [&](int index) { return index >= 0 && static_cast<std::size_t>(index) < modifiedWords.size(); };
        if (!std::all_of(indices.begin(), indices.end(), inRange)) continue;
        const std::string firstWord = modifiedWords[static_cast<std::size_t>(indices.front())].word;
        const std::string lastWord = modifiedWords[static_cast<std::size_t>(indices.back())].word;
        for (const int index : indices) modifiedWords[static_cast<std::size_t>(index)].word.clear();
        modifiedWords[static_cast<std::size_t>(indices.front())].word =
            withOuterPunctuation(accepted.result.replacement, firstWord, lastWord);
        replacedIndices.insert(indices.begin(), indices.end());
        replacements.push_back({accepted.candidate.originalPhrase, accepted.result.originalScore, accepted.result.replacement,
                                accepted.result.boostedVocabScore, true, accepted.result.reason});
        // Only candidates that had evidence recorded carry an ID, so only they can be marked as
        // applied.
        if (accepted.candidateID) applied.insert(*accepted.candidateID);
    }
    // Runs after every accepted candidate has been applied, so each passed candidate that was not
    // applied is marked as superseded.
    if (candidateEvidence) reconcileLegacyOutcomes(candidateEvidence->candidates, applied);

    std::string rebuilt;
    for (const auto& word : modifiedWords) {
        if (word.word.empty()) continue;
        rebuilt += (rebuilt.empty() ? "" : " ") + word.word;
    }
    if (debugMode) {
        logger.debug("Final: " + rebuilt);
        logger.debug("Replacements: " + std::to_string(replacements.size()));
        logger.debug("===========================================");
    }
    return {rebuilt, replacements, !replacements.empty()};
}

// Appends one evidence record and returns its position in the list, which serves as the candidate
// ID. With no collector nothing is recorded and no ID is returned.
std::optional<int> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                               const CTCMatchResult& result,
                                                               CandidateEvidenceCollector* candidateEvidence) {
    if (!candidateEvidence) return std::nullopt;
    auto& collector = *candidateEvidence;
    const int identifier = static_cast<int>(collector.candidates.size());

    IndexRange wordRange{0, 0};
    const auto& indices = candidate.spanIndices;
    bool consecutive = !indices.empty();
    // A word range is set only when the span indices are consecutive and ascending. Example:
    // [4,5,6] gives {4,7}, while [4,6] leaves the empty {0,0}.
    for (std::size_t k = 1; consecutive && k < indices.size(); ++k) consecutive = indices[k] == indices[k - 1] + 1;
    if (consecutive) wordRange = {indices.front(), indices.back() + 1};

    std::optional<IndexRange> utf8Range;
    if (!wordRange.isEmpty() && wordRange.lowerBound >= 0 &&
        wordRange.upperBound <= static_cast<std::int64_t>(collector.baseWords.size()) &&
        wordRange.upperBound <= static_cast<std::int64_t>(collector.baseWordUTF8Ranges.size())) {
        bool all = true;
        for (auto index = wordRange.lowerBound; index < wordRange.upperBound; ++index)
            all = all && collector.baseWordUTF8Ranges[static_cast<std::size_t>(index)].has_value();
        // The byte range runs from the first word's start to the last word's end. It is kept only
        // when that slice of the base text normalizes to the same text as the original phrase.
        if (all) {
            const IndexRange span{collector.baseWordUTF8Ranges[static_cast<std::size_t>(wordRange.lowerBound)]->lowerBound,
                                  collector.baseWordUTF8Ranges[static_cast<std::size_t>(wordRange.upperBound - 1)]->upperBound};
            const auto piece = substring(collector.baseText, span);
            if (piece && normalizeForSimilarity(*piece) == normalizeForSimilarity(candidate.originalPhrase)) utf8Range = span;
        }
    }

    const auto finite = [](const std::optional<float>& value) {
        return value && std::isfinite(*value) ? value : std::nullopt;
    };
    const auto finiteTime = [](double value) { return std::isfinite(value) ? std::optional<double>(value) : std::nullopt; };
    const bool passed = result.comparisonWasPerformed && result.shouldReplace;
    // This outcome is provisional: reconcileLegacyOutcomes later rewrites it for every candidate
    // that passed.
    const LegacyApplicationOutcome outcome =
        result.comparisonWasPerformed
            ? (result.shouldReplace ? LegacyApplicationOutcome::applied : LegacyApplicationOutcome::rejectedByComparison)
            : LegacyApplicationOutcome::unavailableEvidence;
    const auto vocabularyScore = finite(result.rawVocabularyCTCScore);
    const auto originalScore = finite(result.rawOriginalCTCScore);
    const auto boost = finite(result.effectiveBoost);
    // When any score is missing or non-finite, the reason is reworded so it does not quote
    // numbers.
    const std::string reason = vocabularyScore && originalScore && boost
                                   ? result.reason
                                   : nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, passed);

    collector.candidates.push_back({identifier, candidate.origin, candidate.originalPhrase, candidate.vocabTerm,
                                    candidate.matchedAlias, candidate.similarity, vocabularyScore, originalScore, boost,
                                    wordRange, candidate.tokenRange, utf8Range, finiteTime(candidate.spanStartTime),
                                    finiteTime(candidate.spanEndTime), passed, outcome, reason});
    return identifier;
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<int>& appliedCandidateIDs) {
    // Only passed candidates are revisited; a passed candidate is marked applied when its ID was
    // applied, and superseded otherwise.
    for (auto& evidence : candidates) {
        if (!evidence.comparisonPassed) continue;
        evidence.legacyOutcome = appliedCandidateIDs.contains(evidence.candidateID)
                                     ? LegacyApplicationOutcome::applied
                                     : LegacyApplicationOutcome::supersededByOverlap;
    }
}

// Every evaluated candidate gets evidence, but only those the comparison approves are queued,
// together with the similarity that admitted them for arbitration.
void VocabularyRescorer::evaluateAndCollect(const CTCMatchCandidate& candidate, float admittingSimilarity,
                                            const LogProbs& logProbs, double frameDuration, float cbw,
                                            double marginSeconds, std::vector<PendingReplacement>& pending,
                                            CandidateEvidenceCollector* candidateEvidence) const {
    CTCMatchResult result = evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
    const auto identifier = recordCandidateEvidence(candidate, result, candidateEvidence);
    if (result.shouldReplace) pending.push_back({identifier, candidate, std::move(result), admittingSimilarity});
}

}  // namespace dorive
