#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Quendel/Core/Transcription/GigaAM/GigaAMFeatures.hpp"
#include "Quendel/Core/Transcription/GigaAM/GigaAMVariant.hpp"
#include "Quendel/Core/Transcription/RecognizedText.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace platform::ml {
class MLModel;
class MLMultiArray;
}  // namespace platform::ml

namespace quendel {

// One recognised piece: a vocabulary line and the start of the frame that emitted it, in seconds from the
// first sample of the recording.
struct GigaAMEmission {
    std::string piece;
    double time = 0;
    bool operator==(const GigaAMEmission&) const = default;
};

// The application's own runner of the Russian GigaAM v3 CTC model: downloads and compiles it, cuts long
// audio at quiet points, and decodes the model's per-frame scores into text and timed words. Immutable once
// loaded; the transcriber calls it one operation at a time.
class GigaAMEngine {
public:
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

    class Failure : public platform::LocalizedError {
    public:
        enum class Kind { contract, vocabulary };
        // `detail` is already in the interface language of the moment it was raised.
        static Failure contract(std::string detail) { return {Kind::contract, std::move(detail), 0}; }
        static Failure vocabulary(std::int64_t lines) { return {Kind::vocabulary, {}, lines}; }

        Kind kind() const { return kind_; }
        const std::string& detail() const { return detail_; }
        std::int64_t lines() const { return lines_; }
        std::string localizedDescription() const override;

    private:
        Failure(Kind kind, std::string detail, std::int64_t lines)
            : kind_(kind), detail_(std::move(detail)), lines_(lines) {}
        Kind kind_;
        std::string detail_;
        std::int64_t lines_;
    };

    using Progress = std::function<void(double fraction)>;

    // Brings the repository onto the disk unless the variant is installed; returns its folder.
    static std::filesystem::path download(GigaAMVariant variant, const Progress& progress, std::stop_token stop = {});
    // Downloads, opens, and when opening fails deletes the folder, downloads again and opens once more.
    static std::shared_ptr<GigaAMEngine> load(GigaAMVariant variant, const Progress& progress,
                                              std::stop_token stop = {});

    // 16 kHz mono samples to text and timed words. A language other than "ru" is logged, not refused.
    RecognizedText transcribe(std::span<const float> samples, const std::optional<std::string>& language) const;

    GigaAMVariant variant() const { return variant_; }

    // The steps of a transcription, open for tests.
    // Pieces [start, end) of at most 25 s, cut in the middle of the quietest 100 ms of each piece's last 2 s.
    static std::vector<std::pair<std::size_t, std::size_t>> chunks(std::span<const float> samples);
    // The best class of each of the first `frames` frames (ties keep the lower class), read through the
    // array's strides from Float16, Float32 or Float64 storage.
    static std::vector<int> argmax(const platform::ml::MLMultiArray& logits, std::size_t frames, std::size_t classes);
    // (class, frame) for each frame that starts a new non-blank run.
    static std::vector<std::pair<int, std::size_t>> collapse(std::span<const int> frameClasses, int blank);
    static std::vector<GigaAMEmission> emissions(std::span<const std::pair<int, std::size_t>> collapsed,
                                                 std::span<const std::string> vocabulary, double offset);
    static std::string text(std::span<const GigaAMEmission> emissions);
    static std::vector<TimedWord> words(std::span<const GigaAMEmission> emissions);
    // The 256 lines of the vocabulary file (one trailing line break allowed). Throws Failure::vocabulary.
    static std::vector<std::string> vocabulary(const std::filesystem::path& file);

    struct Keys {
        std::string features, lengths, logits, encodedLength;
    };

private:
    GigaAMEngine(GigaAMVariant variant, std::shared_ptr<platform::ml::MLModel> model,
                 std::unique_ptr<GigaAMFeatures> features, std::vector<std::string> vocabulary);
    static std::shared_ptr<GigaAMEngine> open(GigaAMVariant variant);
    std::vector<GigaAMEmission> decode(std::span<const float> piece, double offset) const;

    GigaAMVariant variant_;
    std::shared_ptr<platform::ml::MLModel> model_;
    std::unique_ptr<GigaAMFeatures> features_;
    std::vector<std::string> vocabulary_;
    Keys keys_;
};

}  // namespace quendel
