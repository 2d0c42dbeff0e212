#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>

namespace platform::files {

// An exclusive advisory lock (flock) on an existing file, held until the object goes away. It excludes other
// holders in this process (each lock opens the file anew) and in other processes alike.
class FileLock {
public:
    // Blocks until the lock on the file at `path` is held. Nothing (and no lock) when no file is there,
    // also when the file was moved or removed while this call waited for it. Throws FileError when the file
    // cannot be opened, CancellationError when stop is requested while waiting.
    static std::optional<FileLock> lockExisting(const std::filesystem::path& path, std::stop_token stop = {});

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform::files
