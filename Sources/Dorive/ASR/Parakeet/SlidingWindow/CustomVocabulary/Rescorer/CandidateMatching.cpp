// The per-candidate decisions every rescoring pass shares: which terms a word resembles, whether the CTC
// evidence favours the term over the recognised words, and the thresholds for short words and stop words.
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/ContextBiasingConstants.hpp"
#include "Platform/Text/Format.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace dorive {

namespace text = platform::text;

namespace {

// Scales a glued-word similarity by the square root of the shorter grapheme length over the longer
// one. Example: a glued text of 9 graphemes against a 16-grapheme key gives sqrt(9/16) = 0.75.
// When both are empty the factor is 1.
float glueFactor(const std::string& glued, const std::string& key) {
    const auto a = static_cast<float>(text::graphemeCount(glued));
    const auto b = static_cast<float>(text::graphemeCount(key));
    const float longer = std::max(a, b);
    if (longer == 0) return 1.0f;
    return std::sqrt(std::min(a, b) / longer);
}

// Counts whitespace-separated words, as the stream extraction operator splits them.
int wordCount(const std::string& normalized) {
    std::istringstream words(normalized);
    int count = 0;
    for (std::string word; words >> word;) ++count;
    return count;
}

// A term's own minSimilarity, when set, overrides the pass-wide threshold, in either direction.
float thresholdOf(const CustomVocabularyTerm& term, float minSimilarity) { return term.minSimilarity.value_or(minSimilarity); }

// Joins the word with the first count adjacent words, separated by single spaces; count must not
// exceed adjacent.size().
std::string joinedPhrase(const std::string& word, const std::vector<std::string>& adjacent, std::size_t count) {
    std::string phrase = word;
    for (std::size_t i = 0; i < count; ++i) phrase += " " + adjacent[i];
    return phrase;
}

// The shortest decimal form of a number ("4.5", "3").
std::string shortest(float value) { return platform::format("%@", value); }

bool isFinite(float value) { return std::isfinite(value); }

// NaN and the infinities become an empty optional, so the evidence never carries a non-finite
// score.
std::optional<float> finiteOrNone(float value) { return isFinite(value) ? std::optional<float>(value) : std::nullopt; }

std::vector<std::string> spaceSeparated(const std::string& phrase) {
    std::vector<std::string> words;
    std::istringstream stream(phrase);
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

}  // namespace

// Compares the word against every term, keyed by normalizeForSimilarity of the term's text. A term
// can be matched several times at different span lengths, because nothing removes duplicates.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::linearCandidates(
    const std::string& word, const std::vector<std::string>& adjacent, float minSimilarity) const {
    std::vector<CandidateMatch> matches;
    const auto consider = [&](const CustomVocabularyTerm& term, float similarity, int span) {
        if (similarity >= thresholdOf(term, minSimilarity)) matches.push_back({term, similarity, span});
    };
    // Single-word keys are tried against the word alone and against the word glued to one or two
    // following words. Multi-word keys are tried only against space-joined phrases.
    for (const auto& term : vocabulary.terms) {
        const std::string key = normalizeForSimilarity(term.text);
        if (key.empty()) continue;
        if (wordCount(key) <= 1) {
            consider(term, stringSimilarity(word, key), 1);
            // An empty neighbour adds nothing to the glue, so it is not tried.
            if (!adjacent.empty() && !adjacent[0].empty()) {
                const std::string glued = word + adjacent[0];
                consider(term, stringSimilarity(glued, key) * glueFactor(glued, key), 2);
            }
            if (adjacent.size() >= 2) {
                // The continue only ends this term's checks, since the three-word glue is the last
                // thing tried for a single-word key.
                if (adjacent[0].empty() || adjacent[1].empty()) continue;
                const std::string glued = word + adjacent[0] + adjacent[1];
                // A three-word glue shorter than 6 graphemes is not compared.
                if (text::graphemeCount(glued) < 6) continue;
                consider(term, stringSimilarity(glued, key) * glueFactor(glued, key), 3);
            }
        } else {
            // Phrases of the word plus 1 to 3 following words get span lengths 2 to 4; the word
            // alone is never compared with a multi-word key.
            for (std::size_t i = 1; i <= std::min<std::size_t>(adjacent.size(), 3); ++i)
                consider(term, stringSimilarity(joinedPhrase(word, adjacent, i), key), static_cast<int>(i) + 1);
        }
    }
    return matches;
}

// Uses the BK-tree for the same span shapes as the linear path. Every shape is searched for every
// term, whatever its word count, so a single-word term can match a phrase here. Similarities are
// measured against the tree key, the term's lower-cased text.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::treeCandidates(
    const std::string& word, const std::vector<std::string>& adjacent, float minSimilarity,
    std::optional<float> searchFloor) const {
    std::vector<CandidateMatch> matches;
    // The search radius allows for the lower of the threshold and the optional floor, so the floor
    // can widen the search without lowering what is accepted. Example: minSimilarity 0.8 and floor
    // 0.7 give a slack of 0.3.
    const float slack = 1.0f - std::min(minSimilarity, searchFloor.value_or(minSimilarity));
    // The radius is the slack times the query's grapheme length, truncated, and capped. Example:
    // slack 0.25 with a 10-grapheme query gives 2, unless the cap is lower. With atLeastThree a
    // short query is treated as 3 graphemes long.
    const auto radius = [&](const std::string& query, int cap, bool atLeastThree) {
        auto length = static_cast<float>(text::graphemeCount(query));
        if (atLeastThree) length = std::max(length, 3.0f);
        return std::min(cap, static_cast<int>(slack * length));
    };
    const auto consider = [&](const BKTree::SearchResult& found, float similarity, int span) {
        if (similarity >= thresholdOf(found.term, minSimilarity)) matches.push_back({found.term, similarity, span});
    };
    for (const auto& found : bkTree->search(word, radius(word, bkTreeMaxDistance, true)))
        consider(found, stringSimilarity(word, found.normalizedText), 1);
    if (!adjacent.empty() && !adjacent[0].empty()) {
        const std::string glued = word + adjacent[0];
        for (const auto& found : bkTree->search(glued, radius(glued, bkTreeMaxDistance, true)))
            consider(found, stringSimilarity(glued, found.normalizedText) * glueFactor(glued, found.normalizedText), 2);
    }
    if (adjacent.size() >= 2 && !adjacent[0].empty() && !adjacent[1].empty()) {
        const std::string glued = word + adjacent[0] + adjacent[1];
        if (text::graphemeCount(glued) >= 6) {
            // The three-word glue is already at least 6 graphemes long, so no minimum length is
            // applied.
            for (const auto& found : bkTree->search(glued, radius(glued, bkTreeMaxDistance, false)))
                consider(found, stringSimilarity(glued, found.normalizedText) * glueFactor(glued, found.normalizedText), 3);
        }
    }
    // n counts the words in the phrase, 2 to 4, and is also its span length. Phrases may be one
    // edit further away than single words.
    for (std::size_t n = 2; !adjacent.empty() && n <= std::min<std::size_t>(adjacent.size(), 3) + 1; ++n) {
        const std::string phrase = joinedPhrase(word, adjacent, n - 1);
        for (const auto& found : bkTree->search(phrase, radius(phrase, bkTreeMaxDistance + 1, true)))
            consider(found, stringSimilarity(phrase, found.normalizedText), static_cast<int>(n));
    }
    return matches;
}

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
    std::optional<float> searchFloor) const {
    // An empty word never matches anything.
    if (normalizedWord.empty()) return {};
    // The tree is used only when it is enabled and has been built; otherwise every term is
    // scanned.
    auto matches = useBKTree && bkTree ? treeCandidates(normalizedWord, adjacentNormalized, minSimilarity, searchFloor)
                                       : linearCandidates(normalizedWord, adjacentNormalized, minSimilarity);
    // Best similarity first, the longer span first on ties, and discovery order kept for full ties
    // because the sort is stable.
    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

// Scores the vocabulary tokens and the original phrase with constrained CTC word spotting over the
// same frame window. The term wins when its score plus the boost exceeds the original's. The
// result starts as an unjudged replacement by the raw term with an original score of negative
// infinity.
VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const LogProbs& logProbs, double frameDuration,
                                                                        float cbw, double marginSeconds) const {
    constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
    CTCMatchResult result;
    result.replacement = candidate.vocabTerm;
    result.originalScore = negativeInfinity;
    // A non-positive or NaN frame duration, or non-finite times, leave no frames to place.
    if (!(frameDuration > 0) || !std::isfinite(frameDuration) || !std::isfinite(candidate.spanStartTime) ||
        !std::isfinite(candidate.spanEndTime) || !std::isfinite(marginSeconds)) {
        // Frames cannot be placed; the candidate stays unjudged.
        result.boostedVocabScore = negativeInfinity;
        result.reason = "No usable frame timing for CTC comparison";
        return result;
    }

    const auto toFrame = [&](double seconds) {
        // The quotient is clamped before the cast, because converting an out-of-range double to an
        // integer is undefined. The cast truncates toward zero. Example: 1.0 s at 0.08 s per frame
        // gives frame 12.
        return static_cast<std::int64_t>(std::clamp(seconds / frameDuration, -9.0e15, 9.0e15));
    };
    const std::int64_t margin = toFrame(marginSeconds);
    const std::int64_t startFrame = toFrame(candidate.spanStartTime);
    const std::int64_t endFrame = toFrame(candidate.spanEndTime);
    // The window is widened by the margin on both sides and clipped to the frames present.
    // Example: start 12 and margin 2 give a window start of 10.
    const std::int64_t windowStart = std::max<std::int64_t>(0, startFrame - margin);
    const std::int64_t windowEnd = std::min<std::int64_t>(endFrame + margin, static_cast<std::int64_t>(logProbs.size()));

    float termScore = spotter.ctcWordSpotConstrained(logProbs, candidate.vocabTokens, windowStart, windowEnd).score;
    std::size_t tokensUsed = candidate.vocabTokens.size();
    bool boundary = true;

    // Used when no comparison can be made: the unboosted term score is reported as the boosted
    // score, and comparisonWasPerformed is left as it is.
    const auto withoutComparison = [&](std::string reason) {
        result.boostedVocabScore = termScore;
        result.rawVocabularyCTCScore = finiteOrNone(termScore);
        result.reason = std::move(reason);
        return result;
    };
    if (!ctcTokenizer) {
        if (debugMode) logger.debug("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'");
        return withoutComparison("No tokenizer available");
    }
    // The term is also encoded without the word-start mark. The better-scoring encoding is kept,
    // and its token count drives the adaptive boost.
    const auto withoutMark = ctcTokenizer->encodeWithoutBoundary(candidate.vocabTerm);
    if (!withoutMark.empty() && withoutMark != candidate.vocabTokens) {
        const float score = spotter.ctcWordSpotConstrained(logProbs, withoutMark, windowStart, windowEnd).score;
        if (score > termScore) {
            termScore = score;
            tokensUsed = withoutMark.size();
            boundary = false;
        }
    }
    // The original phrase is encoded with the tokenizer's normal encode.
    const auto originalTokens = ctcTokenizer->encode(candidate.originalPhrase);
    if (originalTokens.empty()) {
        if (debugMode) logger.debug("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
        return withoutComparison("Empty tokens for original phrase");
    }

    const float originalScore = spotter.ctcWordSpotConstrained(logProbs, originalTokens, windowStart, windowEnd).score;
    // The boost comes from the config for the token count of the encoding that won.
    const float boost = config.adaptiveCbw(cbw, static_cast<std::int64_t>(tokensUsed));
    const float boosted = termScore + boost;
    // On a tie the original words are kept.
    const bool replace = originalScore < boosted;

    const auto words = spaceSeparated(candidate.originalPhrase);
    // Capitalization follows the first word of the original phrase, or the whole phrase when it
    // has no space-separated words.
    result.replacement = preserveCapitalization(words.empty() ? candidate.originalPhrase : words.front(), candidate.vocabTerm);
    // The reason always contains " > " or " <= ", which nonNumericComparisonReason looks for.
    result.reason = std::string(candidate.spanLength < 2 ? "CTC-vs-CTC" : "CTC-vs-CTC (multi-word)") + ": '" +
                    candidate.vocabTerm + "'=" + platform::format("%.2f", boosted) + " " + (replace ? ">" : "<=") + " '" +
                    candidate.originalPhrase + "'=" + platform::format("%.2f", originalScore);
    result.shouldReplace = replace;
    result.comparisonWasPerformed = true;
    result.originalScore = originalScore;
    result.boostedVocabScore = boosted;
    result.rawVocabularyCTCScore = finiteOrNone(termScore);
    result.rawOriginalCTCScore = finiteOrNone(originalScore);
    result.effectiveBoost = finiteOrNone(boost);

    if (debugMode) {
        logger.debug(std::string("  ") + (candidate.spanLength >= 2 ? "[MULTI] " : "") + "'" + candidate.originalPhrase +
                     "' vs '" + candidate.vocabTerm + "' " +
                     platform::format("(sim=%.2f, span=%d)", candidate.similarity, candidate.spanLength));
        logger.debug(platform::format("    TDT span: [%.2f-%.2fs]", candidate.spanStartTime, candidate.spanEndTime));
        logger.debug("    CTC('" + candidate.originalPhrase + "'): " + platform::format("%.2f", originalScore));
        // In adaptive mode the log shows the adaptive boost with its base and token count;
        // otherwise it shows cbw itself.
        const std::string boostText =
            config.useAdaptiveThresholds
                ? platform::format("adaptive=%.2f", boost) + " (base=" + shortest(cbw) + ", tokens=" +
                      std::to_string(tokensUsed) + ")"
                : platform::format("%.2f", cbw);
        logger.debug("    CTC('" + candidate.vocabTerm + "' [" + (boundary ? "boundary" : "no-boundary") +
                     "]): " + platform::format("%.2f", termScore) + " + cbw=" + boostText + " = " +
                     platform::format("%.2f", boosted));
        logger.debug(std::string("    -> ") + (replace ? "REPLACE" : "KEEP") + " (vocab " + (replace ? ">" : "<=") +
                     " original)");
    }
    return result;
}

// Returns the threshold the candidate must meet, not a similarity. currentSimilarity only decides
// whether the raise is logged.
float VocabularyRescorer::checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
    const auto wordLength = text::graphemeCount(normalizedWord);
    const auto termLength = text::graphemeCount(vocabTerm);
    // A zero-length term leaves the threshold unchanged, which also avoids a division by zero.
    if (termLength == 0) return minSimilarity;
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
    // A word that is both short in absolute terms and short relative to the term gets the
    // threshold raised to at least the short-word similarity.
    if (ratio < ContextBiasingConstants::lengthRatioThreshold &&
        wordLength <= static_cast<std::size_t>(ContextBiasingConstants::shortWordMaxLength)) {
        const float raised = std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
        if (debugMode && currentSimilarity >= minSimilarity) {
            logger.debug("    [LENGTH] '" + normalizedWord + "' too short (ratio=" + platform::format("%.2f", ratio) + "), " +
                         "raising threshold to " + platform::format("%.2f", raised));
        }
        return raised;
    }
    return minSimilarity;
}

// Returns whether to skip the candidate and the similarity value to carry forward. Words are
// compared as exact strings, so the caller is expected to pass normalized words.
VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(const std::string& normalizedWord,
                                                                            int spanLength,
                                                                            const std::vector<std::string>& spanWords,
                                                                            const std::string& vocabTerm,
                                                                            float currentSimilarity) const {
    // A single-word span is skipped outright when the word is a stopword; it is never raised.
    if (spanLength <= 1) {
        const bool skip = stopwords().contains(normalizedWord);
        if (skip && debugMode) {
            logger.debug("    [STOPWORD] '" + normalizedWord + "' is a stopword, skipping replacement with '" + vocabTerm + "'");
        }
        return {skip, currentSimilarity};
    }
    // A multi-word span is never skipped. Containing any listed word raises the returned value to
    // at least the stopword-span similarity.
    const bool any = std::any_of(spanWords.begin(), spanWords.end(),
                                 [](const std::string& word) { return multiWordStopwords().contains(word); });
    if (!any) return {false, currentSimilarity};
    const float raised = std::max(currentSimilarity, ContextBiasingConstants::stopwordSpanSimilarity);
    if (debugMode) {
        std::string joined;
        for (const auto& word : spanWords) joined += (joined.empty() ? "" : " ") + word;
        logger.debug("    [STOPWORD] span '" + joined + "' contains stopword, " + "raising threshold to " +
                     platform::format("%.2f", raised));
    }
    return {false, raised};
}

std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                           bool comparisonPassed) {
    // A reason with no comparison operator is kept as it is. One with an operator is rewritten, so
    // that a reason printing scores does not survive when a finite score is missing.
    if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos) return legacyReason;
    if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") + ": " +
           "one or more finite diagnostic scores were unavailable";
}

// Function-local statics are built once, on first use, and C++ makes that initialization
// thread-safe.
const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    static const std::unordered_set<std::string> words{
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
        "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
        "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
        "had", "do", "does", "did", "will", "would", "can", "could", "go", "goes", "went", "come", "comes", "came",
        "get", "got", "take", "took", "make", "made", "say", "said", "see", "saw", "know", "knew", "think", "thought",
        "i", "you", "he", "she", "it", "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "its",
        "our", "their", "this", "that", "these", "those", "who", "what", "which", "where", "when", "how", "why",
        "just", "also", "only", "even", "still", "now", "here", "there", "very", "well", "back", "way", "own", "new",
        "old", "good", "great", "first", "last"};
    return words;
}

// A subset of the single-word list: it leaves out the common verbs from "go" onward and the words
// from "just" to "last".
const std::unordered_set<std::string>& VocabularyRescorer::multiWordStopwords() {
    static const std::unordered_set<std::string> words{
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
        "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
        "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
        "had", "do", "does", "did", "will", "would", "can", "could", "i", "you", "he", "she", "it", "we", "they", "me",
        "him", "her", "us", "them", "my", "your", "his", "its", "our", "their", "this", "that", "these", "those", "who",
        "what", "which", "where", "when", "how", "why"};
    return words;
}

}  // namespace dorive
