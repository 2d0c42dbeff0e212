#pragma once

#include "Dorive/ASR/Paraformer/ParaformerModels.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

struct TimestampedSegment {
    double startTime = 0;  // seconds from the start of the audio
    double endTime = 0;
    std::string text;
};

// Transcribes Mandarin with Paraformer: features, encoder, CIF weights, integrate-and-fire into one acoustic
// embedding per token, and one non-autoregressive decoder run. Audio past one run's 512 feature frames is
// decoded in further runs whose tokens are joined. One call at a time.
class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);
    static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision, const ProgressHandler& progressHandler = {},
                                                   std::stop_token stop = {});

    // ASRError processingFailed for a missing or too small model output; the runtime's errors pass through.
    std::string transcribe(std::span<const float> audio);
    std::string transcribe(const std::filesystem::path& audioURL);
    // Timed words, their times rebuilt from the CIF weights and snapped to audible stretches of the audio.
    std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);

    // The indices at which the running sum reaches the threshold (1 is taken off at each).
    static std::vector<std::int64_t> cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold);
    // Root mean square of each complete hop-long window; empty for audio of at most one hop.
    static std::vector<float> energyEnvelope(std::span<const float> audio, double sampleRate, double hopSec);
    // Centred moving average, clipped at the ends; unchanged unless 1 < window < count.
    static std::vector<float> smooth(const std::vector<float>& values, int window);
    // The element at q x (count - 1) of the sorted values (no interpolation); 0 for none.
    static float percentile(const std::vector<float>& values, double q);

private:
    // One decoder run's argmax ids (one per token) and its CIF weights.
    struct Run {
        std::vector<std::int64_t> ids;
        std::vector<float> alphas;
    };
    std::vector<Run> runAll(std::span<const float> audio) const;
    Run runFrames(const platform::ml::MLMultiArray& features, std::int64_t first, std::int64_t count) const;
    std::string text(const std::vector<Run>& runs) const;
    std::vector<TimestampedSegment> decodeWithTimestamps(const std::vector<Run>& runs, std::span<const float> audio) const;

    ParaformerModels models_;
    std::mutex mutex_;
};

}  // namespace dorive
