/*
 * Corrects a finished transcript with custom-vocabulary terms that a CTC keyword spotter finds in
 * the same audio. load builds the spotter and tokenizer. boost encodes the terms that lack CTC
 * ids, runs the spotter and passes its detections to apply. apply keeps each term's best
 * detection. For each term not already in the text it replaces the most similar run of words or,
 * when allowed, inserts the term where its start time points.
 */
#include "Dorive/ASR/Canary/CanaryKeywordBooster.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace dorive {

namespace {

// Splits on single spaces only and drops empty pieces: "a  b " gives ["a", "b"]; tabs and newlines
// stay inside words.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(' ', start);
        const auto piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) words.push_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return words;
}

std::string join(const std::vector<std::string>& words, std::size_t from, std::size_t count) {
    std::string text;
    for (std::size_t i = from; i < from + count && i < words.size(); ++i) {
        if (i > from) text += ' ';
        text += words[i];
    }
    return text;
}

struct Candidate {
    CustomVocabularyTerm term;
    float score;
    double startTime;
};

}  // namespace

// Builds a ctc110m spotter with fixed settings; its sample rate and window equal CanaryConfig's
// sampleRate and maxSamples, while its overlap is smaller than chunkOverlapSamples.
CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    CtcModels models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    auto tokenizer = CtcTokenizer::load(CtcTokenizer::getCtcModelDirectory());
    CtcKeywordSpotter spotter(std::move(models), 1024);
    spotter.sampleRate = 16000;
    spotter.maxModelSamples = 240000;
    spotter.chunkOverlapSamples = 32000;
    spotter.debugMode = false;
    spotter.temperature = 1.0f;
    spotter.blankBias = 0.0f;
    return {std::move(spotter), std::move(tokenizer), minScore, minSimilarity, 0.97f, insertOnMiss, insertScoreFloor};
}

std::string CanaryKeywordBooster::normalize(const std::string& text) {
    std::vector<char32_t> kept;
    // Lower-cases first, then drops every code point isPunctuation reports, so spaces remain and
    // words stay separated.
    for (const char32_t c : platform::text::codePoints(platform::text::lowercased(text))) {
        if (!platform::text::isPunctuation(c)) kept.push_back(c);
    }
    return platform::text::fromCodePoints(kept);
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
    CustomVocabularyContext result = vocabulary;
    for (auto& term : result.terms) {
        // Terms that already carry CTC ids are kept as they are. The rest are rebuilt with the
        // tokenizer's encoding, or with no CTC ids when there is no tokenizer.
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) continue;
        term = CustomVocabularyTerm(term.text, term.weight, term.aliases, term.tokenIds,
                                    tokenizer ? std::optional(tokenizer->encode(term.text)) : std::nullopt, std::nullopt);
    }
    return result;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript, std::span<const float> audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
    const auto spotted = spotter.spotKeywordsWithLogProbs(audioSamples, tokenized(vocabulary), minScore);
    return apply(transcript, audioSamples.size(), spotted.detections);
}

CanaryKeywordBooster::Result CanaryKeywordBooster::apply(const std::string& transcript, std::size_t sampleCount,
                                                         const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) const {
    // The best detection of each term (by lower-cased text); an equal score keeps the earlier one.
    std::map<std::string, Candidate> best;
    std::vector<std::string> order;
    for (const auto& detection : detections) {
        if (detection.score < minScore) continue;
        const auto& key = detection.term.textLowercased;
        const auto found = best.find(key);
        if (found == best.end()) {
            best.emplace(key, Candidate{detection.term, detection.score, detection.startTime});
            order.push_back(key);
        } else if (detection.score > found->second.score) {
            found->second = Candidate{detection.term, detection.score, detection.startTime};
        }
    }
    Result result;
    for (const auto& [key, candidate] : best) result.detected.push_back(candidate.term.text);
    std::sort(result.detected.begin(), result.detected.end());
    // With no detection at or above minScore, the transcript is returned unchanged and nothing is
    // applied.
    if (best.empty()) {
        result.text = transcript;
        return result;
    }

    std::vector<Candidate> candidates;
    for (const auto& key : order) candidates.push_back(best.at(key));
    // Longer terms go first, so a multi-word term can claim its words before a shorter term
    // rewrites part of them. Equal lengths go by higher score, and full ties keep first-seen
    // order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        const auto wordsA = splitWords(a.term.text).size(), wordsB = splitWords(b.term.text).size();
        if (wordsA != wordsB) return wordsA > wordsB;
        return a.score > b.score;
    });

    auto words = splitWords(transcript);
    // Audio length in seconds at 16 kHz, at least one millisecond so that an empty input cannot
    // divide by zero.
    const double duration = std::max(static_cast<double>(sampleCount) / 16000.0, 0.001);
    for (const auto& candidate : candidates) {
        const auto& term = candidate.term;
        // Checked against the current, possibly already edited words, as a case-insensitive
        // substring: a term "cat" counts as present in "category".
        if (platform::text::lowercased(join(words, 0, words.size())).find(term.textLowercased) != std::string::npos) continue;
        const auto termWords = splitWords(term.text);
        const std::size_t n = std::max<std::size_t>(termWords.size(), 1);
        std::optional<std::size_t> bestStart;
        float bestSimilarity = 0;
        // Slides a window of the term's word count over the transcript; only a strictly higher
        // similarity moves it, so ties keep the earliest window and a similarity of 0 selects
        // none.
        for (std::size_t start = 0; words.size() >= n && start + n <= words.size(); ++start) {
            const float similarity = VocabularyRescorer::stringSimilarity(normalize(join(words, start, n)), term.textLowercased);
            if (similarity > bestSimilarity) {
                bestSimilarity = similarity;
                bestStart = start;
            }
        }
        // A window this similar is the term already written (with inner punctuation, say): nothing to add.
        if (bestStart && bestSimilarity >= maxSimilarity) continue;
        // A window at least minSimilarity similar is swapped in place for the term's words.
        if (bestStart && bestSimilarity >= minSimilarity) {
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(*bestStart),
                        words.begin() + static_cast<std::ptrdiff_t>(*bestStart + n));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestStart), termWords.begin(), termWords.end());
            result.applied.push_back(term.text);
            continue;
        }
        // Insertion needs the option on, a score of at least insertScoreFloor, and at least one
        // transcript word.
        if (!insertOnMiss || candidate.score < insertScoreFloor || words.empty()) continue;
        // Start time as a share of the audio: 3 s into 10 s of audio with 8 words gives 0.3 x 8 =
        // 2.4, rounded to 2, so the term goes before the third word.
        double fraction = std::clamp(candidate.startTime / duration, 0.0, 1.0);
        // std::clamp passes a NaN through unchanged, so this check is what turns it into 0.
        if (!(fraction >= 0.0)) fraction = 0.0;  // a time that is not a number goes first
        const auto position = std::min(static_cast<std::size_t>(std::round(fraction * static_cast<double>(words.size()))),
                                        words.size());
        words.insert(words.begin() + static_cast<std::ptrdiff_t>(position), termWords.begin(), termWords.end());
        result.applied.push_back(term.text);
    }
    // Rejoined with single spaces, so runs of spaces or leading spaces from the original
    // transcript are not preserved.
    result.text = join(words, 0, words.size());
    return result;
}

}  // namespace dorive
