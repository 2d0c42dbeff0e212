#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace dorive {

// The loaded StyleTTS2 models: the eight default ones, loaded together, and the BERT and sampler models of
// the token buckets (64, 128, 256), fetched and loaded the first time a sequence needs them and kept. Any
// thread may call; loads and bucket fetches run one at a time, so two callers never download or load the
// same bundle at once.
class StyleTTS2ModelStore {
public:
    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits);

    // Fetches the default bundles when missing and loads them, each with its own compute units; returns at
    // once when the text encoder is loaded. Throws the downloader's errors, StyleTTS2Error::modelFileNotFound
    // or StyleTTS2Error::corruptedModel (the models loaded before the failure stay).
    void loadIfNeeded(std::stop_token stop = {});

    // The loaded default models; StyleTTS2Error::notInitialized when absent.
    std::shared_ptr<platform::ml::MLModel> textEncoder() const;
    std::shared_ptr<platform::ml::MLModel> bert() const;
    std::shared_ptr<platform::ml::MLModel> refEncoder() const;
    std::shared_ptr<platform::ml::MLModel> fusedDiffusionSampler() const;
    std::shared_ptr<platform::ml::MLModel> durationPredictor() const;
    std::shared_ptr<platform::ml::MLModel> fusedF0nHarSource() const;
    std::shared_ptr<platform::ml::MLModel> decoderPre() const;
    std::shared_ptr<platform::ml::MLModel> decoderUpsample() const;

    // The BERT or sampler model for a sequence of that many tokens: the default one up to 57 tokens, else
    // the smallest bucket that holds them. Throws StyleTTS2Error::noBucketAvailable above 256 tokens,
    // notInitialized before the default load, or the bucket's fetch and load errors.
    std::shared_ptr<platform::ml::MLModel> bertModel(int forTokenCount, std::stop_token stop = {});
    std::shared_ptr<platform::ml::MLModel> samplerModel(int forTokenCount, std::stop_token stop = {});

    // The smallest bucket size holding the count; StyleTTS2Error::noBucketAvailable when none does.
    static int resolveBucket(int tokenCount);
    // The compute units a bundle is loaded with under the store's choice: everything on the CPU for cpuOnly,
    // else the bundle's own.
    static platform::ml::MLComputeUnits computeUnits(const std::string& bundle, platform::ml::MLComputeUnits storeUnits);

    // The folder the bundles are loaded from; StyleTTS2Error::notInitialized before the first load.
    std::filesystem::path repoDir() const;
    // Drops every model; the folder and the configuration stay.
    void unload();

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    platform::ml::MLComputeUnits computeUnits() const { return computeUnits_; }

private:
    enum class Family { bert, sampler };
    std::shared_ptr<platform::ml::MLModel> defaultModel(const std::string& bundle) const;
    std::shared_ptr<platform::ml::MLModel> bucketModel(Family family, int tokenCount, std::stop_token stop);
    std::shared_ptr<platform::ml::MLModel> loadBundle(const std::filesystem::path& folder, const std::string& bundle) const;

    AppLogger logger_;
    mutable std::mutex stateMutex_;
    std::mutex fetchMutex_;
    std::map<std::string, std::shared_ptr<platform::ml::MLModel>> defaultModels_;
    std::map<int, std::shared_ptr<platform::ml::MLModel>> bucketBertModels_;
    std::map<int, std::shared_ptr<platform::ml::MLModel>> bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
};

}  // namespace dorive
