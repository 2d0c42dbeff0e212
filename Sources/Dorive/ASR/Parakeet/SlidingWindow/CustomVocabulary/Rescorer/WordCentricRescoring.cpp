// The alternative pass: word by word, the candidate search (linear or over the BK-tree) proposes the terms a
// word resembles, alone or with the words after it.
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Platform/Text/Format.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace dorive {

// Expects one word timing per base word and keeps a working copy to write replacements into.
// Candidates are evaluated as soon as they pass their threshold. All approved ones are then handed
// together to finalizeReplacements, which produces the result.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence) const {
    if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false};
    if (debugMode) {
        logger.debug("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
        logger.debug("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()) +
                     ", Vocab: " + std::to_string(vocabulary.terms.size()));
        logger.debug(platform::format("Frame duration: %.4fs", frameDuration));
        logger.debug(platform::format("CBW: %@, Margin: %@s, MinSimilarity: %@", cbw, marginSeconds, minSimilarity));
        logger.debug(std::string("Mode: ") + (useBKTree ? "BK-tree O(W \u00D7 log V)" : "Linear scan O(W \u00D7 V)"));
    }

    std::vector<ModifiedWord> modifiedWords;
    for (const auto& word : wordTimings) modifiedWords.push_back({word.word, word.startTime, word.endTime});
    std::set<int> replacedIndices;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    const auto vocabularyNormalizedSet = buildVocabularyNormalizedSet();

    // The loosest threshold among the global minimum and every term's own minimum, so the search
    // returns terms whose own threshold lies below the global one. Example: a global 0.7 with one
    // term at 0.5 gives a floor of 0.5.
    float searchFloor = minSimilarity;
    for (const auto& term : vocabulary.terms) searchFloor = std::min(searchFloor, term.minSimilarity.value_or(minSimilarity));
    std::vector<std::string> normalizedWords;
    for (const auto& word : wordTimings) normalizedWords.push_back(normalizeForSimilarity(word.word));

    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        const std::string& normalized = normalizedWords[i];
        // A word that normalises to nothing is never searched from.
        if (normalized.empty()) continue;
        std::vector<std::string> following;
        // At most three following words are taken, stopping at the first that normalises to
        // nothing, so no span crosses such a word.
        for (std::size_t k = i + 1; k < wordTimings.size() && k <= i + 3 && !normalizedWords[k].empty(); ++k)
            following.push_back(normalizedWords[k]);
        const auto matches = findCandidateTermsForWord(normalized, following, minSimilarity, searchFloor);
        if (matches.empty()) continue;
        if (debugMode) {
            std::string listed;
            // The debug line lists at most five matches.
            for (std::size_t m = 0; m < std::min<std::size_t>(matches.size(), 5); ++m) {
                listed += (m ? ", " : "") + matches[m].term.text +
                          platform::format("(sim=%.2f, span=%d)", matches[m].similarity, matches[m].spanLength);
            }
            logger.debug("  '" + wordTimings[i].word + "' -> " + std::to_string(matches.size()) + " candidates: " + listed);
        }

        for (const auto& match : matches) {
            const auto& term = match.term;
            // Terms shorter than vocabulary.minTermLength, counted in grapheme clusters, are not
            // proposed.
            if (static_cast<std::int64_t>(platform::text::graphemeCount(term.text)) < vocabulary.minTermLength) continue;
            // CTC token ids are preferred over plain token ids. A term with neither, or with an
            // empty list, is skipped.
            const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
            if (!ids || ids->empty()) continue;
            const auto span = static_cast<std::size_t>(match.spanLength);
            // Guards against a span length of zero or a span that runs past the last word.
            if (span == 0 || i + span > wordTimings.size()) continue;
            std::string phrase = wordTimings[i].word;
            std::string normalizedSpan = normalized;
            std::vector<std::string> spanWords{normalized};
            for (std::size_t k = i + 1; k < i + span; ++k) {
                phrase += " " + wordTimings[k].word;
                normalizedSpan += " " + normalizedWords[k];
                spanWords.push_back(normalizedWords[k]);
            }
            // A span that already reads as the canonical term needs no replacement.
            if (normalizedSpan == normalizeForSimilarity(term.text)) continue;
            std::unordered_set<std::string> formSet;
            for (const auto& form : buildNormalizedForms(term)) formSet.insert(form.normalized);
            // A span that spells another term's form is left alone, so one term cannot overwrite
            // another. A span equal to one of this term's aliases goes on to be considered.
            if (vocabularyNormalizedSet.contains(normalizedSpan) && !formSet.contains(normalizedSpan)) {
                if (debugMode) logger.debug("  Skipping '" + term.text + "': phrase '" + phrase + "' matches another vocab term");
                continue;
            }
            float threshold = term.minSimilarity.value_or(minSimilarity);
            // Multi-word spans start from a threshold of at least 0.55, which the stopword rules
            // then replace. Their shouldSkip is not consulted.
            if (span >= 2) {
                threshold = checkStopwordRules(normalized, match.spanLength, spanWords, term.text,
                                               std::max(threshold, 0.55f))
                                .adjustedMinSimilarity;
            } else {
                // Single words have the threshold adjusted for length ratio first, and the
                // stopword rules may then veto the candidate.
                threshold = checkLengthRatioRules(normalized, term.text, match.similarity, threshold);
                if (checkStopwordRules(normalized, 1, spanWords, term.text, threshold).shouldSkip) continue;
            }
            // The single gate both branches share: the similarity must reach the final threshold.
            if (match.similarity < threshold) continue;

            CTCMatchCandidate candidate;
            candidate.origin = CandidateOrigin::wordCentric;
            candidate.originalPhrase = phrase;
            candidate.vocabTerm = term.text;
            candidate.vocabTokens = *ids;
            candidate.similarity = match.similarity;
            candidate.spanLength = match.spanLength;
            for (std::size_t k = i; k < i + span; ++k) candidate.spanIndices.push_back(static_cast<int>(k));
            // Absent when the span's words lack adjoining token ranges.
            candidate.tokenRange = tokenRange(candidate.spanIndices, wordTimings);
            candidate.spanStartTime = wordTimings[i].startTime;
            candidate.spanEndTime = wordTimings[i + span - 1].endTime;
            evaluateAndCollect(candidate, match.similarity, logProbs, frameDuration, cbw, marginSeconds, pending,
                               candidateEvidence);
        }
    }
    // Arbitration among overlapping candidates and the writing into modifiedWords happen here,
    // after every word has been searched.
    return finalizeReplacements(pending, modifiedWords, replacedIndices, replacements, candidateEvidence);
}

}  // namespace dorive
