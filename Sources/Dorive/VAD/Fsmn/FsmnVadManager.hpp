#pragma once

#include "Dorive/VAD/Fsmn/FsmnVadModels.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace dorive {

// A stretch of speech in milliseconds.
struct FsmnVadSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    bool operator==(const FsmnVadSegment&) const = default;
};

// Speech segments of a whole recording from the FSMN models: a silence probability per 10 ms frame, then a
// sliding-window vote with a look-back at the start, a silence hangover at the end and a 60 s maximum. One
// detection at a time per manager.
class FsmnVadManager {
public:
    static constexpr std::size_t chunkSamples = 488'320;  // 3,052 frames of 160 samples
    static constexpr std::int64_t frameSamples = 160;
    static constexpr std::int64_t featureDimension = 400;

    explicit FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}
    static std::shared_ptr<FsmnVadManager> load(const ProgressHandler& progressHandler = {});

    // 16 kHz mono samples in [-1, 1]. Errors: ASRError processingFailed (a missing output, more feature frames
    // than the scorer's largest input), the runtime's; the converter's for a file.
    std::vector<FsmnVadSegment> detect(std::span<const float> audio);
    std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL);

    // Segments from per-frame silence probabilities (a probability at or below 0.2 is a speech frame).
    static std::vector<FsmnVadSegment> decide(std::span<const float> silence);

private:
    std::vector<float> silenceProbabilities(std::span<const float> audio) const;
    std::vector<float> chunkSilence(std::span<const float> chunk) const;

    FsmnVadModels models_;
    std::mutex mutex_;
};

}  // namespace dorive
