/*
 * Holds the Inflect models of one variant: the encoder, loaded by loadIfNeeded, and one
 * synthesizer per frame bucket, loaded on first request. loadMutex_ serialises loading so that
 * concurrent callers load each model once. stateMutex_ guards the fields and is held only briefly,
 * so readers of already loaded models do not wait behind a load in progress. loadIfNeeded must run
 * before encoder() or synthesizer(), which otherwise throw notInitialized.
 */
#include "Dorive/TTS/Inflect/Pipeline/InflectModelStore.hpp"

#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/Inflect/Assets/InflectResourceDownloader.hpp"
#include "Dorive/TTS/Inflect/InflectConstants.hpp"
#include "Dorive/TTS/Inflect/InflectError.hpp"

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

InflectModelStore::InflectModelStore(InflectVariant variant, std::optional<fs::path> directory,
                                     MLComputeUnits computeUnits)
    : logger_("InflectModelStore"), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

// A missing file gives modelFileNotFound. A load that throws a std::exception gives corruptedModel
// with the loader's text.
std::shared_ptr<MLModel> InflectModelStore::loadModel(const fs::path& folder, const std::string& fileName) const {
    const fs::path location = folder / fileName;
    std::error_code error;
    if (!fs::exists(location, error)) throw InflectError::modelFileNotFound(fileName);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    try {
        return MLModel::load(location, configuration);
    } catch (const std::exception& failure) {
        throw InflectError::corruptedModel(fileName, failure.what());
    }
}

// The folder is recorded before the encoder loads. If the encoder fails, the folder stays set and
// the encoder stays null, so the next call repeats the cache check and the load.
void InflectModelStore::loadIfNeeded(std::stop_token stop) {
    std::lock_guard loading(loadMutex_);
    {
        std::lock_guard lock(stateMutex_);
        if (encoderModel_) return;
    }
    const fs::path folder = InflectResourceDownloader::ensureModels(variant_, directory_, {}, stop);
    {
        std::lock_guard lock(stateMutex_);
        repoDirectory_ = folder;
    }
    auto model = loadModel(folder, ModelNames::Inflect::encoderFile);
    {
        std::lock_guard lock(stateMutex_);
        encoderModel_ = std::move(model);
    }
    logger_.info("Inflect " + std::string(rawValue(variant_)) + " encoder loaded from " + folder.string());
}

std::shared_ptr<MLModel> InflectModelStore::encoder() const {
    std::lock_guard lock(stateMutex_);
    if (!encoderModel_) throw InflectError::notInitialized();
    return encoderModel_;
}

// Takes the first entry of frameBuckets that is at least forFrames. When no bucket fits, bucket
// stays 0 and the call throws durationOverflow, which reports maxFrames as the limit.
InflectModelStore::Synthesizer InflectModelStore::synthesizer(long long forFrames) {
    int bucket = 0;
    for (const int candidate : ModelNames::Inflect::frameBuckets) {
        if (candidate >= forFrames) {
            bucket = candidate;
            break;
        }
    }
    if (bucket == 0) throw InflectError::durationOverflow(forFrames, InflectConstants::maxFrames);
    const auto cached = [&]() -> std::shared_ptr<MLModel> {
        std::lock_guard lock(stateMutex_);
        const auto found = bucketModels_.find(bucket);
        return found != bucketModels_.end() ? found->second : nullptr;
    };
    // Fast path: a cached bucket is returned without touching loadMutex_.
    if (auto model = cached()) return {model, bucket};
    std::lock_guard loading(loadMutex_);
    // A caller that waited may find the bucket loaded by the one before it.
    if (auto model = cached()) return {model, bucket};
    std::optional<fs::path> folder;
    {
        std::lock_guard lock(stateMutex_);
        folder = repoDirectory_;
    }
    // repoDirectory_ is set only by loadIfNeeded, so a synthesizer request before it throws.
    if (!folder) throw InflectError::notInitialized();
    auto model = loadModel(*folder, ModelNames::Inflect::synthesizerFile(bucket));
    {
        std::lock_guard lock(stateMutex_);
        bucketModels_[bucket] = model;
    }
    logger_.info("Inflect " + std::string(rawValue(variant_)) + " synthesizer bucket f" + std::to_string(bucket) +
                 " loaded");
    return {model, bucket};
}

// repoDirectory_ is kept, so synthesizer() can still load buckets after an unload, while encoder()
// throws notInitialized until loadIfNeeded runs again.
void InflectModelStore::unload() {
    std::lock_guard lock(stateMutex_);
    encoderModel_.reset();
    bucketModels_.clear();
}

}  // namespace dorive
