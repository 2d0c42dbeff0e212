#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace dorive {

// The two models of the chunked diarizer: speaker segmentation and speaker embedding.
struct DiarizerModels {
    std::shared_ptr<platform::ml::MLModel> segmentationModel;
    std::shared_ptr<platform::ml::MLModel> embeddingModel;
    double compilationDuration = 0;  // seconds spent obtaining and loading both

    static std::set<std::string> requiredModelNames();
    // The "speaker-diarization" folder under the SDK's models root.
    static std::filesystem::path defaultModelsDirectory();
    // All compute units with low-precision accumulation allowed; CPU and Neural Engine when "CI" is set.
    static platform::ml::MLModelConfiguration defaultConfiguration();

    // Through the model hub: downloads what is missing into the repository's folder under the parent of `to`
    // (the default folder when none is given), loads both models, and retries once after clearing the cache.
    // Errors: the hub's own, DiarizerError modelDownloadFailed when a model is missing from its result.
    static DiarizerModels download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                   const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                   const ProgressHandler& progressHandler = {});
    static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                               const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                               const ProgressHandler& progressHandler = {});
    static DiarizerModels downloadIfNeeded(const std::optional<std::filesystem::path>& to = std::nullopt,
                                           const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                           const ProgressHandler& progressHandler = {});
    // Two compiled bundles the caller already has; the runtime's loading error passes through.
    static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                               const std::filesystem::path& localEmbeddingModel,
                               const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);
};

}  // namespace dorive
