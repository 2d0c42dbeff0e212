#pragma once

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/ModelNames.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

// Whether a compiled stage bundle can be kept: its program "model.mil" carries the flexible-shape marker
// "[FlexibleShapeInformation =". A bundle without a program but with a "model.onnx" graph is ours and is
// kept as well; any other bundle (program missing, unreadable or without the marker) needs replacing.
namespace KokoroAneModelCompatibility {

bool isCompatible(const std::filesystem::path& bundle);

// The names, in ascending order, of the bundles that exist in the folder and need replacing.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                           const std::set<std::string>& modelNames);

}  // namespace KokoroAneModelCompatibility

// Replaces legacy stage bundles of a variant folder: moves them aside as "<bundle>.pre-flexible-shape-migration",
// downloads fresh copies through the hub, verifies them, then deletes the backups or puts the old bundles
// back. It also finishes or undoes a migration an earlier run left half done. Calls for one folder run one
// at a time, the download included; distinct folders proceed independently.
class KokoroAneModelCacheMigrationCoordinator {
public:
    static inline const std::string backupSuffix = ".pre-flexible-shape-migration";

    static KokoroAneModelCacheMigrationCoordinator& shared();
    KokoroAneModelCacheMigrationCoordinator();

    // repoDirectory is modelsDirectory + the repository's folder name. Throws the file system's error of a
    // recovery or a move, the download's error, or KokoroAneError::downloadFailed when a replacement still
    // lacks the marker; every moved bundle is restored before a throw.
    void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory, const ProgressHandler& progressHandler = {},
                        std::stop_token stop = {});

private:
    void recoverInterruptedMigration(const std::filesystem::path& folder, const std::set<std::string>& modelNames);
    void rollback(const std::vector<std::string>& names, const std::filesystem::path& folder);
    std::shared_ptr<std::mutex> folderLock(const std::filesystem::path& folder);

    AppLogger logger_;
    std::mutex locksMutex_;
    std::map<std::filesystem::path, std::weak_ptr<std::mutex>> folderLocks_;
};

}  // namespace dorive
