/*
 * Opens a file and exposes its bytes through a read-only shared mapping or, where mapping fails,
 * through a full copy made with readBytes. Both live in a Storage held by a shared pointer, so
 * copies of the handle keep the bytes alive and the last one unmaps them.
 */
#include "Platform/Files/MappedFile.hpp"

#include "Platform/Files/Files.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

struct MappedFile::Storage {
    void* mapping = nullptr;
    std::size_t length = 0;
    std::vector<std::uint8_t> copy;  // when mapping was not possible
    ~Storage() {
        if (mapping) ::munmap(mapping, length);
    }
};

MappedFile MappedFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError("open", path, std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        throw FileError("open", path, std::strerror(error));
    }
    MappedFile file;
    file.storage_ = std::make_shared<Storage>();
    // Only regular, non-empty files are mapped; an empty file ends with neither a mapping nor a
    // copy and an empty span.
    if (S_ISREG(status.st_mode) && status.st_size > 0) {
        void* mapping = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (mapping != MAP_FAILED) {
            file.storage_->mapping = mapping;
            file.storage_->length = static_cast<std::size_t>(status.st_size);
            file.bytes_ = {static_cast<const std::uint8_t*>(mapping), file.storage_->length};
        }
    }
    ::close(fd);
    if (!file.storage_->mapping && status.st_size > 0) {
        file.storage_->copy = readBytes(path);
        file.bytes_ = file.storage_->copy;
    }
    return file;
}

}  // namespace platform::files
