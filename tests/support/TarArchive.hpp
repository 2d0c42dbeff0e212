#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// One entry of a tar archive written by a test, hostile kinds included.
struct TarEntry {
    enum class Kind { file, folder, symlink, hardLink, characterDevice, fifo };

    std::string path;
    Kind kind = Kind::file;
    unsigned mode = 0644;
    std::string content;  // file
    std::string target;   // symlink, hardLink

    static TarEntry file(std::string path, std::string content, unsigned mode = 0644) {
        return {std::move(path), Kind::file, mode, std::move(content), {}};
    }
    static TarEntry folder(std::string path, unsigned mode = 0755) { return {std::move(path), Kind::folder, mode, {}, {}}; }
    static TarEntry symlink(std::string path, std::string target) {
        return {std::move(path), Kind::symlink, 0777, {}, std::move(target)};
    }
};

// Writes the entries, in order, as a gzip-compressed pax tar archive (libarchive).
void writeTarGz(const std::filesystem::path& archive, const std::vector<TarEntry>& entries);

// The tree under `folder` as entries named `prefix` + "/" + relative path, each folder before what it holds,
// with the permission bits found on disk; links are kept as links.
std::vector<TarEntry> entriesOf(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace testsupport
