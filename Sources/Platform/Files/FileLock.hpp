#pragma once

#include <filesystem>
#include <stop_token>

namespace platform::files {

// An exclusive advisory lock (flock) on a lock file, held until the object goes away. It excludes other
// holders in this process (each lock opens the file anew) and in other processes alike.
class FileLock {
public:
    // Blocks until the lock on the file at `path` is held, creating the file when it is missing (an existing
    // one is never replaced or truncated; its folder must exist). Throws FileError when the file cannot be
    // opened, CancellationError when stop is requested while waiting.
    static FileLock acquire(const std::filesystem::path& path, std::stop_token stop = {});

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
