#pragma once

#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"

#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace dorive {

// Cloned voices: a reference recording of 1 to 10 s encoded by a Mimi encoder into conditioning frames,
// re-projected when the shared encoder stands in for the pack's own; saved to and loaded from a headerless
// file of frames x 1024 floats.
struct PocketTtsVoiceCloner {
    static constexpr std::int64_t sampleRate = 24000;
    static constexpr std::int64_t frameSize = 1920;
    static constexpr std::int64_t encoderInputSamples = 240000;
    static constexpr std::int64_t maxPromptFrames = 125;
    static constexpr double minDurationSeconds = 1.0;
    static constexpr double maxDurationSeconds = 10.0;

    // Maps the shared encoder's 1024-wide conditioning into a language pack's space: C x P x T^T, with both
    // matrices 1024 x 32, row-major.
    struct SpeakerProjection {
        std::vector<float> encoderRecoverPinv;
        std::vector<float> targetProj;
    };

    static PocketTtsVoiceData cloneVoice(const std::filesystem::path& recording, const platform::ml::MLModel& encoder,
                                         const std::optional<SpeakerProjection>& projection);
    static PocketTtsVoiceData cloneVoice(const std::vector<float>& samples, const platform::ml::MLModel& encoder,
                                         const std::optional<SpeakerProjection>& projection);
    // The whole file as mono 24 kHz samples.
    static std::vector<float> loadAudio(const std::filesystem::path& recording);
    // The first `frames` frames of a [1, F, D] array (16- or 32-bit, any strides) as dense frame-major floats.
    static std::vector<float> extractConditioning(const platform::ml::MLMultiArray& array, std::int64_t frames,
                                                  std::int64_t embDim);
    static std::vector<float> reproject(const std::vector<float>& conditioning, std::int64_t frames,
                                        const SpeakerProjection& projection);

    // Writes atomically, so a failed save keeps the old file. A voice without a prompt is refused.
    static void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
    static PocketTtsVoiceData loadVoice(const std::filesystem::path& file);
};

}  // namespace dorive
