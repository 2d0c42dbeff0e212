#pragma once

#include "Dorive/ASR/SenseVoice/SenseVoiceModels.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

struct SenseVoiceConfig {
    static constexpr std::int64_t featureDim = 560;
    static constexpr std::int64_t maxFrames = 1800;  // frames of one encoder run
    static constexpr std::int64_t numQueryTokens = 4;
    static constexpr std::int64_t blankId = 0;
    static constexpr std::int32_t defaultLanguage = 0;
    static constexpr std::int32_t defaultTextNorm = 15;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;
    static const std::vector<std::int64_t>& buckets();  // 128, 256, 512, 1024, 1800
    static std::int64_t pickBucket(std::int64_t frames);
};

// Transcribes with SenseVoice: features, one encoder run told the language and text-normalisation queries, and a
// greedy CTC reading without the model's special tokens. Audio past 1800 feature frames is read in further runs
// whose tokens are joined. One call at a time.
class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm);
    static std::unique_ptr<SenseVoiceManager> load(SenseVoiceEncoderPrecision precision,
                                                   const ProgressHandler& progressHandler = {},
                                                   std::stop_token stop = {});

    // ASRError processingFailed for a missing or malformed model output; the runtime's errors pass through.
    std::string transcribe(std::span<const float> audio);
    std::string transcribe(const std::filesystem::path& audioURL);

    // Blanks dropped, adjacent repeats merged (a blank between two equal ids keeps both).
    static std::vector<std::int64_t> collapse(const std::vector<int>& frameIds);

private:
    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
    std::mutex mutex_;
};

}  // namespace dorive
