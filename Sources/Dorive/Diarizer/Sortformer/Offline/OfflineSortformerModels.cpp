/*
 * Wraps one loaded whole-file model together with its two input arrays, which are allocated once
 * in the constructor. load and loadFromHuggingFace both time the model's arrival and build the
 * value. runOffline is const but rewrites the shared arrays on every call: it transposes a
 * window's time-major features into the band-major mel array, zero-fills the rest, sets the
 * length, runs the prediction and copies "speaker_preds" out.
 */
#include "Dorive/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"

#include "Dorive/Diarizer/Sortformer/SortformerError.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Platform/Concurrency/ElapsedTime.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/Download/ModelBundleLoader.hpp"
#include "Dorive/Shared/ZeroCopyFeatureProvider.hpp"
#include "Platform/ML/MLShapedArray.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <chrono>

namespace dorive {

using platform::ml::MLMultiArrayDataType;

namespace {

// This function-local static is created on the first log call and shared by both loaders.
const AppLogger& offlineSortformerModelsLogger() {
    static const AppLogger shared("OfflineSortformerModels");
    return shared;
}

}  // namespace

OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerConfig& config,
                                                 std::shared_ptr<platform::ml::MLModel> main,
                                                 double compilationDuration)
    : mainModel_(std::move(main)),
      compilationDuration_(compilationDuration),
      config_(config),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // The mel input is [1, 128, 3072] float32, and the length input is a single int32.
    melArray_ = memoryOptimizer_->createAlignedArray(
        {1, OfflineSortformerConfig::melFeatures, OfflineSortformerConfig::windowMelFrames()},
        MLMultiArrayDataType::float32);
    melLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config,
                                                      const std::filesystem::path& modelPath,
                                                      platform::ml::MLComputeUnits computeUnits) {
    // The timed span includes any compilation, and the result is stored as compilationDuration.
    const auto start = std::chrono::steady_clock::now();
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    auto model = ModelBundleLoader::loadCompilingIfNeeded(modelPath, configuration);
    const double elapsed = platform::secondsSince(start);
    offlineSortformerModelsLogger().info("Loaded offline Sortformer model in " + platform::format("%.2f", elapsed) +
                                         "s (computeUnits=" + std::to_string(platform::ml::rawValue(computeUnits)) +
                                         ")");
    return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(
    const OfflineSortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory,
    platform::ml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler, std::stop_token stop) {
    const auto start = std::chrono::steady_clock::now();
    // An absent cacheDirectory falls back to the default models folder.
    const auto base = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const auto bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    offlineSortformerModelsLogger().info("Downloading offline Sortformer model: " + bundle + "...");
    // The bundle name is the single requested model and also the key that is looked up below.
    const auto models = ModelHub::loadModels(Repo::sortformer, {bundle}, base, computeUnits, bundle,
                                             DownloadConfig::defaultConfig(), progressHandler, stop);
    const auto found = models.find(bundle);
    // Both a missing entry and a null model count as a failed load.
    if (found == models.end() || !found->second) {
        throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    }
    const double elapsed = platform::secondsSince(start);
    offlineSortformerModelsLogger().info("Offline Sortformer model loaded from HuggingFace in " +
                                         platform::format("%.2f", elapsed) + "s");
    return OfflineSortformerModels(config, found->second, elapsed);
}

std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       std::int64_t validMelFrames) const {
    constexpr std::int64_t bands = OfflineSortformerConfig::melFeatures;
    constexpr std::int64_t frames = OfflineSortformerConfig::windowMelFrames();
    // A count above 3072 uses only the first 3072 frames. A negative count gives an all-zero
    // window of length 0.
    const std::int64_t valid = std::clamp<std::int64_t>(validMelFrames, 0, frames);
    // The size check uses the clamped count, so the span needs valid × 128 values.
    if (static_cast<std::int64_t>(melTimeMajor.size()) < valid * bands) {
        throw SortformerError::invalidState("a window of " + std::to_string(valid) + " frames needs " +
                                            std::to_string(valid * bands) + " feature values, got " +
                                            std::to_string(melTimeMajor.size()));
    }
    auto& mel = *melArray_;
    // Writes go through the array's own strides, so they follow whatever layout the allocator
    // produced.
    const auto& strides = mel.strides();
    float* data = mel.data<float>();
    for (std::int64_t b = 0; b < bands; ++b) {
        float* row = data + b * strides[1];
        // Value (t, b) sits at melTimeMajor[t × 128 + b]; for example, frame 2 and band 5 read
        // index 261 and land in row 5, column 2.
        for (std::int64_t t = 0; t < valid; ++t) row[t * strides[2]] = melTimeMajor[static_cast<std::size_t>(t * bands + b)];
        // The tail is zeroed on every call, because the shared array still holds the previous
        // window's values.
        for (std::int64_t t = valid; t < frames; ++t) row[t * strides[2]] = 0.0f;
    }
    // The length input tells the model how many leading frames are real.
    melLengthArray_->data<std::int32_t>()[0] = static_cast<std::int32_t>(valid);

    const ZeroCopyDiarizerFeatureProvider inputs({{"mel", platform::ml::MLFeatureValue(melArray_)},
                                                  {"mel_length", platform::ml::MLFeatureValue(melLengthArray_)}});
    const auto outputs = mainModel_->prediction(inputs);
    const auto value = outputs->featureValue("speaker_preds");
    if (!value || !value->multiArrayValue() || value->multiArrayValue()->dataType() != MLMultiArrayDataType::float32) {
        throw SortformerError::inferenceFailed("Missing speaker_preds");
    }
    // The values are copied out in the array's element order, so the result no longer depends on
    // the shared output.
    return platform::ml::MLShapedArray<float>(*value->multiArrayValue()).scalars();
}

}  // namespace dorive
