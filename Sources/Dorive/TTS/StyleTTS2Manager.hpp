#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Constants.hpp"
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

class StyleTTS2MelExtractor;
class StyleTTS2ModelStore;
class StyleTTS2Phonemizer;
class StyleTTS2Synthesizer;

// The StyleTTS2 engine: English text, IPA phonemes or token ids to mono 32-bit float samples at 24 kHz, in the
// voice of a reference recording. Initialise it once (models and the shared English assets are fetched into
// the cache and loaded); then any thread may synthesise, and calls may overlap.
class StyleTTS2Manager {
public:
    struct ReferenceMel {
        std::vector<float> mel;  // 80 rows of `frames` values
        int frames = 0;
    };

    // `directory` is the models root (absent: the default cache root); nothing is loaded yet.
    explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                              platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);
    ~StyleTTS2Manager();

    // A manager made and initialised; its initialisation's failure passes on.
    static std::shared_ptr<StyleTTS2Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all, std::stop_token stop = {});

    bool isAvailable() const;
    // Fetches and loads what is missing; does nothing when ready. Throws the store's and downloader's
    // StyleTTS2Error, the file system's error, or the shared G2P model's error. An unusable lexicon is no
    // failure: every word then goes to the G2P model.
    void initialize(std::stop_token stop = {});

    // Text is phonemized and cut into chunks of at most 255 phoneme characters, synthesised one after another
    // with the same seed and joined without gaps. Throws StyleTTS2Error (notInitialized, phonemizationFailed,
    // unsupportedReferenceAudio, and the synthesizer's errors); no partial audio is returned.
    std::vector<float> synthesizeText(const std::string& text, const std::filesystem::path& referenceAudioURL,
                                      float alpha = StyleTTS2Constants::defaultAlpha,
                                      float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0);
    // IPA as the phonemizer writes it, as one sequence however long (more than 255 characters fail with
    // noBucketAvailable).
    std::vector<float> synthesizeIpa(const std::string& ipa, const std::filesystem::path& referenceAudioURL,
                                     float alpha = StyleTTS2Constants::defaultAlpha,
                                     float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0);
    // Token ids of the symbol table, used as they are (no pad is added).
    std::vector<float> synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                          const std::filesystem::path& referenceAudioURL,
                                          float alpha = StyleTTS2Constants::defaultAlpha,
                                          float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0);
    // With a reference mel computed before (referenceMel), so one recording serves many calls.
    std::vector<float> synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                          const std::vector<float>& referenceMel, int referenceMelFrames,
                                          float alpha = StyleTTS2Constants::defaultAlpha,
                                          float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0);

    // The recording's mel spectrogram and frame count. Throws notInitialized or unsupportedReferenceAudio.
    ReferenceMel referenceMel(const std::filesystem::path& from);

    // Unloads the models and drops the front end; a later initialize() loads again from the cache.
    void cleanup();

private:
    struct Components {
        std::shared_ptr<StyleTTS2ModelStore> store;
        std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
        std::shared_ptr<const StyleTTS2MelExtractor> melExtractor;
        std::shared_ptr<const StyleTTS2Synthesizer> synthesizer;
    };
    Components components() const;
    std::vector<float> loadReferenceAudio(const std::filesystem::path& url) const;
    // The mel of the recording, refusing one without frames.
    ReferenceMel framedMel(const StyleTTS2MelExtractor& extractor, const std::filesystem::path& url) const;
    std::vector<float> synthesizeEncoded(const std::vector<std::int32_t>& tokenIds,
                                         const std::filesystem::path& referenceAudioURL, float alpha, float beta,
                                         std::uint64_t noiseSeed);

    AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    std::mutex initializeMutex_;
    mutable std::mutex mutex_;
    Components components_;
};

}  // namespace dorive
