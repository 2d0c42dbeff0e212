#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace platform::files {

// A whole file read for random access: mapped into memory (pages come in as they are read), or read into
// memory where the file cannot be mapped. The bytes never change and stay valid while any copy of the
// handle lives, also after the file is removed.
class MappedFile {
public:
    // Throws FileError when the file cannot be opened or read.
    static MappedFile open(const std::filesystem::path& path);

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    struct Storage;
    std::shared_ptr<Storage> storage_;
    std::span<const std::uint8_t> bytes_;
};

}  // namespace platform::files
