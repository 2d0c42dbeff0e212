#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>

namespace dorive {

// The two FSMN voice-activity models: waveform to features, and features to per-frame scores.
struct FsmnVadModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> scorer;

    static FsmnVadModels downloadAndLoad(const ProgressHandler& progressHandler = {});
    // The "fsmn-vad" folder under the SDK's models root; skipped when both compiled bundles are there, removed
    // first with `force`. The model hub's errors pass through.
    static std::filesystem::path download(bool force = false, const ProgressHandler& progressHandler = {});
    // The preprocessor on the CPU, the scorer on CPU and Neural Engine; each from its bundle or its package.
    // Errors: ASRError processingFailed "FSMN-VAD model not found: <name>", the runtime's.
    static FsmnVadModels load(const std::filesystem::path& from);
    static bool modelsExist(const std::filesystem::path& at);
};

}  // namespace dorive
