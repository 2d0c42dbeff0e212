#include "Dorive/ASR/Shared/OfflineModelSet.hpp"

#include "Dorive/Shared/Download/ModelCache.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"

#include <system_error>

namespace dorive::OfflineModelSet {

namespace fs = std::filesystem;

bool filesComplete(const fs::path& folder, const FileSet& requiredFiles) {
    return ModelCache::incompleteFiles(folder, requiredFiles).empty();
}

fs::path download(Repo repo, const std::optional<std::string>& variant, const FileSet& requiredFiles, bool force,
                  const ProgressHandler& progressHandler, const AppLogger& logger, const DownloadMessages& messages) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / folderName(repo);
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (filesComplete(folder, requiredFiles)) {
        logger.info(messages.present + folder.string());
        return folder;
    }
    logger.info(messages.downloading);
    ModelHub::download(repo, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler);
    logger.info(messages.succeeded);
    return folder;
}

}  // namespace dorive::OfflineModelSet
