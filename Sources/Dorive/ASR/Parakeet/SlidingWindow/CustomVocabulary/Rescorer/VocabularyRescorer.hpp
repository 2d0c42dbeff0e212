/*
 * Declares the rescorer value type and the records a rescoring passes along. Word timings come
 * from token timings. Candidates pair a span of words with a vocabulary term. Comparison results,
 * pending replacements, the rescored output and per-candidate evidence round out the set. A pass
 * builds CTCMatchCandidate values and evaluates each into a CTCMatchResult. It keeps approved ones
 * as PendingReplacement entries, and finalizeReplacements turns them into RescoreOutput using a
 * ModifiedWord working copy. When a CandidateEvidenceCollector is supplied, each evaluated
 * candidate also leaves a CandidateEvidence record.
 */
#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CustomVocabularyContext.hpp"
#include "Dorive/ASR/Shared/ASRResult.hpp"
#include "Dorive/Shared/AppLogger.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dorive {

// How a caller may turn on the rescorer's diagnostics and its word-centric pass (nothing in the system does).
struct VocabularyRescorerOptions {
    // Turns on the passes' logger.debug output, including the candidate lists of the word-centric
    // pass.
    bool debugMode = false;
    // runPass takes the word-centric pass when this is true and the term-centric pass otherwise.
    bool useBKTree = false;
    // Moved into the rescorer's bkTree field at construction.
    std::optional<BKTree> bkTree;
};

// Puts custom-vocabulary terms into a finished transcript: spans that read like a term are proposed, and the CTC
// log-probabilities of the same audio decide, with a boost in the term's favour, whether the term explains the
// span better than the recognised words. A value; every operation may run on any thread and none throws.
struct VocabularyRescorer {
    using LogProbs = CtcKeywordSpotter::LogProbs;

    // A half-open range of indices or byte offsets.
    struct IndexRange {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;
        // Also true for inverted ranges where upperBound is below lowerBound, not only for equal
        // bounds.
        bool isEmpty() const { return upperBound <= lowerBound; }
        bool operator==(const IndexRange&) const = default;
    };

    // Tuning for the adaptive boost and for spotter rescue. defaultConfig initialises it
    // positionally, so reordering fields changes which constant lands where.
    struct Config {
        bool useAdaptiveThresholds = true;
        // The term token count above which adaptiveCbw raises the boost. Zero or less disables the
        // raise.
        std::int64_t referenceTokenCount = 3;
        // The short-term taper applies only when this is 2 or more and the term has fewer tokens
        // than this.
        std::int64_t shortTermCbwTaperPivot = 1;
        // The power applied to count/pivot when tapering. With 2, the boost falls with the square
        // of the ratio.
        float shortTermCbwTaperExponent = 2.0f;
        float spotterRescueMinSimilarity = 0.0f;
        float spotterRescueMultiWordMinSimilarity = 0.0f;
        bool spotterRescueEnabled = true;

        // Read from the environment once per process, at the first use.
        static const Config& defaultConfig();
        // The base boost, tapered for terms shorter than the pivot and raised for terms longer than the
        // reference count.
        float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;
        bool operator==(const Config&) const = default;
    };

    // The rescorer's own word record, built from token timings.
    struct WordTiming {
        std::string word;  // horizontal white space trimmed, attached punctuation kept
        double startTime = 0;
        double endTime = 0;
        std::optional<IndexRange> tokenRange;  // absent when the word's pieces are not contiguous
        bool operator==(const WordTiming&) const = default;
    };

    // One normalised spelling of a term, either its canonical text or one alias, with its word
    // count. The word-centric pass gathers a term's forms to tell its own spellings from those of
    // other terms.
    struct NormalizedForm {
        std::string normalized;
        int wordCount = 0;
        std::optional<std::string> matchedAlias;  // absent for the canonical term
        bool operator==(const NormalizedForm&) const = default;
    };

    // Which search produced a candidate. The word-centric pass tags every candidate it builds as
    // wordCentric.
    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
    static std::string rawValue(CandidateOrigin origin);
    static std::optional<CandidateOrigin> candidateOriginFromRawValue(std::string_view raw);

    // What became of a candidate as far as the rescored text goes, stored per evidence record.
    // reconcileLegacyOutcomes receives the IDs of the candidates that were applied.
    enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };
    static std::string rawValue(LegacyApplicationOutcome outcome);
    static std::optional<LegacyApplicationOutcome> legacyApplicationOutcomeFromRawValue(std::string_view raw);

    // In the word-centric pass, spanIndices are consecutive word positions starting at the span's
    // first word, and spanLength is their count. vocabTokens are the term's CTC token ids, or its
    // plain token ids when it has no CTC ids.
    struct CTCMatchCandidate {
        CandidateOrigin origin = CandidateOrigin::termCentricSingleWord;
        std::string originalPhrase;  // the span's words joined by single spaces
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<std::int64_t> vocabTokens;
        // The string similarity that admitted the candidate, before any CTC comparison.
        float similarity = 0;
        int spanLength = 0;
        std::vector<int> spanIndices;
        // Absent unless the span's words have contiguous, adjoining token ranges, as tokenRange
        // requires.
        std::optional<IndexRange> tokenRange;
        // The start time of the span's first word and the end time of its last word.
        double spanStartTime = 0;
        double spanEndTime = 0;
    };

    // The outcome of evaluateCTCMatch for one candidate. Both the plain originalScore and
    // boostedVocabScore fields and the optional raw scores and boost are kept.
    struct CTCMatchResult {
        bool shouldReplace = false;
        bool comparisonWasPerformed = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
    };

    // A candidate that evaluateAndCollect kept, with its result and the similarity that admitted
    // it. candidateID refers to its evidence record when one was made.
    struct PendingReplacement {
        std::optional<int> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
    };

    // One entry of the replacement list in RescoreOutput.
    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = false;
        std::string reason;
        bool operator==(const RescoringResult&) const = default;
    };

    // The word-centric pass returns the transcript unchanged, with no replacements and wasModified
    // false, when it has no words or no frames.
    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
        bool operator==(const RescoreOutput&) const = default;
    };

    // One record per evaluated candidate, with its scores, its position in words, tokens, UTF-8
    // bytes and time, and its legacy outcome.
    struct CandidateEvidence {
        int candidateID = 0;
        CandidateOrigin origin = CandidateOrigin::termCentricSingleWord;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        IndexRange wordRange;  // 0..<0 when the span's indices are not consecutive
        std::optional<IndexRange> tokenRange;
        std::optional<IndexRange> baseTextUTF8Range;
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed = false;
        // Stays unavailableEvidence until something records another outcome.
        LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
        std::string reason;
        bool operator==(const CandidateEvidence&) const = default;
    };

    // baseText is the transcript as given, not the rewritten text. baseWords are the word-timing
    // words in order.
    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;
        bool operator==(const CandidateEvidenceOutput&) const = default;
    };

    // Collects one evidence record per evaluated candidate; passes receive it as an optional pointer.
    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        // Filled from baseText and baseWords before any pass runs.
        std::vector<std::optional<IndexRange>> baseWordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
    };

    // A term a word resembles. spanLength counts the words, starting at that word, that the match
    // covers.
    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        int spanLength = 1;
    };

    // What arbitratePendingReplacements accepts, given the pending replacements and the word
    // indices already occupied.
    struct ReplacementArbitration {
        std::vector<PendingReplacement> accepted;
    };

    // One word of the working copy the passes write replacements into.
    struct ModifiedWord {
        std::string word;
        double startTime = 0;
        double endTime = 0;
    };

    using Options = VocabularyRescorerOptions;

    AppLogger logger{"VocabularyRescorer"};
    CtcKeywordSpotter spotter;
    CustomVocabularyContext vocabulary;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer;  // none: no CTC comparison happens
    bool debugMode = false;
    bool useBKTree = false;
    std::optional<BKTree> bkTree;
    // Replaced in the constructor by ContextBiasingConstants::bkTreeMaxDistance.
    int bkTreeMaxDistance = 3;
    Config config;

    // Takes a tokenizer that is already loaded, or none. create is the path that loads one.
    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Options options = {});

    // Loads the CTC tokenizer from the folder (the default CTC folder when none); its failure is thrown.
    static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                     const std::optional<std::filesystem::path>& ctcModelDirectory, Options options = {});

    // ---- entry points ----
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const LogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;
    // The evaluating counterpart of ctcTokenRescore: it runs the same pass but returns evidence
    // for every candidate instead of rewritten text.
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const LogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& from);
    static std::optional<IndexRange> tokenRange(const std::vector<int>& forIndices, const std::vector<WordTiming>& in);

    // ---- the passes ----
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence) const;
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const LogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence) const;
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const LogProbs& logProbs,
                                          double frameDuration, float cbw, double marginSeconds,
                                          const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                          std::vector<PendingReplacement>& pendingReplacements,
                                          CandidateEvidenceCollector* candidateEvidence) const;
    static std::vector<int> wordIndices(const std::vector<WordTiming>& in, double overlapping, double end);

    // ---- candidate matching and the CTC comparison ----
    std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity, std::optional<float> searchFloor) const;
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const LogProbs& logProbs, double frameDuration,
                                    float cbw, double marginSeconds) const;
    // Returns the similarity threshold to apply. The single-word path compares the match's
    // similarity against it.
    float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm, float currentSimilarity,
                                float minSimilarity) const;
    // shouldSkip drops a single-word candidate outright. The multi-word path uses only
    // adjustedMinSimilarity, as its new threshold.
    struct StopwordDecision {
        bool shouldSkip = false;
        float adjustedMinSimilarity = 0;
    };
    StopwordDecision checkStopwordRules(const std::string& normalizedWord, int spanLength,
                                        const std::vector<std::string>& spanWords, const std::string& vocabTerm,
                                        float currentSimilarity) const;
    static std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                  bool comparisonPassed);
    static const std::unordered_set<std::string>& stopwords();           // 122 words
    static const std::unordered_set<std::string>& multiWordStopwords();  // 83 words

    // ---- arbitration, finalisation and evidence ----
    static ReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                               const std::set<int>& occupiedIndices);
    // The word-centric pass returns this call's output as its own result.
    RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                       std::vector<ModifiedWord>& modifiedWords, std::set<int>& replacedIndices,
                                       std::vector<RescoringResult>& replacements,
                                       CandidateEvidenceCollector* candidateEvidence) const;
    static std::optional<int> recordCandidateEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                      CandidateEvidenceCollector* candidateEvidence);
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates, const std::set<int>& appliedCandidateIDs);

    // ---- text operations ----
    static std::string normalizeForSimilarity(const std::string& text);
    static float stringSimilarity(const std::string& a, const std::string& b);
    static std::vector<NormalizedForm> normalizedForms(const std::string& canonicalTerm,
                                                       const std::vector<std::string>& aliases);
    static std::optional<std::string> substring(const std::string& in, IndexRange utf8Range);
    static std::vector<std::optional<IndexRange>> alignBaseWordsToUTF8Ranges(const std::string& baseText,
                                                                            const std::vector<std::string>& baseWords);
    // The normalised forms of one term's canonical text and aliases.
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
    // Normalised forms across every term. The word-centric pass uses this set to skip spans that
    // already spell some term.
    std::unordered_set<std::string> buildVocabularyNormalizedSet() const;
    static std::string preserveCapitalization(const std::string& original, const std::string& replacement);

private:
    // Of the two candidate searches, only the tree search takes the searchFloor.
    std::vector<CandidateMatch> linearCandidates(const std::string& word, const std::vector<std::string>& adjacent,
                                                 float minSimilarity) const;
    std::vector<CandidateMatch> treeCandidates(const std::string& word, const std::vector<std::string>& adjacent,
                                               float minSimilarity, std::optional<float> searchFloor) const;
    // Evaluates a candidate, records its evidence and keeps it when the comparison approves it.
    void evaluateAndCollect(const CTCMatchCandidate& candidate, float admittingSimilarity, const LogProbs& logProbs,
                            double frameDuration, float cbw, double marginSeconds,
                            std::vector<PendingReplacement>& pending, CandidateEvidenceCollector* candidateEvidence) const;
    RescoreOutput runPass(const std::string& transcript, const std::vector<WordTiming>& wordTimings,
                          const LogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                          float minSimilarity, CandidateEvidenceCollector* candidateEvidence) const;
};

// Token texts that begin a word ("▁" or a space), and the text without that mark.
bool isWordBoundary(const std::string& tokenText);
std::string stripWordBoundaryPrefix(const std::string& tokenText);

}  // namespace dorive
