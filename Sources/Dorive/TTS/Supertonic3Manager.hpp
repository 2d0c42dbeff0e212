#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

class Supertonic3ModelStore;
class Supertonic3Synthesizer;
struct Supertonic3VoiceStyle;

// The Supertonic3 engine: text in any of 32 languages to mono 32-bit float samples (44.1 kHz with the
// built-in configuration) in a preset voice style, by flow matching. Initialise it once (the models are
// fetched into the cache and loaded); then any thread may synthesise, and calls may overlap.
class Supertonic3Manager {
public:
    struct Result {
        std::vector<float> samples;
        float duration = 0;  // the predicted chunk durations and the silences between them, in seconds
    };

    // `directory` is the cache root under which "supertonic-3" lives (absent: the default root); nothing is
    // loaded yet.
    explicit Supertonic3Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                                platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
                                Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultVariant());
    ~Supertonic3Manager();

    // A manager made and initialised; its initialisation's failure passes on.
    static std::shared_ptr<Supertonic3Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultVariant(),
        std::stop_token stop = {});

    bool isAvailable() const;
    // Fetches and loads what is missing and reads the character table; does nothing when ready. Throws the
    // store's and downloader's Supertonic3Error, or unicodeIndexerLoadFailed. A failure leaves the manager
    // not ready, to be tried again.
    void initialize(std::stop_token stop = {});

    // The text is cut into chunks (57 characters for Korean and Japanese, 70 otherwise; a chunk whose
    // normalised form would not fit the models is split further at words), synthesised one after another and
    // joined with silenceDuration seconds of silence. Throws Supertonic3Error (notInitialized, emptyText,
    // textTooLong for a single word too long for the models, and the synthesizer's errors; no partial audio),
    // or platform::InvalidValueError for a negative step count or a silence that is not a finite, non-negative
    // number of samples.
    Result synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                      std::int64_t totalSteps = Supertonic3Constants::defaultTotalSteps,
                      float speed = Supertonic3Constants::defaultSpeed,
                      float silenceDuration = Supertonic3Constants::defaultSilenceDuration);

    // Unloads the models; a later initialize() loads again from the cache.
    void cleanup();

private:
    struct Components {
        std::shared_ptr<Supertonic3ModelStore> store;
        std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
    };
    Components components() const;

    AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimatorOption_;
    std::mutex initializeMutex_;
    mutable std::mutex mutex_;
    Components components_;
};

}  // namespace dorive
