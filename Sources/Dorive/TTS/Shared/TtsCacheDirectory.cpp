/*
 * Resolves the cache root under the home directory and its Models folder, creating each one only
 * when nothing is found there. ensureModelsRoot calls ensure first, so the root exists before
 * Models is made.
 */
#include "Dorive/TTS/Shared/TtsCacheDirectory.hpp"

#include "Platform/Files/Files.hpp"

namespace dorive::TtsCacheDirectory {

namespace fs = std::filesystem;

fs::path ensure() {
    const fs::path root = platform::files::homeDirectory() / ".cache" / "dorive";
    std::error_code error;
    // symlink_status with an error code does not throw, and a dangling link still counts as
    // present. A failed lookup reports nothing there, so creation is attempted.
    if (fs::exists(fs::symlink_status(root, error))) return root;
    platform::files::createDirectories(root);
    return root;
}

fs::path ensureModelsRoot() {
    const fs::path root = ensure() / "Models";
    std::error_code error;
    if (!fs::exists(fs::symlink_status(root, error))) platform::files::createDirectories(root);
    return root;
}

}  // namespace dorive::TtsCacheDirectory
