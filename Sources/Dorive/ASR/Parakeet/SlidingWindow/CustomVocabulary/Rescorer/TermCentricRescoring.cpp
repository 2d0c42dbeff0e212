// The pass that runs in the system: term by term, spans of the transcript that read like one of the term's
// written forms become candidates for the CTC comparison.
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Platform/Text/Format.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>

namespace dorive {

namespace {

using NormalizedForm = VocabularyRescorer::NormalizedForm;

struct BestForm {
    float similarity = 0;
    std::optional<std::string> alias;
};

// The first form with the greatest similarity, counted only above 0.
BestForm bestFormFor(const std::string& normalized, const std::vector<NormalizedForm>& forms) {
    BestForm best;
    for (const auto& form : forms) {
        const float similarity = VocabularyRescorer::stringSimilarity(normalized, form.normalized);
        // The strict comparison keeps the earlier form among ties.
        if (similarity > best.similarity) best = {similarity, form.matchedAlias};
    }
    return best;
}

// Joins the raw words with single spaces; callers keep first + count within the list.
std::string joinedWords(const std::vector<VocabularyRescorer::WordTiming>& words, std::size_t first, std::size_t count) {
    std::string phrase;
    for (std::size_t i = first; i < first + count; ++i) phrase += (i == first ? "" : " ") + words[i].word;
    return phrase;
}

std::vector<int> spanOf(std::size_t first, std::size_t count) {
    std::vector<int> indices;
    for (std::size_t i = first; i < first + count; ++i) indices.push_back(static_cast<int>(i));
    return indices;
}

}  // namespace

// For each spottable term, scans multi-word spans, then single words that may be glued to the next
// one or two. Each candidate that passes the filters goes to evaluateAndCollect, which may append
// to pending; finalizeReplacements turns pending into the output. Without words or frames, the
// transcript is returned unchanged.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence) const {
    if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false};
    if (debugMode) {
        logger.debug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
        logger.debug("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()));
        logger.debug(platform::format("Frame duration: %.4fs", frameDuration));
        logger.debug(platform::format("CBW: %@, Margin: %@s, MinSimilarity: %@", cbw, marginSeconds, minSimilarity));
    }

    std::vector<ModifiedWord> modifiedWords;
    for (const auto& word : wordTimings) modifiedWords.push_back({word.word, word.startTime, word.endTime});
    // These start empty and are filled by finalizeReplacements.
    std::set<int> replacedIndices;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    const auto vocabularyNormalizedSet = buildVocabularyNormalizedSet();
    std::vector<std::string> normalizedWords;
    // Each word is normalised once and reused for every term.
    for (const auto& word : wordTimings) normalizedWords.push_back(normalizeForSimilarity(word.word));
    const std::size_t wordCount = wordTimings.size();

    for (const auto& term : vocabulary.terms) {
        const auto* ids = CtcKeywordSpotter::spottableTokenIds(term, vocabulary, logger, debugMode);
        if (!ids) continue;
        const auto forms = buildNormalizedForms(term);
        if (forms.empty()) continue;

        const std::string normalizedTerm = normalizeForSimilarity(term.text);
        std::unordered_set<std::string> formSet;
        std::vector<NormalizedForm> multiWordForms;
        std::vector<NormalizedForm> singleWordForms;
        // One-word forms feed the single-word and glued matching, while forms of two or more words
        // feed the span scan.
        for (const auto& form : forms) {
            formSet.insert(form.normalized);
            (form.wordCount >= 2 ? multiWordForms : singleWordForms).push_back(form);
        }
        // The term's own minimum replaces the caller's minimum rather than adding to it.
        const float termMinimum = term.minSimilarity.value_or(minSimilarity);
        // A span that equals another term's form, but none of this term's forms, is left alone so
        // one term cannot overwrite another.
        const auto readsAsOtherTerm = [&](const std::string& normalized) {
            return vocabularyNormalizedSet.contains(normalized) && !formSet.contains(normalized);
        };
        const auto makeCandidate = [&](CandidateOrigin origin, std::size_t first, std::size_t count, std::string phrase,
                                       const BestForm& best) {
            CTCMatchCandidate candidate;
            candidate.origin = origin;
            candidate.originalPhrase = std::move(phrase);
            candidate.vocabTerm = term.text;
            candidate.matchedAlias = best.alias;
            candidate.vocabTokens = *ids;
            candidate.similarity = best.similarity;
            candidate.spanLength = static_cast<int>(count);
            candidate.spanIndices = spanOf(first, count);
            candidate.tokenRange = tokenRange(candidate.spanIndices, wordTimings);
            candidate.spanStartTime = wordTimings[first].startTime;
            candidate.spanEndTime = wordTimings[first + count - 1].endTime;
            return candidate;
        };

        // Multi-word forms are looked for in spans one word longer than the longest form at most. Forms of five
        // or more words are never looked for; the term's single-word forms still are.
        if (!multiWordForms.empty()) {
            int smallest = multiWordForms.front().wordCount;
            int largest = smallest;
            for (const auto& form : multiWordForms) {
                smallest = std::min(smallest, form.wordCount);
                largest = std::max(largest, form.wordCount);
            }
            // For example, forms of 2 and 3 words over a 10-word transcript scan spans of 2 to 4
            // words; a single 3-word form over a 3-word transcript scans only span 3.
            const std::size_t lowest = static_cast<std::size_t>(std::max(2, smallest));
            const std::size_t highest = std::min<std::size_t>(static_cast<std::size_t>(std::min(4, largest + 1)), wordCount);
            for (std::size_t span = lowest; span <= highest; ++span) {
                for (std::size_t first = 0; first + span <= wordCount; ++first) {
                    const std::string phrase = joinedWords(wordTimings, first, span);
                    const std::string normalized = normalizeForSimilarity(phrase);
                    if (normalized.empty()) continue;
                    const BestForm best = bestFormFor(normalized, multiWordForms);
                    // A span that already equals the term is correct as it is.
                    if (normalized == normalizedTerm) continue;
                    if (readsAsOtherTerm(normalized)) {
                        if (debugMode)
                            logger.debug("  [MULTI] Skipping '" + term.text + "': phrase '" + phrase + "' matches another vocab term");
                        continue;
                    }
                    // Multi-word spans need at least 0.55 similarity whatever the term's minimum.
                    if (best.similarity < std::max(termMinimum, 0.55f)) continue;
                    evaluateAndCollect(makeCandidate(CandidateOrigin::termCentricMultiWord, first, span, phrase, best),
                                       best.similarity, logProbs, frameDuration, cbw, marginSeconds, pending,
                                       candidateEvidence);
                }
            }
        }

        if (singleWordForms.empty()) continue;
        // A following word within 0.9 of a form is a match of its own, so it is not glued onto
        // this word and swallowed.
        const auto closeToSomeForm = [&](const std::string& word) {
            return std::any_of(singleWordForms.begin(), singleWordForms.end(), [&](const NormalizedForm& form) {
                return stringSimilarity(word, form.normalized) >= 0.9f;
            });
        };
        // Measured in graphemes of the raw term: gluing two words needs at least 4, and gluing
        // three needs at least 8.
        const auto termLength = platform::text::graphemeCount(term.text);
        for (std::size_t i = 0; i < wordCount; ++i) {
            const std::string& normalized = normalizedWords[i];
            if (normalized.empty() || normalized == normalizedTerm) continue;
            if (readsAsOtherTerm(normalized)) {
                if (debugMode)
                    logger.debug("  Skipping '" + term.text + "': word '" + wordTimings[i].word + "' matches another vocab term");
                continue;
            }
            BestForm best = bestFormFor(normalized, singleWordForms);
            std::size_t span = 1;
            const bool hasNext = i + 1 < wordCount && !normalizedWords[i + 1].empty();
            if (hasNext && termLength >= 4 && !closeToSomeForm(normalizedWords[i + 1])) {
                // Words are glued without a space. For example, "kuber" + "netes" gives
                // "kubernetes", which scores 1.0 against that form and moves the span to 2.
                const std::string glued = normalized + normalizedWords[i + 1];
                for (const auto& form : singleWordForms) {
                    const float similarity = stringSimilarity(glued, form.normalized);
                    if (similarity > best.similarity) {
                        best = {similarity, form.matchedAlias};
                        span = 2;
                    }
                }
            }
            const bool hasAfterNext = hasNext && i + 2 < wordCount && !normalizedWords[i + 2].empty();
            // The three-word glue wins only if it beats both the single word and the two-word
            // glue, since best carries over.
            if (hasAfterNext && termLength >= 8 && !closeToSomeForm(normalizedWords[i + 1]) &&
                !closeToSomeForm(normalizedWords[i + 2])) {
                const std::string glued = normalized + normalizedWords[i + 1] + normalizedWords[i + 2];
                for (const auto& form : singleWordForms) {
                    const float similarity = stringSimilarity(glued, form.normalized);
                    if (similarity > best.similarity) {
                        best = {similarity, form.matchedAlias};
                        span = 3;
                    }
                }
            }

            float threshold = 0;
            if (span == 1) {
                threshold = checkLengthRatioRules(normalized, term.text, best.similarity, termMinimum);
                // A stopword is skipped after its threshold is computed, whatever its score.
                if (stopwords().contains(normalized)) {
                    if (debugMode) {
                        logger.debug("    [STOPWORD] '" + normalized + "' is a stopword, skipping replacement with '" +
                                     term.text + "'");
                    }
                    continue;
                }
            } else {
                const std::vector<std::string> spanWords(normalizedWords.begin() + static_cast<std::ptrdiff_t>(i),
                                                         normalizedWords.begin() + static_cast<std::ptrdiff_t>(i + span));
                // Glued spans go through the stopword rules with a floor of at least 0.55.
                threshold = checkStopwordRules(normalized, static_cast<int>(span), spanWords, term.text,
                                               std::max(termMinimum, 0.55f))
                                .adjustedMinSimilarity;
            }
            if (best.similarity < threshold) continue;
            const std::string phrase = span == 1 ? wordTimings[i].word : joinedWords(wordTimings, i, span);
            evaluateAndCollect(makeCandidate(CandidateOrigin::termCentricSingleWord, i, span, phrase, best), best.similarity,
                               logProbs, frameDuration, cbw, marginSeconds, pending, candidateEvidence);
        }
    }

    // The spotter rescue runs only when enabled and the vocabulary has at most ten terms. It
    // appends to the same pending list after the term-centric candidates.
    if (config.spotterRescueEnabled && vocabulary.terms.size() <= 10) {
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds, vocabularyNormalizedSet,
                                         pending, candidateEvidence);
    }
    return finalizeReplacements(pending, modifiedWords, replacedIndices, replacements, candidateEvidence);
}

}  // namespace dorive
