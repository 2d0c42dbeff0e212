#pragma once

#include <filesystem>
#include <system_error>

namespace platform::files {

// Existence checks that never throw: a path that cannot be examined counts as absent.
// Something is at the path, following links (a dangling link counts as absent).
inline bool itemExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Something is at the path itself, a link included whatever it points to.
inline bool entryExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace platform::files
