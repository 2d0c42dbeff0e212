/*
 * Keeps one shared, immutable NeuTts model set behind mutex_ and loads it on first need. Each
 * synthesis builds a fresh synthesizer over the held models, logs timing figures, and returns 24
 * kHz samples.
 */
#include "Dorive/TTS/NeuTts/NeuTtsManager.hpp"

#include "Dorive/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Dorive/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>

namespace dorive {

NeuTtsManager::NeuTtsManager() : logger_("NeuTtsManager") {}

std::shared_ptr<const NeuTtsModels> NeuTtsManager::heldModels() const {
    std::lock_guard lock(mutex_);
    return models_;
}

bool NeuTtsManager::hasModels() const {
    return heldModels() != nullptr;
}

void NeuTtsManager::initialize(const ProgressHandler& progressHandler) {
    // The models are never released once set, so a held set makes initialization a no-op.
    if (heldModels()) return;
    // Loaded without the lock, so other calls are not held up by a download; of two concurrent first
    // loads, the later one is kept.
    auto loaded = std::make_shared<const NeuTtsModels>(NeuTtsModels::load(std::nullopt, progressHandler));
    {
        std::lock_guard lock(mutex_);
        models_ = std::move(loaded);
    }
    logger_.info("NeuTTS-2E models ready");
}

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string& text, const std::string& speaker,
                                               const std::string& emotion, float temperature, int topK,
                                               std::uint64_t seed) {
    // The first synthesis loads the models with no progress handler. A load error propagates from
    // here.
    if (!heldModels()) initialize();
    const NeuTtsSynthesizer synthesizer(*heldModels());
    auto result = synthesizer.synthesize(text, speaker, emotion, temperature, topK, seed);
    const double seconds = static_cast<double>(result.samples.size()) / NeuTtsConstants::sampleRate;
    // The max keeps a result with no tokens from dividing by zero. For example, 0 tokens and 0.5 s
    // of decode gives 500 ms over 1.
    const double perToken = result.decodeSeconds * 1000.0 / std::max(result.tokenCount, 1);
    logger_.info(platform::format("Synthesized %.2fs (%d codes): prefill %lldms, decode %.1fms/token, codec %lldms",
                                  seconds, result.codeCount, static_cast<long long>(result.prefillSeconds * 1000.0),
                                  perToken, static_cast<long long>(result.codecSeconds * 1000.0)));
    return {std::move(result.samples), NeuTtsConstants::sampleRate};
}

}  // namespace dorive
