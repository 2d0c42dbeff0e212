#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace dorive {

// Everything the Supertonic3 engine loads from its model folder: the configuration of "tts.json" and the
// text encoder, duration predictor, vector estimator and vocoder. The fixed-length (Neural Engine) vector
// estimators are loaded one by one when a latent of that size first needs them, then kept. Any thread may
// call; loads run one at a time.
class Supertonic3ModelStore {
public:
    struct Estimator {
        std::shared_ptr<platform::ml::MLModel> model;
        std::int64_t paddedLength = 0;  // the latent length the model's input must have
    };

    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultVariant());

    // Fetches missing files, reads the configuration (a bad "tts.json" logs a warning and keeps what the store
    // has), loads the text encoder, duration predictor and vocoder with the store's compute units, and the
    // free-length estimator of a dynamic variant. Returns at once when the text encoder is loaded. Throws the
    // downloader's errors, Supertonic3Error::modelFileNotFound or corruptedModel (models loaded before the
    // failure stay).
    void loadIfNeeded(std::stop_token stop = {});

    // Supertonic3Error::notInitialized when not loaded.
    std::shared_ptr<platform::ml::MLModel> textEncoder() const;
    std::shared_ptr<platform::ml::MLModel> durationPredictor() const;
    std::shared_ptr<platform::ml::MLModel> vocoder() const;

    // The estimator for a latent of that many frames: the free-length one with the length itself, or the
    // smallest bucket (128, 256, 512) that holds it, loaded on first need. Throws inferenceFailed (stage
    // "vector_estimator") above 512 frames with buckets, notInitialized, or the bucket's load errors.
    Estimator vectorEstimator(std::int64_t forLatentLength);

    std::filesystem::path repoDir() const;
    std::filesystem::path unicodeIndexerURL() const;

    Supertonic3Config config() const;
    void setConfig(const Supertonic3Config& config);

    // Drops every model; the folder and the configuration stay.
    void unload();

    // The units of the vector estimator under the store's choice: CPU only stays CPU only.
    static platform::ml::MLComputeUnits estimatorUnits(Supertonic3VectorEstimator::Kind kind,
                                                       platform::ml::MLComputeUnits storeUnits);

private:
    std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                                     platform::ml::MLComputeUnits units) const;
    std::shared_ptr<platform::ml::MLModel> loaded(const std::shared_ptr<platform::ml::MLModel>& model) const;
    void readConfig(const std::filesystem::path& folder);

    AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator veOption_;
    mutable std::mutex stateMutex_;
    std::mutex loadMutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<platform::ml::MLModel> textEncoderModel_;
    std::shared_ptr<platform::ml::MLModel> durationPredictorModel_;
    std::shared_ptr<platform::ml::MLModel> vocoderModel_;
    std::shared_ptr<platform::ml::MLModel> vectorEstimatorModel_;
    std::map<std::int64_t, std::shared_ptr<platform::ml::MLModel>> bucketModels_;
    Supertonic3Config config_ = Supertonic3Config::defaults;
};

}  // namespace dorive
