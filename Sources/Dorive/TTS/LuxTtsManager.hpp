#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsSynthesizer.hpp"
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

class LuxTtsG2p;
class LuxTtsModelStore;

// The LuxTts engine: English zero-shot voice cloning. Given a short recording of a voice, its transcript and
// the text to speak, it answers with 48 kHz mono samples of the text in that voice. Callers with their own
// front end give phonemes or token ids instead of text. Any thread may call; a cleanup() during a synthesis
// makes that synthesis fail with notInitialized at its next model fetch.
class LuxTtsManager {
public:
    LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                  std::optional<platform::ml::MLComputeUnits> computeUnitsOverride);
    ~LuxTtsManager();

    // A manager, initialised.
    static std::shared_ptr<LuxTtsManager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                            std::string variant,
                                                            std::optional<platform::ml::MLComputeUnits> computeUnitsOverride,
                                                            std::stop_token stop = {});

    bool isAvailable() const;

    // Downloads what is missing and loads the models; returns at once when ready. On failure the manager
    // stays as it was and the store's error passes on.
    void initialize(const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Text and the prompt's transcript through the English front end, then as phonemes. Errors of the front
    // end's resources pass on unchanged.
    LuxTtsSynthesisResult synthesize(const std::string& text, const std::filesystem::path& promptAudio,
                                     const std::string& promptText, float speed, std::uint64_t seed);

    // The English front end, built on first need from the SDK's resources and then kept (also by cleanup()).
    std::shared_ptr<const LuxTtsG2p> englishG2p();

    // Phoneme text through the token table; symbols it lacks are dropped with a warning.
    LuxTtsSynthesisResult synthesizePhonemes(const std::string& phonemes, const std::filesystem::path& promptAudio,
                                             const std::string& promptPhonemes, float speed, std::uint64_t seed);

    // Token ids as they are, unchecked against the token table.
    LuxTtsSynthesisResult synthesizeTokenIds(const std::vector<std::int64_t>& tokenIds,
                                             const std::filesystem::path& promptAudio,
                                             const std::vector<std::int64_t>& promptTokenIds, float speed,
                                             std::uint64_t seed);

    // Unloads the models; initialize() afterwards loads them again from the cache.
    void cleanup();

private:
    struct Components {
        std::shared_ptr<LuxTtsModelStore> store;
        std::shared_ptr<const LuxTtsSynthesizer> synthesizer;
    };
    Components components() const;
    std::shared_ptr<LuxTtsModelStore> requireStore() const;
    LuxTtsSynthesisResult synthesizeIds(const std::vector<std::int64_t>& tokenIds, const std::filesystem::path& promptAudio,
                                        const std::vector<std::int64_t>& promptTokenIds, float speed, std::uint64_t seed) const;

    AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const std::string variant_;
    const std::optional<platform::ml::MLComputeUnits> computeUnitsOverride_;
    mutable std::mutex mutex_;
    std::mutex initializeMutex_;
    std::mutex g2pMutex_;
    Components components_;
    std::shared_ptr<const LuxTtsG2p> g2p_;
};

}  // namespace dorive
