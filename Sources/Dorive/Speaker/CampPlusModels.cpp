/*
 * Locates, downloads and loads the two CAM++ model bundles through the shared bundle loader. One
 * required-file list drives both the download and the existence check.
 */
#include "Dorive/Speaker/CampPlusModels.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelBundleLoader.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"

namespace dorive {

using MLModelConfigurationUtils::configurationFor;

namespace {

// Function-local statics are built once, thread-safely, on first use and live for the rest of the
// process.
const AppLogger& campPlusModelsLogger() {
    static const AppLogger instance("CampPlusModels");
    return instance;
}

const std::vector<std::string>& campPlusRequiredFiles() {
    static const std::vector<std::string> files = {ModelNames::CampPlus::preprocessorFile,
                                                   ModelNames::CampPlus::modelFile};
    return files;
}

}  // namespace

CampPlusModels CampPlusModels::downloadAndLoad(const ProgressHandler& progressHandler) {
    return load(download(false, progressHandler));
}

std::filesystem::path CampPlusModels::download(bool force, const ProgressHandler& progressHandler) {
    return ModelBundleLoader::download(
        Repo::campPlus, campPlusRequiredFiles(), force, progressHandler, campPlusModelsLogger(),
        "CAM++ models already present at: ", "Downloading CAM++ models from HuggingFace...");
}

CampPlusModels CampPlusModels::load(const std::filesystem::path& from) {
    const std::string notFound = "CAM++ model not found: ";
    // The preprocessor loads first; if it or the model fails, the error propagates and nothing is
    // logged.
    auto preprocessor = ModelBundleLoader::loadModel(from, ModelNames::CampPlus::preprocessor,
                                                     configurationFor(platform::ml::MLComputeUnits::cpuOnly), notFound);
    auto model = ModelBundleLoader::loadModel(from, ModelNames::CampPlus::model,
                                              configurationFor(platform::ml::MLComputeUnits::cpuAndGPU), notFound);
    campPlusModelsLogger().info("Loaded CAM++ speaker-embedding models");
    return {std::move(preprocessor), std::move(model)};
}

// This checks the same file list the download uses, so both agree on what counts as present.
bool CampPlusModels::modelsExist(const std::filesystem::path& at) {
    return ModelBundleLoader::filesExist(at, campPlusRequiredFiles());
}

}  // namespace dorive
