#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/Inflect/InflectVariant.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

class InflectModelStore;
class InflectSynthesizer;
class StyleTTS2Phonemizer;

// The Inflect engine: English text or IPA phonemes to 24 kHz mono samples with its one voice. Long input
// is cut into phoneme chunks joined by pauses chosen by the punctuation that ended the previous chunk. Any
// thread may call; a cleanup() during a synthesis makes its next chunk fail with notInitialized.
class InflectManager {
public:
    static constexpr int sampleRate = 24000;

    InflectManager(InflectVariant variant, std::optional<std::filesystem::path> directory,
                   platform::ml::MLComputeUnits computeUnits, float noiseScale, float speed);
    ~InflectManager();

    // A manager with the default noise scale and speed, initialised.
    static std::shared_ptr<InflectManager> downloadAndCreate(InflectVariant variant,
                                                             std::optional<std::filesystem::path> directory,
                                                             platform::ml::MLComputeUnits computeUnits,
                                                             std::stop_token stop = {});

    // True once the models are loaded (the English front end does not count).
    bool isAvailable() const;

    // Downloads what is missing and loads the encoder (its failures pass on and nothing is kept), then the
    // English front end; a front-end failure is logged and leaves phoneme input working.
    void initialize(std::stop_token stop = {});

    std::vector<float> synthesize(const std::string& text, std::uint64_t noiseSeed);
    std::vector<float> synthesizeIpa(const std::string& ipa, std::uint64_t noiseSeed);

    // Drops the models and the front end; initialize() afterwards loads again.
    void cleanup();

    // Zero samples after a chunk, by its last character once spaces and tabs are trimmed.
    static std::size_t pauseSamples(const std::string& afterChunk);

private:
    struct Components {
        std::shared_ptr<InflectModelStore> store;
        std::shared_ptr<const InflectSynthesizer> synthesizer;
        std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    };
    Components components() const;
    std::shared_ptr<const StyleTTS2Phonemizer> loadFrontEnd(std::stop_token stop) const;

    AppLogger logger_;
    const InflectVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const float noiseScale_;
    const float speed_;
    mutable std::mutex mutex_;
    std::mutex initializeMutex_;
    Components components_;
};

}  // namespace dorive
