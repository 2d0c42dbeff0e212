/*
 * Decodes CTC output with a prefix beam search and optional word-level language-model scoring. In
 * each frame, every surviving beam spawns a blank continuation and extensions by the frame's top
 * tokenCandidates non-blank tokens. BeamSet merges hypotheses that reach the same prefix by
 * log-adding their scores. Word pieces accumulate per beam, and a piece starting with the word
 * boundary mark gets the finished word scored by the ARPA model. After sorting, beams beyond
 * beamWidth are dropped; at the end any open word is scored and the best total is decoded.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/CtcBeamSearch.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/CtcGreedyDecoder.hpp"
#include "Dorive/Shared/ASRConstants.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace dorive {

namespace {

constexpr float logZero = -std::numeric_limits<float>::infinity();

// Mixes the length and each id in sequence, so the order of ids affects the hash.
struct PrefixHash {
    std::size_t operator()(const std::vector<std::int64_t>& prefix) const {
        std::size_t hash = prefix.size();
        for (const std::int64_t id : prefix) hash ^= std::hash<std::int64_t>{}(id) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
        return hash;
    }
};

// The hypotheses of one frame, one per prefix, kept in the order they were first reached.
class BeamSet {
public:
    // The returned pointer is valid only until the next add, which may reallocate beams_.
    CtcBeam* find(const std::vector<std::int64_t>& prefix) {
        const auto found = index_.find(prefix);
        return found == index_.end() ? nullptr : &beams_[found->second];
    }
    void add(CtcBeam beam) {
        index_.emplace(beam.prefix, beams_.size());
        beams_.push_back(std::move(beam));
    }
    // This empties the set; it is called once per frame.
    std::vector<CtcBeam> take() { return std::move(beams_); }

private:
    std::vector<CtcBeam> beams_;
    std::unordered_map<std::vector<std::int64_t>, std::size_t, PrefixHash> index_;
};

std::string wordFromPieces(const std::vector<std::string>& pieces) {
    std::string word;
    for (const auto& piece : pieces) word += piece;
    return word;
}

struct WordStep {
    std::vector<std::string> pieces;
    std::optional<std::string> prevWord;
    float increment = 0;
};

// A piece without the boundary mark extends the current word. A marked piece closes the word built
// so far: that word is scored into the increment and becomes prevWord, and the new word starts
// with the piece minus the mark. E.g. pieces ["ca","t"] followed by a marked "on" score "cat" and
// leave pieces ["on"]. An unknown token adds an empty piece.
WordStep languageModelStep(const CtcBeam& beam, std::int64_t token, const CtcVocabulary& vocabulary,
                           const ARPALanguageModel& lm, float lmWeight, float wordBonus) {
    const auto found = vocabulary.find(token);
    const std::string piece = found == vocabulary.end() ? std::string() : found->second;
    constexpr std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    WordStep step{beam.wordPieces, beam.prevWord, 0};
    if (!piece.starts_with(mark)) {
        step.pieces.push_back(piece);
        return step;
    }
    const std::string word = wordFromPieces(beam.wordPieces);
    // A mark with no pending pieces, as at the very start, scores nothing.
    if (!word.empty()) {
        step.increment = wordBonus + lmWeight * lm.score(word, beam.prevWord);
        step.prevWord = word;
    }
    step.pieces.clear();
    if (piece.size() > mark.size()) step.pieces.push_back(piece.substr(mark.size()));
    return step;
}

}  // namespace

// Factoring out the larger value keeps the arguments of exp at or below zero. E.g. a=-1 and b=-2
// give -1 + log(1 + e^-1), about -0.687.
float logAddExp(float a, float b) {
    if (a == logZero) return b;
    if (b == logZero) return a;
    const float m = a > b ? a : b;
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, int tokenCandidates) {
    // A negative width returns empty at once; a zero width trims every beam after the first frame,
    // so the result is empty at the end.
    if (logProbs.empty() || logProbs.front().empty() || beamWidth < 0) return "";
    const auto width = static_cast<std::int64_t>(logProbs.front().size());
    const auto valueAt = [](const std::vector<float>& row, std::int64_t id) {
        return id >= 0 && id < static_cast<std::int64_t>(row.size()) ? row[static_cast<std::size_t>(id)] : logZero;
    };
    std::vector<std::int64_t> candidates;
    for (std::int64_t id = 0; id < width; ++id) {
        if (id != blankId) candidates.push_back(id);
    }
    // E.g. with 1025 columns, blank 1024 and tokenCandidates 8, there are 1024 candidates and 8
    // are tried per frame.
    const std::size_t kept = std::min(candidates.size(), static_cast<std::size_t>(std::max(tokenCandidates, 0)));

    // The search starts from the empty prefix, certain to end in blank (log 1 = 0) and impossible
    // to end in a token.
    std::vector<CtcBeam> current{CtcBeam{{}, 0, logZero, 0, {}, std::nullopt}};
    std::vector<std::int64_t> order(candidates.size());
    for (const auto& row : logProbs) {
        const float blank = valueAt(row, blankId);
        order = candidates;
        // The sort is stable so tokens with equal probability keep id order, which makes results
        // reproducible.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::int64_t a, std::int64_t b) { return valueAt(row, a) > valueAt(row, b); });

        BeamSet next;
        for (const CtcBeam& beam : current) {
            // A blank keeps the prefix and takes in both ways the beam could have ended.
            const float blankScore = blank + beam.totalAcoustic();
            if (CtcBeam* same = next.find(beam.prefix)) {
                same->pBlank = logAddExp(same->pBlank, blankScore);
            } else {
                next.add(CtcBeam{beam.prefix, blankScore, logZero, beam.lmScore, beam.wordPieces, beam.prevWord});
            }
            for (std::size_t c = 0; c < kept; ++c) {
                const std::int64_t token = order[c];
                const float p = valueAt(row, token);
                WordStep step{beam.wordPieces, beam.prevWord, 0};
                // Without a model, the step carries the beam's word state unchanged with a zero
                // increment.
                if (lm) step = languageModelStep(beam, token, vocabulary, *lm, lmWeight, wordBonus);

                float extendScore = p + beam.totalAcoustic();
                // Repeating the last token with no blank between collapses into the same prefix
                // and feeds its non-blank score. Only paths ending in blank can form a real
                // repeat, so the extension uses pBlank.
                if (beam.lastToken() == token) {
                    CtcBeam* same = next.find(beam.prefix);  // present since the blank step
                    same->pNonBlank = logAddExp(same->pNonBlank, p + beam.pNonBlank);
                    extendScore = p + beam.pBlank;
                }
                std::vector<std::int64_t> extended = beam.prefix;
                extended.push_back(token);
                // When another beam already reached this prefix, only its acoustic score grows;
                // the first arrival's lmScore and word state are kept.
                if (CtcBeam* existing = next.find(extended)) {
                    existing->pNonBlank = logAddExp(existing->pNonBlank, extendScore);
                } else {
                    next.add(CtcBeam{std::move(extended), logZero, extendScore, beam.lmScore + step.increment,
                                     std::move(step.pieces), std::move(step.prevWord)});
                }
            }
        }
        current = next.take();
        // The sort is stable so ties keep the order in which beams were first reached.
        std::stable_sort(current.begin(), current.end(),
                         [](const CtcBeam& a, const CtcBeam& b) { return a.total() > b.total(); });
        if (current.size() > static_cast<std::size_t>(beamWidth)) current.resize(static_cast<std::size_t>(beamWidth));
    }

    // Words still open after the last frame are scored so that beams are compared on complete
    // words.
    if (lm) {
        for (CtcBeam& beam : current) {
            const std::string word = wordFromPieces(beam.wordPieces);
            if (!word.empty()) beam.lmScore += wordBonus + lmWeight * lm->score(word, beam.prevWord);
        }
    }
    if (current.empty()) return "";
    // A scan is needed because the final word scores can reorder beams after the last sort; the
    // strict > keeps the earliest beam on ties.
    const CtcBeam* best = &current.front();
    for (const CtcBeam& beam : current) {
        if (beam.total() > best->total()) best = &beam;
    }
    return decodeCtcTokenIds(best->prefix, vocabulary);
}

std::string ctcBeamSearch(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, int tokenCandidates) {
    // Batch 0 is copied into frames first, then the vector version runs.
    return ctcBeamSearch(ctcFramesOf(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace dorive
