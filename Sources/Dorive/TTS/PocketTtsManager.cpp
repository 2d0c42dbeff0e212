/*
 * Gives thread-safe access to one PocketTTS pack. The mutex guards only the initialised flag and
 * the default voice. Each synthesis or session call first runs prologue(), which checks the flag
 * and resolves the voice under the lock. It then runs the static PocketTtsSynthesizer work inside
 * withModelStore on the store captured by that prologue. Cloning, saving and loading skip the
 * prologue and go to the model store or to PocketTtsVoiceCloner directly.
 */
#include "Dorive/TTS/PocketTtsManager.hpp"

#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Platform/Files/Files.hpp"

namespace dorive {

namespace {
using S = PocketTtsSynthesizer;
}

// The store is created here but loads nothing until initialize() or a cloning call.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement)
    : logger_("PocketTtsManager"),
      modelStore_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement)),
      defaultVoice_(std::move(defaultVoice)), language_(language) {}

bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

void PocketTtsManager::initialize(std::stop_token stop) {
    // Loading runs outside the lock, so isAvailable() and other calls do not wait on it. If
    // loading throws, the flag stays false.
    modelStore_->loadIfNeeded(stop);
    {
        std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    logger_.notice("PocketTtsManager initialized");
}

PocketTtsManager::Prologue PocketTtsManager::prologue(const std::optional<std::string>& voice) const {
    std::lock_guard lock(mutex_);
    if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
    // The voice name and a store reference are copied under the lock, so setDefaultVoice() or
    // cleanup() during a call does not change what the call uses.
    return {voice.value_or(defaultVoice_), modelStore_};
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                       float temperature, bool deEss, std::int64_t maxTokensPerChunk,
                                                       std::stop_token stop) {
    return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk, stop).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                       float temperature, bool deEss, std::int64_t maxTokensPerChunk,
                                                       std::stop_token stop) {
    // This prologue serves only as the initialisation check, because the voice data is passed in.
    const auto call = prologue(std::nullopt);
    return S::withModelStore<S::SynthesisResult>(call.store, [&] {
               return S::synthesize(text, voiceData, temperature, std::nullopt, deEss, maxTokensPerChunk, language_, stop);
           }).audio;
}

PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text,
                                                                           const std::optional<std::string>& voice,
                                                                           float temperature, bool deEss,
                                                                           std::int64_t maxTokensPerChunk,
                                                                           std::stop_token stop) {
    const auto call = prologue(voice);
    return S::withModelStore<S::SynthesisResult>(call.store, [&] {
        return S::synthesize(text, call.voice, temperature, std::nullopt, deEss, maxTokensPerChunk, language_, stop);
    });
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, const std::optional<std::string>& voice,
                                                           float temperature, std::int64_t maxTokensPerChunk) {
    const auto call = prologue(voice);
    return S::withModelStore<PocketTtsFrameStream>(call.store, [&] {
        return S::synthesizeStreaming(text, call.voice, temperature, std::nullopt, maxTokensPerChunk, language_);
    });
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                           float temperature, std::int64_t maxTokensPerChunk) {
    const auto call = prologue(std::nullopt);
    return S::withModelStore<PocketTtsFrameStream>(call.store, [&] {
        return S::synthesizeStreaming(text, voiceData, temperature, std::nullopt, maxTokensPerChunk, language_);
    });
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const std::optional<std::string>& voice, float temperature,
                                                                std::optional<std::uint64_t> seed) {
    const auto call = prologue(voice);
    // The named voice is turned into its data before the session is built inside withModelStore.
    const auto voiceData = call.store->voiceData(call.voice);
    return S::withModelStore<std::shared_ptr<PocketTtsSession>>(
        call.store, [&] { return S::makeSession(voiceData, temperature, seed, language_); });
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                                std::optional<std::uint64_t> seed) {
    const auto call = prologue(std::nullopt);
    return S::withModelStore<std::shared_ptr<PocketTtsSession>>(
        call.store, [&] { return S::makeSession(voiceData, temperature, seed, language_); });
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                                        const std::optional<std::string>& voice, float temperature, bool deEss,
                                        std::int64_t maxTokensPerChunk, std::stop_token stop) {
    // Synthesis finishes before anything is written, so a throw here leaves the output path
    // untouched.
    const auto audio = synthesize(text, voice, temperature, deEss, maxTokensPerChunk, stop);
    platform::files::writeAtomically(outputURL, audio);
    // Only the file name is logged, not the full path.
    logger_.notice("Saved synthesized audio to: " + outputURL.filename().string());
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

void PocketTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    // Only the flag is cleared and the store is kept, so a later initialize() calls loadIfNeeded
    // on the same store.
    isInitialized_ = false;
}

// This check takes no lock and does not depend on initialize().
bool PocketTtsManager::isVoiceCloningAvailable() const { return modelStore_->isMimiEncoderAvailable(); }

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::filesystem::path& recording, std::stop_token stop) {
    // The encoder must be loaded before cloning, and it is loaded again only if needed.
    modelStore_->loadMimiEncoderIfNeeded(stop);
    return modelStore_->cloneVoice(recording);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::vector<float>& samples, std::stop_token stop) {
    modelStore_->loadMimiEncoderIfNeeded(stop);
    return modelStore_->cloneVoice(samples);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const std::filesystem::path& recording,
                                                      const std::filesystem::path& file, std::stop_token stop) {
    // If the save throws, the cloned voice is lost to the caller.
    auto voice = cloneVoice(recording, stop);
    PocketTtsVoiceCloner::saveVoice(voice, file);
    return voice;
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) {
    PocketTtsVoiceCloner::saveVoice(voice, file);
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const std::filesystem::path& file) {
    return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace dorive
