#include "Dorive/TTS/Shared/TtsCacheDirectory.hpp"

#include "Platform/Files/Files.hpp"

namespace dorive::TtsCacheDirectory {

namespace fs = std::filesystem;

fs::path ensure() {
    const fs::path root = platform::files::homeDirectory() / ".cache" / "dorive";
    std::error_code error;
    if (fs::exists(fs::symlink_status(root, error))) return root;
    fs::create_directories(root, error);
    // A folder made meanwhile by a concurrent caller is no failure.
    if (error && !fs::is_directory(root)) throw platform::files::FileError("create folder", root, error.message());
    return root;
}

}  // namespace dorive::TtsCacheDirectory
