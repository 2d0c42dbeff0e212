#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace dorive {

// The four models of whole-file diarization and the PLDA psi vector. A value; copies share the loaded models.
struct OfflineDiarizerModels {
    std::shared_ptr<platform::ml::MLModel> segmentationModel;
    std::shared_ptr<platform::ml::MLModel> fbankModel;  // always on the CPU
    std::shared_ptr<platform::ml::MLModel> embeddingModel;
    std::shared_ptr<platform::ml::MLModel> pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;  // seconds of the whole load: downloads, compilation, loading, parameters

    // Through the model hub (repository "speaker-diarization", variant "offline", under the base folder or the
    // SDK's models root): downloads what is missing, loads Segmentation, Embedding and PldaRho with the
    // configuration's compute units (all units without one) and FBank for the CPU only, then reads the psi
    // vector. Errors: the hub's, unchanged; modelNotLoaded naming a model missing from the hub's result; those of
    // loadPLDAPsi.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                                      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                      const ProgressHandler& progressHandler = {});

    // The SDK's root models folder.
    static std::filesystem::path defaultModelsDirectory();

    // "plda-parameters.json" searched under the base folder (itself, then "speaker-diarization",
    // "speaker-diarization-coreml", "speaker-diarization-offline"): tensors.psi.data_base64, little-endian 32-bit
    // floats widened to doubles. Errors: processingFailed "PLDA parameters file not found in <base>", "Failed to
    // decode PLDA psi parameters", "PLDA psi tensor is empty"; the file and JSON parser errors unchanged.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& baseFolder);
};

}  // namespace dorive
