#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The pattern the SDK's small model sets share: download a repository unless its files are present, and load
// each model from its compiled bundle or, failing that, from its package.
namespace dorive::ModelBundleLoader {

// The repository's folder under the SDK's models root. With `force` the folder is removed first (a failure to
// remove it is ignored). Without `force`, when every required file is there (checked in the given order, each
// only when the one before it exists), logs "<presentMessage><folder>" and returns at once; otherwise logs
// `downloadingMessage` and downloads the repository through the model hub (its errors pass through unchanged).
std::filesystem::path download(Repo repo, const std::vector<std::string>& requiredFiles, bool force,
                               const ProgressHandler& progressHandler, const AppLogger& logger,
                               const std::string& presentMessage, const std::string& downloadingMessage);

// True when every file exists in the folder, checked in order and stopping at the first missing one.
bool filesExist(const std::filesystem::path& folder, const std::vector<std::string>& files);

// "<name>.mlmodelc" in the folder, else "<name>.mlpackage" compiled first (its compiler error passes through),
// else ASRError processingFailed "<notFoundMessage><name>". The runtime's loading error passes through.
std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& folder, const std::string& name,
                                                 const platform::ml::MLModelConfiguration& configuration,
                                                 const std::string& notFoundMessage);

// The model at a path: a compiled bundle ("*.mlmodelc") is loaded as it is; anything else is compiled first
// (the compiler's and the runtime's errors pass through) and the compiled copy is removed once loaded.
std::shared_ptr<platform::ml::MLModel> loadCompilingIfNeeded(const std::filesystem::path& path,
                                                             const platform::ml::MLModelConfiguration& configuration);

}  // namespace dorive::ModelBundleLoader
