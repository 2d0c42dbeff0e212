#pragma once

#include "Dorive/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"
#include "Dorive/Shared/ANEMemoryOptimizer.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace dorive {

// The loaded whole-file Sortformer model with its two input arrays ("mel" band-major [1, 128, 3072] and
// "mel_length"), allocated once and overwritten by every window; copies share them, so one value and its
// copies serve one caller at a time.
class OfflineSortformerModels {
public:
    // DiarizerError memoryAllocationFailed when an input array cannot be allocated.
    OfflineSortformerModels(const OfflineSortformerConfig& config, std::shared_ptr<platform::ml::MLModel> main,
                            double compilationDuration);

    // A compiled bundle is loaded as it is, anything else compiled first; their errors pass through.
    static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                        platform::ml::MLComputeUnits computeUnits);
    // The precision's whole-file bundle from the SDK's repository (downloaded when missing) into
    // cacheDirectory, else the SDK's models folder. SortformerError modelLoadFailed when it did not load.
    static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory,
                                                       platform::ml::MLComputeUnits computeUnits,
                                                       const ProgressHandler& progressHandler = {},
                                                       std::stop_token stop = {});

    // One window: the features time-major (melFeatures values per frame, at least min(valid, 3072) frames),
    // zero beyond the valid frames. Returns "speaker_preds" in its own order; SortformerError inferenceFailed
    // "Missing speaker_preds" when the output is missing or not 32-bit float.
    std::vector<float> runOffline(std::span<const float> melTimeMajor, std::int64_t validMelFrames) const;

    const std::shared_ptr<platform::ml::MLModel>& mainModel() const { return mainModel_; }
    double compilationDuration() const { return compilationDuration_; }
    const OfflineSortformerConfig& config() const { return config_; }

private:
    std::shared_ptr<platform::ml::MLModel> mainModel_;
    double compilationDuration_;
    OfflineSortformerConfig config_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::shared_ptr<platform::ml::MLMultiArray> melArray_;
    std::shared_ptr<platform::ml::MLMultiArray> melLengthArray_;
};

}  // namespace dorive
