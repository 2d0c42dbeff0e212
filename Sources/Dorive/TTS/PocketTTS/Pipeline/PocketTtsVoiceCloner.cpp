#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Platform/Files/Files.hpp"

#include <cstring>

namespace dorive {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

constexpr auto width = static_cast<std::size_t>(PocketTtsConstants::embeddingDim);

}  // namespace

void PocketTtsVoiceCloner::saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) {
    // An empty file would only be rejected when loaded; say so now instead.
    if (voice.audioPrompt.empty()) {
        throw PocketTTSError::processingFailed("Voice has no audio prompt to save (a named voice holds only a key/value "
                                               "cache snapshot)");
    }
    if (voice.audioPrompt.size() % width != 0) {
        throw PocketTTSError::processingFailed("Voice prompt holds " + std::to_string(voice.audioPrompt.size()) +
                                               " values, not whole frames of " + std::to_string(width));
    }
    std::vector<std::uint8_t> bytes(voice.audioPrompt.size() * sizeof(float));
    std::memcpy(bytes.data(), voice.audioPrompt.data(), bytes.size());
    platform::files::writeAtomically(file, bytes);
    logger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

PocketTtsVoiceData PocketTtsVoiceCloner::loadVoice(const std::filesystem::path& file) {
    const auto bytes = platform::files::readBytes(file);
    const std::size_t values = bytes.size() / sizeof(float);
    if (bytes.size() < 4 || values % width != 0) {
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(bytes.size()) +
                                               " bytes (not divisible by embedding dim " + std::to_string(width) + ")");
    }
    const auto frames = static_cast<std::int64_t>(values / width);
    if (frames > maxPromptFrames) {
        throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max " +
                                               std::to_string(maxPromptFrames) + ")");
    }
    PocketTtsVoiceData voice;
    voice.audioPrompt.resize(values);
    std::memcpy(voice.audioPrompt.data(), bytes.data(), values * sizeof(float));
    voice.promptLength = frames;
    logger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                  std::to_string(bytes.size() / 1024) + " KB)");
    return voice;
}

}  // namespace dorive
