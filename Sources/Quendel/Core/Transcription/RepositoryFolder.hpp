#pragma once

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace quendel {

// `folder` with each component of a hub repository id ("owner/name") appended as a folder; empty components
// are dropped.
inline std::filesystem::path appendingRepository(std::filesystem::path folder, std::string_view repository) {
    std::size_t start = 0;
    while (start <= repository.size()) {
        const std::size_t slash = std::min(repository.find('/', start), repository.size());
        if (slash > start) folder /= std::filesystem::path(repository.substr(start, slash - start));
        start = slash + 1;
    }
    return folder;
}

}  // namespace quendel
