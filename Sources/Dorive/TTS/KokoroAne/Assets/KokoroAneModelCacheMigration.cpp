/*
 * Detects compiled Kokoro ANE stage bundles that lack the flexible-shape marker and replaces them
 * by a fresh download, keeping the old copies until the new ones pass. repairIfNeeded holds a
 * per-folder mutex from folderLock and first settles backups left by an earlier run. It then
 * renames each stale bundle to its backup name, downloads the repository and rechecks every moved
 * bundle. Success deletes the backups. Any failure before that goes through rollback, which
 * deletes each new bundle and renames its backup back. The backup names from backupOf are the only
 * state carried between runs.
 */
#include "Dorive/TTS/KokoroAne/Assets/KokoroAneModelCacheMigration.hpp"

#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Platform/Files/Existence.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Files/MappedFile.hpp"

#include <algorithm>
#include <string_view>

namespace dorive {

namespace fs = std::filesystem;

namespace {

// The marker is searched as raw bytes anywhere in the mapped program text.
constexpr std::string_view flexibleShapeAttribute = "[FlexibleShapeInformation =";

fs::path backupOf(const fs::path& folder, const std::string& name) {
    return folder / (name + KokoroAneModelCacheMigrationCoordinator::backupSuffix);
}

// Only these required stage names are ever checked, moved or restored.
std::set<std::string> stageBundleNames() {
    const auto& names = ModelNames::KokoroAne::requiredCoreMLModels();
    return {names.begin(), names.end()};
}

void removeAll(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    // std::filesystem::remove_all reports no error for a missing path, so removing something
    // already gone succeeds.
    if (error) throw platform::files::FileError("remove", path, error.message());
}

void move(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    // A failed rename becomes a thrown FileError instead of a silently ignored error code.
    if (error) throw platform::files::FileError("move", from, error.message());
}

}  // namespace

bool KokoroAneModelCompatibility::isCompatible(const fs::path& bundle) {
    const fs::path program = bundle / "model.mil";
    std::error_code error;
    // Without a program, the bundle counts as compatible only when model.onnx is a regular file.
    if (!fs::exists(program, error)) return fs::is_regular_file(bundle / "model.onnx", error);
    try {
        const auto file = platform::files::MappedFile::open(program);
        const auto bytes = file.bytes();
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return text.find(flexibleShapeAttribute) != std::string_view::npos;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> KokoroAneModelCompatibility::existingBundlesRequiringMigration(
    const fs::path& folder, const std::set<std::string>& modelNames) {
    std::vector<std::string> stale;
    for (const auto& name : modelNames) {
        // Names with no entry in the folder are not listed and so never moved.
        if (platform::files::entryExists(folder / name) && !isCompatible(folder / name)) stale.push_back(name);
    }
    // The input set already iterates in ascending order; sorting keeps the result ascending
    // regardless.
    std::sort(stale.begin(), stale.end());
    return stale;
}

KokoroAneModelCacheMigrationCoordinator& KokoroAneModelCacheMigrationCoordinator::shared() {
    static KokoroAneModelCacheMigrationCoordinator instance;
    return instance;
}

KokoroAneModelCacheMigrationCoordinator::KokoroAneModelCacheMigrationCoordinator()
    : logger_("KokoroAneModelCacheMigration") {}

std::shared_ptr<std::mutex> KokoroAneModelCacheMigrationCoordinator::folderLock(const fs::path& folder) {
    std::lock_guard lock(locksMutex_);
    // Keys are lexically normalised, so "a/b/../c" and "a/c" share a mutex; paths that differ only
    // through links or relative spelling do not.
    const fs::path key = folder.lexically_normal();
    // The map holds weak pointers, so a folder's mutex lives only while some call holds it.
    // Expired entries stay in the map and are replaced here.
    if (auto existing = folderLocks_[key].lock()) return existing;
    auto made = std::make_shared<std::mutex>();
    folderLocks_[key] = made;
    return made;
}

void KokoroAneModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const ProgressHandler& progressHandler, std::stop_token stop) {
    const auto guard = folderLock(repoDirectory);
    std::lock_guard lock(*guard);
    const auto names = stageBundleNames();
    // Recovery runs first, so a restored legacy bundle is seen as stale below, and an old backup
    // is never overwritten by a new move.
    recoverInterruptedMigration(repoDirectory, names);
    const auto stale = KokoroAneModelCompatibility::existingBundlesRequiringMigration(repoDirectory, names);
    if (stale.empty()) return;
    logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " +
                    TextCharacters::joined(stale, ", "));

    std::vector<std::string> moved;
    for (const auto& name : stale) {
        try {
            // If a move fails, the bundles already moved are restored; the failing bundle stays
            // wherever the rename left it.
            move(repoDirectory / name, backupOf(repoDirectory, name));
        } catch (...) {
            rollback(moved, repoDirectory);
            throw;
        }
        moved.push_back(name);
    }
    try {
        // The whole repository is fetched into modelsDirectory; the moved bundles are expected to
        // reappear under repoDirectory.
        ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, stop);
    } catch (...) {
        rollback(moved, repoDirectory);
        throw;
    }
    std::vector<std::string> failed;
    for (const auto& name : moved) {
        // A bundle the download did not recreate also fails here, since a missing program and a
        // missing model.onnx make isCompatible false.
        if (!KokoroAneModelCompatibility::isCompatible(repoDirectory / name)) failed.push_back(name);
    }
    if (!failed.empty()) {
        const auto error = KokoroAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                                          TextCharacters::joined(failed, ", "));
        // The error is thrown only after the old bundles are back in place.
        rollback(moved, repoDirectory);
        throw error;
    }
    for (const auto& name : moved) {
        const fs::path backup = backupOf(repoDirectory, name);
        try {
            // A backup that cannot be removed is only logged; the next run's recovery finds it
            // beside a compatible bundle and deletes it.
            removeAll(backup);
        } catch (const std::exception& error) {
            logger_.warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " +
                            std::string(error.what()));
        }
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void KokoroAneModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path& folder,
                                                                          const std::set<std::string>& modelNames) {
    for (const auto& name : modelNames) {  // a std::set iterates in ascending order
        const fs::path backup = backupOf(folder, name);
        if (!platform::files::entryExists(backup)) continue;
        const fs::path bundle = folder / name;
        // A compatible bundle means the earlier run got past verification, so only its backup is
        // dropped.
        if (platform::files::entryExists(bundle) && KokoroAneModelCompatibility::isCompatible(bundle)) {
            try {
                removeAll(backup);
            } catch (const std::exception& error) {
                logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                                error.what());
            }
            continue;
        }
        // Otherwise the backup wins. Any partial or incompatible bundle is deleted first so the
        // rename has a free target. Failures here are not caught and abort repairIfNeeded.
        if (platform::files::entryExists(bundle)) removeAll(bundle);
        move(backup, bundle);
        logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

void KokoroAneModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& names, const fs::path& folder) {
    // Names are restored in reverse order of their moves. A failure for one name is logged and the
    // loop goes on to the rest.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        try {
            if (platform::files::entryExists(folder / *name)) removeAll(folder / *name);
            const fs::path backup = backupOf(folder, *name);
            // A name whose backup does not exist, such as one whose move failed, is left with
            // nothing restored.
            if (platform::files::entryExists(backup)) move(backup, folder / *name);
        } catch (const std::exception& error) {
            logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " +
                          std::string(error.what()));
        }
    }
}

}  // namespace dorive
