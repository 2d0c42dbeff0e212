#pragma once

// Files the hub tests lay down in a local snapshot or a served repository.

#include "Platform/Files/Files.hpp"

#include <filesystem>
#include <string>

namespace dadodizuroz::hubtest {

// Replaces the file atomically, creating its folders first.
inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    platform::files::writeAtomically(path, text);
}

}  // namespace dadodizuroz::hubtest
