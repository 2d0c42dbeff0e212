#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>

namespace dorive {

// The two CAM++ models: waveform to features, and features to the speaker embedding.
struct CampPlusModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> model;

    static CampPlusModels downloadAndLoad(const ProgressHandler& progressHandler = {});
    // The "campplus" folder under the SDK's models root; skipped when both compiled bundles are there, removed
    // first with `force`. The model hub's errors pass through.
    static std::filesystem::path download(bool force = false, const ProgressHandler& progressHandler = {});
    // The preprocessor on the CPU, the embedding model on CPU and GPU; each from its bundle or its package.
    // Errors: ASRError processingFailed "CAM++ model not found: <name>", the runtime's.
    static CampPlusModels load(const std::filesystem::path& from);
    static bool modelsExist(const std::filesystem::path& at);
};

}  // namespace dorive
