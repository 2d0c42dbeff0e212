#include "Platform/Files/FileLock.hpp"

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Files/Files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace platform::files {

FileLock FileLock::acquire(const std::filesystem::path& path, std::stop_token stop) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) throw FileError("lock", path, std::strerror(errno));
        FileLock lock(fd);
        // Polled rather than blocking in flock(), so that a stop request ends the wait.
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) throw FileError("lock", path, std::strerror(errno));
            if (stop.stop_requested()) throw CancellationError();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The holder before us may have removed the file: the lock only counts for the file at the path now.
        struct stat held {};
        struct stat current {};
        if (::fstat(fd, &held) != 0) throw FileError("lock", path, std::strerror(errno));
        if (::stat(path.c_str(), &current) != 0) {
            if (errno == ENOENT) continue;
            throw FileError("lock", path, std::strerror(errno));
        }
        if (held.st_dev == current.st_dev && held.st_ino == current.st_ino) return lock;
    }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace platform::files
