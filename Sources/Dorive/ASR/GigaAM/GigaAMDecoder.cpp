/*
 * Post-processing around a GigaAM model call, in the order the manager uses it: chunks splits long
 * audio at quiet points, argmax picks each frame's best class from the logits, collapse keeps the
 * first frame of each non-blank run, emissions turns those classes into vocabulary pieces timed
 * from the chunk's offset, and text and words join the pieces of all chunks. Every function is
 * static and none keeps state between calls.
 */
#include "Dorive/ASR/GigaAM/GigaAMDecoder.hpp"

#include "Dorive/ASR/GigaAM/GigaAMError.hpp"
#include "Dorive/Shared/ASRConstants.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Numerics/FrameEnergy.hpp"
#include "Platform/Numerics/Half.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace dorive {

namespace ml = platform::ml;

namespace {

// True when every code point of the piece is one of these marks; an empty piece would count as
// punctuation, which is why words drops empty pieces before asking.
bool isGigaAMPunctuation(std::string_view piece) {
    static const std::u32string marks = U".,?!:;\u00BB\u2014\"";
    const auto points = platform::text::codePoints(piece);
    return std::all_of(points.begin(), points.end(), [](char32_t c) { return marks.find(c) != std::u32string::npos; });
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> GigaAMDecoder::chunks(std::span<const float> samples) {
    const std::size_t n = samples.size();
    // Audio of up to 25 s, including empty audio, stays one piece.
    if (n <= pieceSamples) return {{0, n}};
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = start + pieceSamples;
        if (end >= n) {
            pieces.emplace_back(start, n);
            return pieces;
        }
        // With the present constants end - quietSearchSpan (start + 368000) always wins; the max
        // keeps every cut at least 12.5 s past the piece's start should they change.
        const std::size_t searchStart = std::max(end - quietSearchSpan, start + shortestCutPiece);
        // Fallback cut window, used only if no frame gets scored.
        std::size_t bestStart = end - quietWindow;
        float bestMean = std::numeric_limits<float>::max();
        const auto searched = samples.subspan(searchStart, end - searchStart);
        const auto energies = platform::numerics::frameEnergies(
            searched, quietWindow, quietStep, platform::numerics::wholeFrameCount(searched.size(), quietWindow, quietStep),
            platform::numerics::EnergyMeasure::meanSquare);
        for (std::size_t i = 0; i < energies.size(); ++i) {
            // Strict comparison keeps the earliest of equally quiet windows.
            if (energies[i] < bestMean) {
                bestMean = energies[i];
                bestStart = searchStart + i * quietStep;
            }
        }
        // The cut falls in the middle of the chosen 1600-sample window: for a first piece searched
        // from 368000, a quietest frame i = 10 gives bestStart 376000 and cut 376800, where the
        // next piece starts.
        const std::size_t cut = bestStart + quietStep;
        pieces.emplace_back(start, cut);
        if (cut >= n) return pieces;
        start = cut;
    }
}

std::vector<int> GigaAMDecoder::argmax(const ml::MLMultiArray& logits, std::size_t frames, std::size_t classes) {
    const auto type = logits.dataType();
    if (type != ml::MLMultiArrayDataType::float16 && type != ml::MLMultiArrayDataType::float32 &&
        type != ml::MLMultiArrayDataType::float64) {
        // The payload is the data type's raw value.
        throw GigaAMError::contract(GigaAMError::Kind::logitType, static_cast<std::int64_t>(ml::rawValue(type)));
    }
    if (frames == 0 || classes == 0) return {};
    // Scores of an empty batch would be read from outside the array: there is no first batch, so no frames.
    if (logits.shape().size() != 3 || logits.shape()[0] < 1) return {};

    // The whole run of storage the array spans, as floats.
    std::int64_t span = 1;
    // Counts the elements from the first to the last one the strides reach: for shape [1, 2499,
    // 257] with dense strides [642243, 257, 1] this is 1 + 2498 × 257 + 256 = 642243, the whole
    // array.
    for (std::size_t d = 0; d < logits.shape().size(); ++d) {
        span += (logits.shape()[d] - 1) * logits.strides()[d];
    }
    // Every storage type is widened or copied into one float buffer so the scan below reads a
    // single layout.
    std::vector<float> values(static_cast<std::size_t>(span));
    switch (type) {
        case ml::MLMultiArrayDataType::float16:
            platform::numerics::convertHalfToFloat(
                {logits.data<const platform::numerics::HalfBits>(), values.size()}, values);
            break;
        case ml::MLMultiArrayDataType::float32:
            std::memcpy(values.data(), logits.dataPointer(), values.size() * sizeof(float));
            break;
        default:
            std::transform(logits.data<const double>(), logits.data<const double>() + values.size(), values.begin(),
                           [](double v) { return static_cast<float>(v); });
            break;
    }

    const auto frameStride = static_cast<std::size_t>(logits.strides()[1]);
    const auto classStride = static_cast<std::size_t>(logits.strides()[2]);
    std::vector<int> best(frames, 0);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* row = values.data() + f * frameStride;
        // Class 0 is the starting best, and the strict comparison leaves ties with the lower
        // class.
        float top = row[0];
        for (std::size_t c = 1; c < classes; ++c) {
            if (row[c * classStride] > top) {
                top = row[c * classStride];
                best[f] = static_cast<int>(c);
            }
        }
    }
    return best;
}

std::vector<std::pair<int, std::size_t>> GigaAMDecoder::collapse(std::span<const int> frameClasses, int blank) {
    std::vector<std::pair<int, std::size_t>> pieces;
    // Starting from -1 lets a non-blank first frame count; a blank in between makes a repeated
    // class count again, so [5, 5, 256, 5, 7] gives (5, 0), (5, 3), (7, 4).
    int previous = -1;
    for (std::size_t frame = 0; frame < frameClasses.size(); ++frame) {
        const int current = frameClasses[frame];
        if (current != blank && current != previous) pieces.emplace_back(current, frame);
        previous = current;
    }
    return pieces;
}

std::vector<GigaAMEmission> GigaAMDecoder::emissions(std::span<const std::pair<int, std::size_t>> collapsed,
                                                    std::span<const std::string> vocabulary, double offset) {
    std::vector<GigaAMEmission> found;
    for (const auto& [index, frame] : collapsed) {
        // Class 0 and any class past the vocabulary, which includes the blank 256 when the
        // vocabulary has 256 lines, yield nothing.
        if (index <= 0 || static_cast<std::size_t>(index) >= vocabulary.size()) continue;
        const std::string& piece = vocabulary[static_cast<std::size_t>(index)];
        if (piece.empty()) continue;
        // Frame 25 of a chunk that starts at sample 376800 (offset 23.55 s) is timed at 23.55 + 25
        // × 0.04 = 24.55 s.
        found.push_back({piece, offset + static_cast<double>(frame) * frameDuration});
    }
    return found;
}

std::string GigaAMDecoder::text(std::span<const GigaAMEmission> emissions) {
    std::string joined;
    for (const auto& emission : emissions) {
        // A word-boundary marker becomes a space; trimming then removes the one before the first
        // word.
        if (emission.piece.starts_with(ASRConstants::sentencePieceWordBoundary)) {
            joined += ' ';
            joined.append(emission.piece, ASRConstants::sentencePieceWordBoundary.size());
        } else {
            joined += emission.piece;
        }
    }
    return platform::text::trimmed(joined);
}

std::vector<WordTiming> GigaAMDecoder::words(std::span<const GigaAMEmission> emissions) {
    std::vector<WordTiming> result;
    std::optional<WordTiming> current;
    for (const auto& emission : emissions) {
        std::string_view piece = emission.piece;
        if (piece.starts_with(ASRConstants::sentencePieceWordBoundary)) {
            piece.remove_prefix(ASRConstants::sentencePieceWordBoundary.size());
            // A boundary marker closes the word in progress before this piece is looked at.
            if (current) result.push_back(std::move(*std::exchange(current, std::nullopt)));
        }
        if (piece.empty()) continue;
        if (isGigaAMPunctuation(piece)) {
            // A punctuation piece with no word before it is dropped.
            if (current) current->word += piece;
            continue;
        }
        if (current) {
            current->word += piece;
            // A word's end is the start time of its last non-punctuation piece's frame, not the
            // end of that frame.
            current->endTime = emission.time;
        } else {
            current = WordTiming{std::string(piece), emission.time, emission.time};
        }
    }
    if (current) result.push_back(std::move(*current));
    return result;
}

std::vector<std::string> GigaAMDecoder::vocabulary(const std::filesystem::path& file) {
    const std::string text = platform::files::readText(file);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        // Lines are split on '\n' alone, so any other character, a '\r' included, stays in the
        // piece.
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();  // one trailing line break only
    // Empty lines inside the file count toward the 256; emissions later skips their classes.
    if (lines.size() != vocabularySize) throw GigaAMError::vocabulary(static_cast<std::int64_t>(lines.size()));
    return lines;
}

}  // namespace dorive
