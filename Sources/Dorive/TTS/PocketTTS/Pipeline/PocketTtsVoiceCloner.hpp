#pragma once

#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"

#include <filesystem>

namespace dorive {

// Cloned voices: their audio prompt saved to and loaded from a headerless file of frames x 1024 floats.
struct PocketTtsVoiceCloner {
    static constexpr std::int64_t maxPromptFrames = 125;

    // Writes atomically, so a failed save keeps the old file. A voice without a prompt is refused.
    static void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
    static PocketTtsVoiceData loadVoice(const std::filesystem::path& file);
};

}  // namespace dorive
