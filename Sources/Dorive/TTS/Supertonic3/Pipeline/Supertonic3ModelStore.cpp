/*
 * Loads and holds the Supertonic-3 CoreML models and their configuration. loadIfNeeded fetches the
 * folder through the resource downloader and decodes tts.json. It then loads the text encoder,
 * duration predictor and vocoder, plus one free-length vector estimator for the dynamic and
 * fp16Dynamic variants. Bucketed estimators are loaded later by vectorEstimator, one per bucket,
 * and cached in bucketModels_. loadMutex_ serializes loading, and stateMutex_ guards every field
 * for short spans only; stateMutex_ is never held while loadMutex_ is taken, so locks always go
 * load first, then state.
 */
#include "Dorive/TTS/Supertonic3/Pipeline/Supertonic3ModelStore.hpp"

#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Format.hpp"

#include <chrono>

namespace dorive {

namespace fs = std::filesystem;
namespace Names = ModelNames::Supertonic3;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : logger_("Supertonic3ModelStore"),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      veOption_(vectorEstimator) {}

// CPU only wins over every kind, so a CPU-only store never puts the estimator on the GPU or Neural
// Engine. Otherwise the kind decides: a store on cpuAndGPU gets cpuAndNeuralEngine for aneBucketed
// and keeps cpuAndGPU for fp16Dynamic. The final return is reached only for a kind value outside
// the switch.
MLComputeUnits Supertonic3ModelStore::estimatorUnits(Supertonic3VectorEstimator::Kind kind, MLComputeUnits storeUnits) {
    if (storeUnits == MLComputeUnits::cpuOnly) return MLComputeUnits::cpuOnly;
    switch (kind) {
        case Supertonic3VectorEstimator::Kind::dynamic: return MLComputeUnits::cpuAndGPU;
        case Supertonic3VectorEstimator::Kind::aneBucketed: return MLComputeUnits::cpuAndNeuralEngine;
        case Supertonic3VectorEstimator::Kind::fp16Dynamic: return storeUnits;
    }
    return storeUnits;
}

std::shared_ptr<MLModel> Supertonic3ModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                          MLComputeUnits units) const {
    const fs::path location = repoDir / fileName;
    std::error_code error;
    // exists with an error code reports false instead of throwing when the path cannot be checked,
    // so an unreadable path is also reported as modelFileNotFound.
    if (!fs::exists(location, error)) throw Supertonic3Error::modelFileNotFound(fileName);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    std::shared_ptr<MLModel> model;
    try {
        // Any load failure is rethrown as corruptedModel carrying the runtime's message, so
        // callers see one error type per file.
        model = MLModel::load(location, configuration);
    } catch (const std::exception& failure) {
        throw Supertonic3Error::corruptedModel(fileName, failure.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

void Supertonic3ModelStore::readConfig(const fs::path& folder) {
    const fs::path file = folder / Names::configFile;
    std::error_code error;
    // A missing tts.json silently keeps the current configuration, which is either the defaults or
    // whatever setConfig or an earlier load stored.
    if (!fs::exists(file, error)) return;
    try {
        // Reading and decoding happen outside the state lock; the lock is taken only to publish
        // the result. A successful decode here replaces values given earlier through setConfig.
        const auto config = Supertonic3Config::decode(platform::files::readText(file));
        std::lock_guard lock(stateMutex_);
        config_ = config;
    } catch (const std::exception& failure) {
        logger_.warning(std::string("Failed to decode tts.json (") + failure.what() + "); using compile-time defaults");
    }
}

void Supertonic3ModelStore::loadIfNeeded(std::stop_token stop) {
    // Held for the whole load, so concurrent callers wait here, and a bucket load in
    // vectorEstimator cannot interleave with this one.
    std::lock_guard loading(loadMutex_);
    {
        std::lock_guard lock(stateMutex_);
        // The text encoder acts as the loaded flag; unload clears it, so the next call downloads,
        // reads the configuration and loads again.
        if (textEncoderModel_) return;
    }
    const fs::path folder = Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant(), {}, stop);
    {
        std::lock_guard lock(stateMutex_);
        repoDirectory_ = folder;
    }
    readConfig(folder);
    logger_.info("Loading Supertonic-3 CoreML models from " + folder.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    // Pairs each file name with the member it fills, so one loop loads and publishes all three
    // models in order.
    const std::pair<const std::string*, std::shared_ptr<MLModel> Supertonic3ModelStore::*> shared[] = {
        {&Names::textEncoderFile, &Supertonic3ModelStore::textEncoderModel_},
        {&Names::durationPredictorFile, &Supertonic3ModelStore::durationPredictorModel_},
        {&Names::vocoderFile, &Supertonic3ModelStore::vocoderModel_},
    };
    for (const auto& [file, field] : shared) {
        // Loaded without the state lock and stored right after. If a later file fails, the models
        // stored before it stay in place.
        auto model = loadModel(folder, *file, computeUnits_);
        std::lock_guard lock(stateMutex_);
        this->*field = std::move(model);
    }
    std::shared_ptr<MLModel> estimator;
    const auto units = estimatorUnits(veOption_.kind(), computeUnits_);
    // Only the two free-length kinds load an estimator here. For aneBucketed, estimator stays
    // null, and vectorEstimator loads per-bucket models on demand.
    if (veOption_.kind() == Supertonic3VectorEstimator::Kind::dynamic) {
        estimator = loadModel(folder, Names::vectorEstimatorFileFor(
                                          Supertonic3QuantizationNames::rawValue(*veOption_.quantization()), std::nullopt),
                              units);
    } else if (veOption_.kind() == Supertonic3VectorEstimator::Kind::fp16Dynamic) {
        estimator = loadModel(folder, Names::vectorEstimatorFile, units);
    }
    {
        std::lock_guard lock(stateMutex_);
        // Also overwrites a previous estimator with null when the variant is bucketed.
        vectorEstimatorModel_ = std::move(estimator);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger_.info("Supertonic-3 models loaded in " + platform::format("%.2f", seconds) + "s");
}

std::shared_ptr<MLModel> Supertonic3ModelStore::loaded(const std::shared_ptr<MLModel>& model) const {
    if (!model) throw Supertonic3Error::notInitialized();
    return model;
}

std::shared_ptr<MLModel> Supertonic3ModelStore::textEncoder() const {
    std::lock_guard lock(stateMutex_);
    return loaded(textEncoderModel_);
}

std::shared_ptr<MLModel> Supertonic3ModelStore::durationPredictor() const {
    std::lock_guard lock(stateMutex_);
    return loaded(durationPredictorModel_);
}

std::shared_ptr<MLModel> Supertonic3ModelStore::vocoder() const {
    std::lock_guard lock(stateMutex_);
    return loaded(vocoderModel_);
}

Supertonic3ModelStore::Estimator Supertonic3ModelStore::vectorEstimator(std::int64_t forLatentLength) {
    // Free-length estimators take the latent as is, so the padded length equals the requested
    // length and the synthesizer pads nothing.
    if (veOption_.kind() != Supertonic3VectorEstimator::Kind::aneBucketed) {
        std::lock_guard lock(stateMutex_);
        return {loaded(vectorEstimatorModel_), forLatentLength};
    }
    std::int64_t bucket = 0;
    // Takes the first bucket not below the length. That is the smallest one when the list ascends.
    // With buckets 128, 256 and 512, a length of 200 takes 256, while 600 matches none and leaves
    // bucket at 0.
    for (const int candidate : Names::aneBuckets) {
        if (candidate >= forLatentLength) {
            bucket = candidate;
            break;
        }
    }
    if (bucket == 0) {
        throw Supertonic3Error::inferenceFailed(
            "vector_estimator", "latent length " + std::to_string(forLatentLength) + " exceeds largest ANE bucket " +
                                    std::to_string(Names::aneBuckets.back()) + "; use a dynamic VectorEstimator");
    }
    const auto cached = [&]() -> std::shared_ptr<MLModel> {
        std::lock_guard lock(stateMutex_);
        const auto found = bucketModels_.find(bucket);
        return found != bucketModels_.end() ? found->second : nullptr;
    };
    // First check without loadMutex_, so lookups of already-loaded buckets never wait behind a
    // load.
    if (auto model = cached()) return {model, bucket};
    std::lock_guard loading(loadMutex_);
    // A caller that waited may find the bucket loaded by the one before it.
    if (auto model = cached()) return {model, bucket};
    // Throws notInitialized if loadIfNeeded has not yet recorded the folder.
    const fs::path folder = repoDir();
    const std::string file =
        Names::vectorEstimatorFileFor(Supertonic3QuantizationNames::rawValue(*veOption_.quantization()), static_cast<int>(bucket));
    auto model = loadModel(folder, file, estimatorUnits(veOption_.kind(), computeUnits_));
    std::lock_guard lock(stateMutex_);
    // Only the caller holding loadMutex_ writes a bucket, so each bucket is loaded at most once
    // while it stays cached.
    bucketModels_[bucket] = model;
    return {model, bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(stateMutex_);
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

fs::path Supertonic3ModelStore::unicodeIndexerURL() const { return repoDir() / Names::unicodeIndexerFile; }

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(stateMutex_);
    return config_;
}

void Supertonic3ModelStore::setConfig(const Supertonic3Config& config) {
    std::lock_guard lock(stateMutex_);
    config_ = config;
}

void Supertonic3ModelStore::unload() {
    // repoDirectory_ and config_ are left as they are; the cleared bucket cache makes later bucket
    // requests load their models again.
    std::lock_guard lock(stateMutex_);
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vectorEstimatorModel_.reset();
    bucketModels_.clear();
    vocoderModel_.reset();
}

}  // namespace dorive
