#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/TTS/Inflect/InflectVariant.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace dorive {

// The Inflect models of one variant: the encoder, loaded with the store, and one synthesizer per frame
// bucket, loaded the first time a chunk needs it and then kept, so short inputs never pay for the large
// models. Any thread may call; loads run one at a time.
class InflectModelStore {
public:
    struct Synthesizer {
        std::shared_ptr<platform::ml::MLModel> model;
        int bucket = 0;
    };

    InflectModelStore(InflectVariant variant, std::optional<std::filesystem::path> directory,
                      platform::ml::MLComputeUnits computeUnits);

    // Fetches missing files and loads the encoder; returns at once when it is loaded. Throws the downloader's
    // errors, InflectError::modelFileNotFound or corruptedModel.
    void loadIfNeeded(std::stop_token stop = {});

    // InflectError::notInitialized when no encoder is loaded.
    std::shared_ptr<platform::ml::MLModel> encoder() const;

    // The model of the smallest bucket holding that many frames. Throws durationOverflow above the largest
    // bucket, notInitialized before loadIfNeeded() succeeded, or the bucket's load errors.
    Synthesizer synthesizer(long long forFrames);

    // Drops every model; the folder is kept.
    void unload();

    InflectVariant variant() const { return variant_; }

private:
    std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& folder,
                                                     const std::string& fileName) const;

    AppLogger logger_;
    const InflectVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    mutable std::mutex stateMutex_;
    std::mutex loadMutex_;
    std::shared_ptr<platform::ml::MLModel> encoderModel_;
    std::map<int, std::shared_ptr<platform::ml::MLModel>> bucketModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace dorive
