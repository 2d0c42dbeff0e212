#pragma once

#include "Dorive/Shared/Download/HFTreeLister.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dorive {

// Checks and repairs of the local model cache.
class ModelCache {
public:
    // The names with nothing at <folder>/<name>, sorted.
    static std::vector<std::string> missingModels(const std::filesystem::path& folder, const std::set<std::string>& models);
    // Throws DownloadError::modelNotFound with the first missing name.
    static void verifyModelsPresent(const std::filesystem::path& folder, const std::set<std::string>& models);
    // Missing names, and compiled bundles without "coremldata.bin" or with a leftover ".partial" inside; sorted.
    static std::vector<std::string> incompleteFiles(const std::filesystem::path& folder,
                                                    const std::set<std::string>& requiredFiles);
    // Throws a Cocoa-domain platform::DomainError when the bundle is missing, not a folder or lacks
    // "coremldata.bin".
    static void validateCompiledModelLayout(const std::filesystem::path& at, const std::string& name);
    // Creates the folder, removing regular files that stand where one of its folders must be.
    static void createDirectoryRobustly(const std::filesystem::path& at);
    // Deletes the folder; never throws (a failure is logged).
    static void purgeCorruptedCache(const std::filesystem::path& at);
    // "<local path> (<local bytes>/<published bytes> bytes)" for every file smaller than published, sorted.
    static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                    const std::filesystem::path& folder,
                                                    const std::optional<std::string>& subPath);
};

}  // namespace dorive
