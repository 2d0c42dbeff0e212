/*
 * Checks and repairs the on-disk model cache. missingModels and verifyModelsPresent test only
 * whether items exist. incompleteFiles goes further for compiled bundles, combining the layout
 * check of validateCompiledModelLayout with a scan for ".partial" files. undersizedFiles compares
 * local sizes with a remote listing. createDirectoryRobustly and purgeCorruptedCache prepare the
 * destination; apart from the former and the layout check, file-system errors are folded into
 * results or logs instead of being thrown.
 */
#include "Dorive/Shared/Download/ModelCache.hpp"

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/Files/Existence.hpp"
#include "Platform/Concurrency/DomainError.hpp"
#include "Platform/Files/Files.hpp"

#include <algorithm>

namespace dorive {

namespace fs = std::filesystem;

namespace {

// Any file whose last extension is ".partial", such as "weights.bin.partial", marks the bundle as
// incomplete; the walk stops at the first one.
bool holdsPartialFile(const fs::path& bundle) {
    std::error_code error;
    fs::recursive_directory_iterator it(bundle, error), end;
    if (error) return false;  // a bundle that cannot be walked counts as complete
    for (; it != end; it.increment(error)) {
        if (error) return false;
        if (it->path().extension() == ".partial") return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> ModelCache::missingModels(const fs::path& folder, const std::set<std::string>& models) {
    std::vector<std::string> missing;
    for (const auto& name : models) {
        if (!platform::files::itemExists(folder / name)) missing.push_back(name);
    }
    return missing;  // a std::set is already in ascending order
}

void ModelCache::verifyModelsPresent(const fs::path& folder, const std::set<std::string>& models) {
    const auto missing = missingModels(folder, models);
    // Only the first missing name is reported, which is the alphabetically smallest.
    if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
}

// Only names ending in ".mlmodelc" get the layout and partial-file checks; every other name only
// has to exist.
std::vector<std::string> ModelCache::incompleteFiles(const fs::path& folder, const std::set<std::string>& requiredFiles) {
    std::vector<std::string> incomplete;
    for (const auto& name : requiredFiles) {
        const fs::path item = folder / name;
        if (name.ends_with(".mlmodelc")) {
            bool broken = false;
            try {
                // Only DomainError is turned into a flag, so a broken bundle becomes a list entry;
                // other exceptions propagate. When the bundle is broken, the partial scan is
                // skipped.
                validateCompiledModelLayout(item, name);
            } catch (const platform::DomainError&) {
                broken = true;
            }
            if (broken || holdsPartialFile(item)) incomplete.push_back(name);
        } else if (!platform::files::itemExists(item)) {
            incomplete.push_back(name);
        }
    }
    return incomplete;
}

void ModelCache::validateCompiledModelLayout(const fs::path& at, const std::string& name) {
    std::error_code error;
    // status follows symlinks, so a link to a directory passes. On any error, the status does not
    // count as existing, and the failure is reported as not found.
    const auto status = fs::status(at, error);
    if (!fs::exists(status)) {
        throw platform::DomainError(platform::cocoaErrorDomain, platform::cocoaError::fileNoSuchFile,
                                    "Model file not found: " + name, at.string());
    }
    if (!fs::is_directory(status)) {
        throw platform::DomainError(platform::cocoaErrorDomain, platform::cocoaError::fileReadCorruptFile,
                                    "Model path is not a directory: " + name, at.string());
    }
    const fs::path marker = at / "coremldata.bin";
    if (!platform::files::itemExists(marker)) {
        downloadLogger().error("Missing coremldata.bin in " + name);
        throw platform::DomainError(platform::cocoaErrorDomain, platform::cocoaError::fileReadCorruptFile,
                                    "Missing coremldata.bin in model: " + name, marker.string());
    }
}

// Walks the absolute path one component at a time from "/". At the first missing component, it
// creates the whole remaining path in one call. For /a/b/c with a file at /a/b, the file is
// removed and replaced by an empty directory, and /a/b/c is then created.
void ModelCache::createDirectoryRobustly(const fs::path& at) {
    std::error_code error;
    if (fs::is_directory(at, error)) return;
    const fs::path absolute = fs::absolute(at, error);
    if (error) throw platform::files::FileError("create folder", at, error.message());
    fs::path built = "/";
    for (const auto& component : absolute.relative_path()) {
        if (component.empty()) continue;
        built /= component;
        // symlink_status makes a dangling link count as present. The status call below then finds
        // no directory behind it, so the link is removed and replaced.
        const auto status = fs::symlink_status(built, error);
        if (!fs::exists(status)) {
            fs::create_directories(absolute, error);
            if (error) throw platform::files::FileError("create folder", absolute, error.message());
            return;
        }
        // A symlink that resolves to a directory is kept and walked through.
        if (fs::is_directory(fs::status(built, error))) continue;
        downloadLogger().warning("Removing file blocking directory creation: " + built.string());
        fs::remove(built, error);
        if (error) throw platform::files::FileError("remove", built, error.message());
        fs::create_directory(built, error);
        if (error) throw platform::files::FileError("create folder", built, error.message());
    }
}

void ModelCache::purgeCorruptedCache(const fs::path& at) {
    std::error_code error;
    // symlink_status lets a dangling link at `at` still be removed; remove_all removes the link,
    // not its target.
    if (!fs::exists(fs::symlink_status(at, error))) return;
    fs::remove_all(at, error);
    if (!error) {
        downloadLogger().info("Successfully deleted corrupted cache at " + at.string());
        return;
    }
    // A failed removal is only logged, never thrown.
    downloadLogger().warning("Failed to delete cache: " + error.message());
    downloadLogger().info("Will attempt to overwrite during re-download");
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                                     const std::optional<std::string>& subPath) {
    std::vector<std::string> undersized;
    for (const auto& file : remote) {
        // Sizes of 0 and the unknown size -1 are skipped.
        if (file.size <= 0) continue;
        std::string local = file.path;
        // With subPath "sub", "sub/a.bin" is checked as "a.bin"; paths outside subPath are kept
        // whole.
        if (subPath && local.starts_with(*subPath + "/")) local = local.substr(subPath->size() + 1);
        std::int64_t localSize = 0;
        std::error_code error;
        // A path that fails the containment check keeps size 0 and is reported without any disk
        // access; an unreadable file is likewise treated as 0 bytes.
        if (platform::files::isContainedRelativePath(local)) {
            const auto size = fs::file_size(folder / local, error);
            if (!error) localSize = static_cast<std::int64_t>(std::min<std::uintmax_t>(size, INT64_MAX));
        }
        if (localSize < file.size) {
            // For example, "a.bin (100/2048 bytes)".
            undersized.push_back(local + " (" + std::to_string(localSize) + "/" + std::to_string(file.size) + " bytes)");
        }
    }
    // The entries are sorted as whole strings, so the order follows the local paths.
    std::sort(undersized.begin(), undersized.end());
    return undersized;
}

}  // namespace dorive
