/*
 * Reuses a model repository's folder when its required files are present and otherwise downloads
 * it, then loads models from it. download removes the folder first when forced, and the path it
 * returns is the one computed before any download. loadModel prefers a compiled bundle and falls
 * back to a package, which loadCompilingIfNeeded compiles into a temporary folder and removes
 * again once loaded.
 */
#include "Dorive/Shared/Download/ModelBundleLoader.hpp"

#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"

#include <system_error>

namespace dorive::ModelBundleLoader {

namespace fs = std::filesystem;

bool filesExist(const fs::path& folder, const std::vector<std::string>& files) {
    for (const auto& file : files) {
        std::error_code error;
        // With the error_code overload, a path that cannot be checked counts as missing instead of
        // throwing; an empty list yields true.
        if (!fs::exists(folder / file, error)) return false;
    }
    return true;
}

fs::path download(Repo repo, const std::vector<std::string>& requiredFiles, bool force,
                  const ProgressHandler& progressHandler, const AppLogger& logger, const std::string& presentMessage,
                  const std::string& downloadingMessage) {
    const auto folder = MLModelConfigurationUtils::defaultModelsDirectory(repo);
    if (force) {
        std::error_code ignored;
        // Forcing removes the folder even when every file is there.
        fs::remove_all(folder, ignored);
    } else if (filesExist(folder, requiredFiles)) {
        logger.info(presentMessage + folder.string());
        return folder;
    }
    logger.info(downloadingMessage);
    // The hub is given the models root, not the repository folder.
    ModelHub::download(repo, MLModelConfigurationUtils::defaultModelsDirectory(), std::nullopt, {},
                       DownloadConfig::defaultConfig(), progressHandler);
    return folder;
}

std::shared_ptr<platform::ml::MLModel> loadModel(const fs::path& folder, const std::string& name,
                                                 const platform::ml::MLModelConfiguration& configuration,
                                                 const std::string& notFoundMessage) {
    const auto compiled = folder / (name + ".mlmodelc");
    std::error_code error;
    // A compiled bundle wins when both forms are present. A failing exists check counts as absent.
    if (fs::exists(compiled, error)) return platform::ml::MLModel::load(compiled, configuration);
    const auto package = folder / (name + ".mlpackage");
    if (!fs::exists(package, error)) throw ASRError::processingFailed(notFoundMessage + name);
    return loadCompilingIfNeeded(package, configuration);
}

std::shared_ptr<platform::ml::MLModel> loadCompilingIfNeeded(const fs::path& path,
                                                             const platform::ml::MLModelConfiguration& configuration) {
    // The extension comparison is exact and case-sensitive.
    if (path.extension() == ".mlmodelc") return platform::ml::MLModel::load(path, configuration);
    const auto bundle = platform::ml::MLModel::compileModel(path);
    // The compiler writes into a folder of its own under the temporary folder; it goes once the model is loaded.
    struct RemoveCompiled {
        fs::path folder;
        // The destructor runs whether load returns or throws, so the compiled copy goes either
        // way; the name check leaves any parent folder without that prefix untouched.
        ~RemoveCompiled() {
            std::error_code ignored;
            if (folder.filename().string().starts_with("quendel-compiled-")) fs::remove_all(folder, ignored);
        }
    } cleanup{bundle.parent_path()};
    return platform::ml::MLModel::load(bundle, configuration);
}

}  // namespace dorive::ModelBundleLoader
