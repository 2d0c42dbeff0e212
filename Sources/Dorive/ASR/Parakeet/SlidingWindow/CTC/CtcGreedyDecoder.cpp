/*
 * Turns CTC output into text: it picks the top token per frame, collapses repeats and blanks, and
 * maps ids through the vocabulary. ctcFramesOf copies batch 0 of a three-dimensional array into
 * per-frame vectors and is also used by the beam search. decodeCtcTokenIds turns word boundary
 * marks into spaces and is the final step shared by both decoders.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/CtcGreedyDecoder.hpp"

#include "Dorive/Shared/ASRConstants.hpp"
#include "Platform/Text/Unicode.hpp"

#include <limits>
#include <optional>

namespace dorive {

namespace {

// Repeats merge only when adjacent, and a blank between them keeps both. E.g. [5,5,0,5,7] with
// blank 0 gives [5,5,7].
std::vector<std::int64_t> collapse(const std::vector<std::int64_t>& best, std::int64_t blankId) {
    std::vector<std::int64_t> ids;
    std::optional<std::int64_t> previous;
    for (const std::int64_t token : best) {
        if (token != blankId && token != previous) ids.push_back(token);
        previous = token;
    }
    return ids;
}

}  // namespace

std::vector<std::vector<float>> ctcFramesOf(const platform::ml::MLMultiArray& logProbs) {
    const auto& shape = logProbs.shape();
    // Fewer than three dimensions or an empty batch yields no frames; any dimensions past the
    // third stay at index 0.
    if (shape.size() < 3 || shape[0] < 1) return {};
    std::vector<std::int64_t> index(shape.size(), 0);
    std::vector<std::vector<float>> frames(static_cast<std::size_t>(shape[1]));
    for (std::int64_t t = 0; t < shape[1]; ++t) {
        auto& frame = frames[static_cast<std::size_t>(t)];
        frame.reserve(static_cast<std::size_t>(shape[2]));
        index[1] = t;
        for (std::int64_t v = 0; v < shape[2]; ++v) {
            index[2] = v;
            // Subscript indexing follows the array's own layout and converts its element type to
            // float.
            frame.push_back(logProbs[std::span<const std::int64_t>(index)].floatValue());
        }
    }
    return frames;
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    std::vector<std::int64_t> best;
    for (const auto& frame : logProbs) {
        // Empty frames are skipped instead of producing a token; the strict > below keeps the
        // first of tied maxima.
        if (frame.empty()) continue;
        std::size_t top = 0;
        for (std::size_t k = 1; k < frame.size(); ++k) {
            if (frame[k] > frame[top]) top = k;
        }
        best.push_back(static_cast<std::int64_t>(top));
    }
    return decodeCtcTokenIds(collapse(best, blankId), vocabulary);
}

std::string ctcGreedyDecode(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    std::vector<std::int64_t> best;
    for (const auto& frame : ctcFramesOf(logProbs)) {
        // A running maximum from minus infinity: a frame of only minus infinity or NaN gives token 0.
        float top = -std::numeric_limits<float>::infinity();
        std::size_t topIndex = 0;
        for (std::size_t k = 0; k < frame.size(); ++k) {
            if (frame[k] > top) {
                top = frame[k];
                topIndex = k;
            }
        }
        best.push_back(static_cast<std::int64_t>(topIndex));
    }
    return decodeCtcTokenIds(collapse(best, blankId), vocabulary);
}

std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary) {
    std::string joined;
    for (const std::int64_t id : ids) {
        // Ids missing from the vocabulary contribute nothing.
        const auto found = vocabulary.find(id);
        if (found != vocabulary.end()) joined += found->second;
    }
    constexpr std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    std::string text;
    for (std::size_t at = 0; at < joined.size();) {
        // E.g. a marked "he" followed by "llo" joins to " hello", which the trim turns into
        // "hello".
        if (joined.compare(at, mark.size(), mark) == 0) {
            text += ' ';
            at += mark.size();
        } else {
            text += joined[at++];
        }
    }
    // Only horizontal white space at the ends is trimmed; inner spaces stay.
    return platform::text::trimmedHorizontalWhitespace(text);
}

}  // namespace dorive
