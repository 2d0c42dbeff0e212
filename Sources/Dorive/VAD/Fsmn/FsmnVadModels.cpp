/*
 * Fetches and loads the two FSMN voice-activity models. download hands the shared bundle loader
 * the two required compiled files, and skips the fetch when they are present unless forced. load
 * builds the preprocessor for the CPU and the scorer for CPU and Neural Engine. downloadAndLoad
 * chains the two without forcing a fresh download, and modelsExist checks the same file list.
 */
#include "Dorive/VAD/Fsmn/FsmnVadModels.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelBundleLoader.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"

namespace dorive {

using MLModelConfigurationUtils::configurationFor;

namespace {

const AppLogger& fsmnVadModelsLogger() {
    static const AppLogger instance("FsmnVadModels");
    return instance;
}

// Shared by download and modelsExist, so the presence check and the skip-if-present download look
// for exactly the same two files.
const std::vector<std::string>& fsmnVadRequiredFiles() {
    static const std::vector<std::string> files = {ModelNames::FsmnVad::preprocessorFile, ModelNames::FsmnVad::scorerFile};
    return files;
}

}  // namespace

FsmnVadModels FsmnVadModels::downloadAndLoad(const ProgressHandler& progressHandler) {
    return load(download(false, progressHandler));
}

std::filesystem::path FsmnVadModels::download(bool force, const ProgressHandler& progressHandler) {
    return ModelBundleLoader::download(
        Repo::fsmnVad, fsmnVadRequiredFiles(), force, progressHandler, fsmnVadModelsLogger(),
        "FSMN-VAD models already present at: ", "Downloading FSMN-VAD models from HuggingFace...");
}

FsmnVadModels FsmnVadModels::load(const std::filesystem::path& from) {
    const std::string notFound = "FSMN-VAD model not found: ";
    // The preprocessor is loaded first, so if it cannot be found the scorer is never loaded; both
    // loads use the same not-found prefix.
    auto preprocessor = ModelBundleLoader::loadModel(from, ModelNames::FsmnVad::preprocessor,
                                                     configurationFor(platform::ml::MLComputeUnits::cpuOnly), notFound);
    auto scorer = ModelBundleLoader::loadModel(
        from, ModelNames::FsmnVad::scorer, configurationFor(platform::ml::MLComputeUnits::cpuAndNeuralEngine), notFound);
    fsmnVadModelsLogger().info("Loaded FSMN-VAD models");
    return {std::move(preprocessor), std::move(scorer)};
}

bool FsmnVadModels::modelsExist(const std::filesystem::path& at) {
    return ModelBundleLoader::filesExist(at, fsmnVadRequiredFiles());
}

}  // namespace dorive
