/*
 * Sets up the rescorer and its shared front end: conversions between the two enums and their raw
 * names, the default configuration, the adaptive boost, construction, and turning token timings
 * into word timings. Both entry points build word timings first and then hand them to runPass.
 * runPass picks the word-centric pass when useBKTree is set and the term-centric pass otherwise.
 * Only ctcTokenEvaluateCandidates supplies an evidence collector, filled in advance with the base
 * text, its words and their UTF-8 ranges. The word-boundary helpers at the end decide where
 * buildWordTimings starts a new word.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/ContextBiasingConstants.hpp"
#include "Dorive/Shared/ASRConstants.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

namespace {

// Linear lookup of a raw name in a value/name table. The comparison is exact and case-sensitive,
// and nullopt comes back when no entry matches.
template <class Enum, std::size_t N>
std::optional<Enum> enumFromRawValue(std::string_view raw, const std::pair<Enum, const char*> (&names)[N]) {
    for (const auto& [value, name] : names) {
        if (raw == name) return value;
    }
    return std::nullopt;
}

// The raw name of each origin is its enumerator spelling. rawValue and candidateOriginFromRawValue
// read this same table, so converting a listed value to its name and back returns that value.
constexpr std::pair<VocabularyRescorer::CandidateOrigin, const char*> originNames[] = {
    {VocabularyRescorer::CandidateOrigin::wordCentric, "wordCentric"},
    {VocabularyRescorer::CandidateOrigin::termCentricSingleWord, "termCentricSingleWord"},
    {VocabularyRescorer::CandidateOrigin::termCentricMultiWord, "termCentricMultiWord"},
    {VocabularyRescorer::CandidateOrigin::spotterRescue, "spotterRescue"},
};

// The raw names of the outcomes, shared in the same way by rawValue and
// legacyApplicationOutcomeFromRawValue.
constexpr std::pair<VocabularyRescorer::LegacyApplicationOutcome, const char*> outcomeNames[] = {
    {VocabularyRescorer::LegacyApplicationOutcome::applied, "applied"},
    {VocabularyRescorer::LegacyApplicationOutcome::rejectedByComparison, "rejectedByComparison"},
    {VocabularyRescorer::LegacyApplicationOutcome::unavailableEvidence, "unavailableEvidence"},
    {VocabularyRescorer::LegacyApplicationOutcome::supersededByOverlap, "supersededByOverlap"},
};

}  // namespace

// A value missing from the table yields an empty string rather than nullopt.
std::string VocabularyRescorer::rawValue(CandidateOrigin origin) {
    for (const auto& [value, name] : originNames) {
        if (value == origin) return name;
    }
    return {};
}

std::optional<VocabularyRescorer::CandidateOrigin> VocabularyRescorer::candidateOriginFromRawValue(std::string_view raw) {
    return enumFromRawValue(raw, originNames);
}

std::string VocabularyRescorer::rawValue(LegacyApplicationOutcome outcome) {
    for (const auto& [value, name] : outcomeNames) {
        if (value == outcome) return name;
    }
    return {};
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome> VocabularyRescorer::legacyApplicationOutcomeFromRawValue(
    std::string_view raw) {
    return enumFromRawValue(raw, outcomeNames);
}

// A function-local static, so every call returns the same object. The braced list is positional
// and must stay in step with the declaration order of Config's fields.
const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
    static const Config config{
        ContextBiasingConstants::defaultUseAdaptiveThresholds,
        ContextBiasingConstants::defaultReferenceTokenCount,
        ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
        ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
        ContextBiasingConstants::defaultSpotterRescueMinSimilarity(),
        ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(),
        ContextBiasingConstants::defaultSpotterRescueEnabled(),
    };
    return config;
}

// Worked numbers with pivot 4 and exponent 2: 2 tokens gives ratio 0.5 and a boost of base × 0.25.
// With reference 3: 6 tokens gives ratio 2, log2 of 1, and a boost of base × 1.3. Counts between
// the pivot and the reference keep the base unchanged.
float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
    if (!useAdaptiveThresholds) return baseCbw;
    // A pivot below 2 switches the taper off entirely, so the struct's own default of 1 never
    // tapers.
    if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
        // Counts of zero or less are clamped to 1, which keeps the ratio positive and the result
        // of pow finite.
        const float ratio = static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) /
                            static_cast<float>(shortTermCbwTaperPivot);
        return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
    }
    if (tokenCount > referenceTokenCount && referenceTokenCount > 0) {
        const float ratio = static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount);
        // The growth is logarithmic: each doubling of the count over the reference adds another
        // 30% of the base.
        return baseCbw * (1.0f + 0.3f * std::log2(ratio));
    }
    return baseCbw;
}

// bkTreeMaxDistance always comes from ContextBiasingConstants, whatever the options hold.
VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Options options)
    : spotter(std::move(spotter)),
      vocabulary(std::move(vocabulary)),
      ctcTokenizer(std::move(ctcTokenizer)),
      debugMode(options.debugMode),
      useBKTree(options.useBKTree),
      bkTree(std::move(options.bkTree)),
      bkTreeMaxDistance(ContextBiasingConstants::bkTreeMaxDistance),
      config(config) {}

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory,
                                              Options options) {
    // Without a directory, the tokenizer's default load is used.
    auto tokenizer = ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), config, std::move(tokenizer), std::move(options));
}

// Groups SentencePiece-style pieces into words. A marked piece starts a word, an unmarked piece
// extends the current one, and empty, <blank> and <pad> pieces are skipped but remembered. Token
// indices count the skipped pieces too. Example: '▁Hel', '<blank>', 'lo' gives one word 'Hello'.
// Its tokenRange is absent because a skipped piece lay between its parts. Without the blank, the
// word would have tokenRange 0..2.
std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(const std::vector<TokenTiming>& from) {
    std::vector<WordTiming> words;
    struct Building {
        std::string text;
        double startTime = 0;
        double endTime = 0;
        std::int64_t firstToken = 0;
        std::int64_t lastToken = 0;
        bool contiguous = true;
    };
    std::optional<Building> current;
    bool skippedSinceLastPiece = false;
    // Emits the word in progress, or drops it when trimming leaves nothing, as with a bare '▁'
    // piece. The range is half-open, firstToken..lastToken+1, and is set only while the pieces
    // were contiguous.
    const auto finish = [&] {
        if (!current) return;
        std::string trimmed = platform::text::trimmedHorizontalWhitespace(current->text);
        if (!trimmed.empty()) {
            std::optional<IndexRange> range;
            if (current->contiguous) range = IndexRange{current->firstToken, current->lastToken + 1};
            words.push_back({std::move(trimmed), current->startTime, current->endTime, range});
        }
        current.reset();
    };
    for (std::size_t index = 0; index < from.size(); ++index) {
        const TokenTiming& token = from[index];
        const auto i = static_cast<std::int64_t>(index);
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") {
            skippedSinceLastPiece = true;
            continue;
        }
        if (isWordBoundary(token.token)) {
            finish();
            current = Building{stripWordBoundaryPrefix(token.token), token.startTime, token.endTime, i, i, true};
        } else if (current && !current->text.empty()) {
            current->text += token.token;
            // Skipped pieces only break contiguity when they fall inside a word. Skipped pieces
            // before a word's first piece do not.
            if (skippedSinceLastPiece) current->contiguous = false;
            current->endTime = token.endTime;
            current->lastToken = i;
        } else {
            finish();
            current = Building{token.token, token.startTime, token.endTime, i, i, true};
        }
        skippedSinceLastPiece = false;
    }
    finish();
    return words;
}

// Joins the listed words' token ranges into one. It returns nullopt when the list is empty, an
// index is out of bounds, the indices are not strictly consecutive, a word has no range, or a
// range does not begin where the previous one ended. Example: indices 4 and 5 with ranges 3..5 and
// 5..7 give 3..7, while ranges 3..5 and 6..7 give nullopt.
std::optional<VocabularyRescorer::IndexRange> VocabularyRescorer::tokenRange(const std::vector<int>& forIndices,
                                                                             const std::vector<WordTiming>& in) {
    if (forIndices.empty()) return std::nullopt;
    for (const int index : forIndices) {
        if (index < 0 || static_cast<std::size_t>(index) >= in.size()) return std::nullopt;
    }
    const auto& first = in[static_cast<std::size_t>(forIndices.front())].tokenRange;
    if (!first) return std::nullopt;
    IndexRange range = *first;
    for (std::size_t k = 1; k < forIndices.size(); ++k) {
        if (forIndices[k] != forIndices[k - 1] + 1) return std::nullopt;
        const auto& next = in[static_cast<std::size_t>(forIndices[k])].tokenRange;
        if (!next || next->lowerBound != range.upperBound) return std::nullopt;
        range.upperBound = next->upperBound;
    }
    return range;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::runPass(const std::string& transcript,
                                                              const std::vector<WordTiming>& wordTimings,
                                                              const LogProbs& logProbs, double frameDuration, float cbw,
                                                              double marginSeconds, float minSimilarity,
                                                              CandidateEvidenceCollector* candidateEvidence) const {
    return useBKTree ? rescoreWithConstrainedCTCWordCentric(transcript, wordTimings, logProbs, frameDuration, cbw,
                                                            marginSeconds, minSimilarity, candidateEvidence)
                     : rescoreWithConstrainedCTCTermCentric(transcript, wordTimings, logProbs, frameDuration, cbw,
                                                            marginSeconds, minSimilarity, candidateEvidence);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const LogProbs& logProbs, double frameDuration,
                                                                      float cbw, double marginSeconds,
                                                                      float minSimilarity) const {
    // No collector is passed, so only the rewritten text and the list of replacements come back.
    return runPass(transcript, buildWordTimings(tokenTimings), logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                   nullptr);
}

VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const LogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    const auto wordTimings = buildWordTimings(tokenTimings);
    CandidateEvidenceCollector collector;
    collector.baseText = transcript;
    // baseWords follows the word-timing order, so a candidate's spanIndices also index baseWords.
    for (const auto& word : wordTimings) collector.baseWords.push_back(word.word);
    // The UTF-8 ranges are aligned once, before the pass runs, from the untouched transcript.
    collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(transcript, collector.baseWords);
    runPass(transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity, &collector);
    // The text the pass rewrote is discarded. The output carries the original transcript and the
    // candidates the pass recorded.
    return {transcript, collector.baseWords, std::move(collector.candidates)};
}

bool isWordBoundary(const std::string& tokenText) {
    // starts_with compares bytes, so only a plain ASCII space counts as a boundary, not other
    // white space.
    return tokenText.starts_with(ASRConstants::sentencePieceWordBoundary) || tokenText.starts_with(" ");
}

std::string stripWordBoundaryPrefix(const std::string& tokenText) {
    constexpr std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    // The mark is tested first and only one prefix is removed, so '▁ x' keeps its space.
    if (tokenText.starts_with(mark)) return tokenText.substr(mark.size());
    if (tokenText.starts_with(" ")) return tokenText.substr(1);
    return tokenText;
}

}  // namespace dorive
