#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsConstants.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dorive {

// The PocketTTS engine for one language pack, precision and placement. Nothing synthesises before
// initialize() has made the pack ready; cleanup() ends that until the next initialize().
class PocketTtsManager {
public:
    explicit PocketTtsManager(std::string defaultVoice = PocketTtsConstants::defaultVoice,
                              PocketTtsLanguage language = PocketTtsLanguage::english,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              PocketTtsPrecision precision = PocketTtsPrecision::int8,
                              PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);

    PocketTtsLanguage language() const { return language_; }
    bool isAvailable() const;
    void initialize(std::stop_token stop = {});

    // WAV data (16-bit mono, 24 kHz). An absent voice is the default voice.
    std::vector<std::uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         std::stop_token stop = {});
    std::vector<std::uint8_t> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         std::stop_token stop = {});
    PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(
        const std::string& text, const std::optional<std::string>& voice = std::nullopt,
        float temperature = PocketTtsConstants::temperature, bool deEss = true,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk, std::stop_token stop = {});
    PocketTtsFrameStream synthesizeStreaming(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                             float temperature = PocketTtsConstants::temperature,
                                             std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                             float temperature = PocketTtsConstants::temperature,
                                             std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    // A session for one voice; the voice is conditioned once here. An absent seed draws a fresh one.
    std::shared_ptr<PocketTtsSession> makeSession(const std::optional<std::string>& voice = std::nullopt,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    // Writes the WAV file only once synthesis has succeeded, atomically: a failure keeps the old file.
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                          const std::optional<std::string>& voice = std::nullopt,
                          float temperature = PocketTtsConstants::temperature, bool deEss = true,
                          std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                          std::stop_token stop = {});
    void setDefaultVoice(std::string voice);
    void cleanup();

    // Voice cloning works without initialize(); the encoder is fetched and loaded on first use. Without an
    // initialised pack no speaker re-projection is applied.
    bool isVoiceCloningAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& recording, std::stop_token stop = {});
    PocketTtsVoiceData cloneVoice(const std::vector<float>& samples, std::stop_token stop = {});
    // Clones and saves; a failed save throws and the voice is not returned.
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& recording, const std::filesystem::path& file,
                                        std::stop_token stop = {});

    static void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
    static PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file);

private:
    struct Prologue {
        std::string voice;
        std::shared_ptr<PocketTtsModelStore> store;
    };
    // The initialisation check and the voice, fixed for the rest of the call.
    Prologue prologue(const std::optional<std::string>& voice) const;

    AppLogger logger_;
    std::shared_ptr<PocketTtsModelStore> modelStore_;
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
    const PocketTtsLanguage language_;
};

}  // namespace dorive
