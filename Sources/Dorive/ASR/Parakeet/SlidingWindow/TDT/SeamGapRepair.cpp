/*
 * Recovers words the sliding-window decode left out at chunk seams: it looks for wide gaps between
 * consecutive tokens, checks that the audio inside has enough loud frames, decodes a fresh window
 * over the gap and splices in the tokens that fall strictly inside it. A loudness threshold comes
 * from adaptiveSpeechRmsThreshold and is used by speechLikeSeconds to decide which gaps hold
 * speech. repairSeamGaps runs up to three passes, each over a snapshot of the run, collecting
 * found tokens and merging them by timestamp only after the pass. Recovered tokens are trimmed so
 * they neither repeat the real word on either side of the gap nor start with a piece that cannot
 * be spliced.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/ChunkTokenLookup.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/EncoderFrameGrid.hpp"
#include "Platform/Text/Format.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace dorive {

namespace {

// A gap is decoded only when at least this much of it is loud frames.
constexpr double speechNeededSeconds = 0.5;
// Frames within which a recovered token that repeats an anchor word is taken to be that same word.
constexpr std::int64_t anchorDistance = 6;
// The cap counts gaps tried across all passes, whether or not they yielded tokens.
constexpr int maxAttempts = 32;
constexpr int passes = 3;

// Empty pieces are false, and any single code point that is neither punctuation nor a symbol makes
// the piece false.
bool punctuationOrSymbols(const std::string& piece) {
    if (piece.empty()) return false;
    for (const char32_t scalar : platform::text::codePoints(piece)) {
        if (!platform::text::isPunctuation(scalar) && !platform::text::isSymbol(scalar)) return false;
    }
    return true;
}

// In the vocabulary, not empty, and nothing but punctuation and symbols.
bool punctuationOnly(const Vocabulary& vocabulary, std::int64_t token) {
    const std::string* piece = pieceOf(vocabulary, token);
    return piece && punctuationOrSymbols(*piece);
}

// Equal ids match outright; otherwise both pieces must exist and compare equal after lowercasing,
// so a token missing from the vocabulary never matches another id.
bool sameWordByPiece(const Vocabulary& vocabulary, std::int64_t a, std::int64_t b) {
    if (a == b) return true;
    const std::string* left = pieceOf(vocabulary, a);
    const std::string* right = pieceOf(vocabulary, b);
    return left && right && platform::text::lowercased(*left) == platform::text::lowercased(*right);
}

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

// The sum of squares is divided by the frame size rather than the window's length, which gives the
// true RMS because speechLikeSeconds only passes full frames.
double rms(const std::vector<float>& window) {
    double sum = 0;
    for (const float sample : window) sum += static_cast<double>(sample) * sample;
    return std::sqrt(sum / static_cast<double>(encoderFrameSamples));
}

}  // namespace

// The threshold is 0.3 times the 75th-percentile RMS of the nonzero frames, clamped to [0.0005,
// 0.008]; all-silent frames are skipped so digital silence does not pull the percentile down. With
// 10 levels the position is min(9, 7) = 7, and a level of 0.02 gives 0.006, while 0.1 gives 0.03,
// which is clamped to 0.008.
float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    std::vector<float> levels;
    for (std::int64_t start = 0; start + encoderFrameSamples <= totalSamples; start += encoderFrameSamples) {
        const auto window = read(start, start + encoderFrameSamples);
        float sum = 0;
        for (const float sample : window) sum += sample * sample;
        if (sum > 0) levels.push_back(std::sqrt(sum / static_cast<float>(encoderFrameSamples)));
    }
    if (levels.empty()) return 0.008f;
    std::sort(levels.begin(), levels.end());
    const std::size_t n = levels.size();
    const std::size_t position = std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * 0.75));
    return std::clamp(levels[position] * 0.3f, 0.0005f, 0.008f);
}

// Only whole frames are checked, so a range of 7.5 frames tests 7 of them, and the result is the
// count of loud frames times the frame length.
double ChunkProcessor::speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const {
    int count = 0;
    for (std::int64_t start = from; start + encoderFrameSamples <= to; start += encoderFrameSamples) {
        if (rms(read(start, start + encoderFrameSamples)) > threshold) ++count;
    }
    return count * encoderFrameSeconds;
}

TokenRun ChunkProcessor::repairSeamGaps(const TokenRun& input, AsrManager& engine, int decoderLayers,
                                        int maxModelSamples, double minGapSeconds, float speechRmsThreshold,
                                        const std::optional<SpliceSafeIds>& spliceSafeTokenIds,
                                        const Vocabulary& vocabulary, std::optional<Language> language,
                                        std::stop_token stop) const {
    // Gaps narrower than two frames are never tried, however small minGapSeconds is.
    const std::int64_t minGapFrames =
        std::max<std::int64_t>(2, static_cast<std::int64_t>(minGapSeconds / encoderFrameSeconds));
    // The decode window is the largest whole number of frames that fits in maxModelSamples less
    // 160 samples, and never less than one frame.
    const std::int64_t windowSamples = std::max<std::int64_t>(
        encoderFrameSamples, (maxModelSamples - 160) / encoderFrameSamples * encoderFrameSamples);
    TokenRun current = input;
    std::set<std::int64_t> attempted;
    int attempts = 0;

    // The decoded tokens of one window, or none when the decode gave nothing usable.
    const auto decodeWindow = [&](std::int64_t windowStart, std::int64_t windowEnd) -> TokenRun {
        // Each window decodes from a reset state, so nothing carries over from the main decode.
        TdtDecoderState state = TdtDecoderState::make(decoderLayers);
        state.reset();
        std::vector<float> samples = read(windowStart, windowEnd, static_cast<std::size_t>(maxModelSamples));
        // The model input is always maxModelSamples long, with zeros after the real audio, while
        // the true length and its frame count (rounded up) are passed separately.
        if (samples.size() < static_cast<std::size_t>(maxModelSamples)) samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
        const std::int64_t length = windowEnd - windowStart;
        const auto inference = engine.executeMLInferenceWithTimings(
            samples, static_cast<int>(length),
            static_cast<int>((length + encoderFrameSamples - 1) / encoderFrameSamples), state, 0,
            windowStart + windowSamples >= totalSamples, static_cast<int>(windowStart / encoderFrameSamples), language,
            std::nullopt, std::nullopt, stop);
        // A failed alignment yields an empty run, which the caller treats as "nothing found".
        return alignedTokenRun(inference.hypothesis, inference.encoderSequenceLength).value_or(TokenRun{});
    };

    for (int pass = 0; pass < passes; ++pass) {
        // Gaps are found on the state at the start of the pass, so tokens recovered in this pass
        // cannot change its indices.
        const TokenRun snapshot = current;
        TokenRun pending;
        for (std::size_t k = 0; k + 1 < snapshot.size(); ++k) {
            if (attempts >= maxAttempts) break;
            // A zero-length token still occupies one frame: a token at frame 100 with duration 0
            // and a next token at 105 give a gap from 101 to 105.
            const std::int64_t gapStart = snapshot[k].timestamp + std::max<std::int64_t>(snapshot[k].duration, 1);
            const std::int64_t gapEnd = snapshot[k + 1].timestamp;
            if (gapEnd - gapStart < minGapFrames) continue;
            // Gaps are keyed by their start frame, so a gap tried in one pass is not decoded again
            // in a later pass.
            if (attempted.contains(gapStart)) continue;
            const std::int64_t startSample = gapStart * encoderFrameSamples;
            const std::int64_t endSample = std::min(totalSamples, gapEnd * encoderFrameSamples);
            if (startSample >= endSample || speechLikeSeconds(startSample, endSample, speechRmsThreshold) < speechNeededSeconds) {
                continue;
            }
            // The gap is marked as tried only once it passed the speech check, so quiet gaps do
            // not use up attempts.
            attempted.insert(gapStart);

            // The nearest real words on either side of the gap.
            std::size_t leftAnchor = k;
            while (leftAnchor > 0 && punctuationOnly(vocabulary, snapshot[leftAnchor].token)) --leftAnchor;
            // Both scans stop at the ends of the run, so an anchor can itself be punctuation when
            // only punctuation lies that way.
            std::size_t rightAnchor = k + 1;
            while (rightAnchor + 1 < snapshot.size() && punctuationOnly(vocabulary, snapshot[rightAnchor].token)) ++rightAnchor;

            TokenRun found;
            // First a window starting at the gap, then one centred on it; the second is used only
            // if the first yields nothing.
            for (const std::int64_t candidate : {startSample, (startSample + endSample) / 2 - windowSamples / 2}) {
                // The start is clamped into [0, totalSamples - windowSamples], or to 0 when the
                // audio is shorter than a window, and then snapped down to a frame boundary.
                std::int64_t windowStart = std::max<std::int64_t>(0, std::min(candidate, totalSamples - windowSamples));
                windowStart = windowStart / encoderFrameSamples * encoderFrameSamples;
                const std::int64_t windowEnd = std::min(totalSamples, windowStart + windowSamples);
                if (windowStart >= windowEnd) continue;
                TokenRun candidates;
                for (const auto& token : decodeWindow(windowStart, windowEnd)) {
                    // Only tokens strictly inside the gap are kept: for a gap from 101 to 105 that
                    // is frames 102 and 103.
                    if (token.timestamp > gapStart && token.timestamp < gapEnd - 1) candidates.push_back(token);
                }
                auto first = candidates.begin();
                auto last = candidates.end();
                // A recovery may not begin with a token that cannot start a splice.
                if (spliceSafeTokenIds) {
                    while (first != last && !isSpliceSafe(*spliceSafeTokenIds, first->token)) ++first;
                }
                const ChunkToken& leftWord = snapshot[leftAnchor];
                // Leading tokens that repeat the left anchor word within six frames of it are
                // dropped, since they are that word decoded again.
                while (first != last && sameWordByPiece(vocabulary, leftWord.token, first->token) &&
                       distance(first->timestamp, leftWord.timestamp) <= anchorDistance) {
                    ++first;
                }
                const ChunkToken& rightWord = snapshot[rightAnchor];
                // Likewise trailing repeats of the right anchor are dropped from the end.
                while (first != last && sameWordByPiece(vocabulary, rightWord.token, (last - 1)->token) &&
                       distance(rightWord.timestamp, (last - 1)->timestamp) <= anchorDistance) {
                    --last;
                }
                // After trimming, the new first token must again be splice-safe and also not
                // punctuation only.
                if (spliceSafeTokenIds) {
                    while (first != last && (!isSpliceSafe(*spliceSafeTokenIds, first->token) ||
                                             punctuationOnly(vocabulary, first->token))) {
                        ++first;
                    }
                }
                found.assign(first, last);
                if (!found.empty()) break;
            }
            // Counted once per gap, after both windows were tried.
            ++attempts;
            if (!found.empty()) {
                logger.info("Seam-gap repair: recovered " + std::to_string(found.size()) + " tokens in " +
                            platform::format("%.2fs", static_cast<double>(gapStart) * encoderFrameSeconds) + "\u2013" +
                            platform::format("%.2fs", static_cast<double>(gapEnd) * encoderFrameSeconds) + " gap");
                pending.insert(pending.end(), found.begin(), found.end());
            }
        }
        // A pass that recovers nothing ends the repair, since a later pass would see the same gaps
        // already marked as tried.
        if (pending.empty()) return current;
        current.insert(current.end(), pending.begin(), pending.end());
        // The stable sort keeps existing tokens ahead of recovered ones that share a timestamp.
        std::stable_sort(current.begin(), current.end(),
                         [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
    }
    return current;
}

}  // namespace dorive
