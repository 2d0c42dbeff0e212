#pragma once

#include "Dorive/ASR/Shared/ASRResult.hpp"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

namespace dorive {

// One recognised piece: a vocabulary line and the start of the frame that emitted it, in seconds from the
// first sample of the recording.
struct GigaAMEmission {
    std::string piece;
    double time = 0;
    bool operator==(const GigaAMEmission&) const = default;
};

// The steps around a GigaAM model call: cutting long audio at quiet points, and turning the model's
// per-frame scores into pieces, text and timed words. Stateless.
struct GigaAMDecoder {
    static constexpr std::size_t sampleRate = 16000;
    static constexpr std::size_t pieceSamples = 400000;       // 25 s per model call
    static constexpr std::size_t shortestCutPiece = 200000;   // 12.5 s
    static constexpr std::size_t quietSearchSpan = 32000;     // the last 2 s of a piece
    static constexpr std::size_t quietWindow = 1600;          // 100 ms
    static constexpr std::size_t quietStep = 800;             // 50 ms
    static constexpr std::size_t fewestSamples = 320;
    static constexpr std::size_t modelFrames = 2499;
    static constexpr int classCount = 257;
    static constexpr int blank = 256;
    static constexpr std::size_t vocabularySize = 256;
    static constexpr double frameDuration = 0.04;

    // Pieces [start, end) of at most 25 s, cut in the middle of the quietest 100 ms of each piece's last 2 s.
    static std::vector<std::pair<std::size_t, std::size_t>> chunks(std::span<const float> samples);
    // The best class of each of the first `frames` frames (ties keep the lower class), read through the
    // array's strides from Float16, Float32 or Float64 storage; another type throws GigaAMError (logitType).
    static std::vector<int> argmax(const platform::ml::MLMultiArray& logits, std::size_t frames, std::size_t classes);
    // (class, frame) for each frame that starts a new non-blank run.
    static std::vector<std::pair<int, std::size_t>> collapse(std::span<const int> frameClasses, int blank);
    static std::vector<GigaAMEmission> emissions(std::span<const std::pair<int, std::size_t>> collapsed,
                                                 std::span<const std::string> vocabulary, double offset);
    static std::string text(std::span<const GigaAMEmission> emissions);
    // Words begin at "▁"; punctuation joins the word before it without moving its end.
    static std::vector<WordTiming> words(std::span<const GigaAMEmission> emissions);
    // The 256 lines of the vocabulary file (one trailing line break allowed). Throws GigaAMError (vocabulary).
    static std::vector<std::string> vocabulary(const std::filesystem::path& file);
};

}  // namespace dorive
