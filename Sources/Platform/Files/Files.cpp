/*
 * Implements the file helpers of Files.hpp on POSIX calls, turning each failure into a FileError
 * whose message names the operation, the path and the reason. writeAtomically writes a locked,
 * randomly named temporary file in the target's folder and renames it over the target, after
 * removing temporaries that killed writers left behind. Readers gather a file in 64 KiB reads.
 * moveToTrash uses the freedesktop Trash layout (files/ and info/) under the application support
 * folder, claiming a name by creating its .trashinfo file before it moves the item. Further
 * helpers resolve the XDG user folders, measure disk usage, hash files, and create or move
 * folders.
 */
#include "Platform/Files/Files.hpp"

#include "Platform/System/Hash.hpp"
#include "Platform/Text/PercentEncoding.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

// Builds the text shown to users. For example, describe("read", "/a/b", "No such file or
// directory") gives: Could not read "/a/b": No such file or directory.
std::string describe(std::string_view operation, const fs::path& path, std::string_view reason) {
    std::string message = "Could not ";
    message += operation;
    message += " \"";
    message += path.string();
    message += "\": ";
    message += reason;
    return message;
}

// Throws with strerror's text for errorNumber. Callers pass errno right after the failing call,
// before another call can change it.
[[noreturn]] void fail(std::string operation, const fs::path& path, int errorNumber) {
    throw FileError(std::move(operation), path, std::strerror(errorNumber));
}

// An unset variable and an empty one both give the empty string.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Reads one entry of ~/.config/user-dirs.dirs: lines such as XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<fs::path> userDirectory(std::string_view key) {
    std::string contents;
    try {
        // A missing or unreadable user-dirs.dirs yields no entry, so callers fall back to their
        // default folder.
        contents = readText(configDirectory() / "user-dirs.dirs");
    } catch (const FileError&) {
        return std::nullopt;
    }
    std::optional<fs::path> found;
    std::size_t lineStart = 0;
    while (lineStart < contents.size()) {
        std::size_t lineEnd = contents.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = contents.size();
        std::string_view line(contents.data() + lineStart, lineEnd - lineStart);
        // lineStart moves past the newline. After the last line it passes contents.size(), which
        // ends the loop.
        lineStart = lineEnd + 1;

        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        // A key that merely begins with the wanted one (such as XDG_DOCUMENTS_DIRX) fails here.
        // Spaces around '=' are not accepted either.
        if (line.empty() || line.front() != '=') continue;
        line.remove_prefix(1);
        if (line.empty() || line.front() != '"') continue;
        line.remove_prefix(1);

        std::string value;
        bool relativeToHome = false;
        // $HOME is recognised only at the start of the value, and the rest is appended as text.
        // For example, "$HOME/Documents" with HOME=/home/u gives /home/u/Documents.
        if (line.substr(0, 5) == "$HOME") {
            relativeToHome = true;
            line.remove_prefix(5);
        } else if (line.substr(0, 7) == "${HOME}") {
            relativeToHome = true;
            line.remove_prefix(7);
        } else if (line.empty() || line.front() != '/') {
            continue;  // only absolute or $HOME-relative values are valid
        }
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            // A backslash takes the next character literally, so an escaped quote stays in the
            // value instead of ending it. A lone trailing backslash is kept as is.
            if (c == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                value += c;
            }
        }
        // A value without its closing quote is ignored, and an earlier match stays in effect.
        if (!closed) continue;
        if (relativeToHome) {
            std::string home = homeDirectory().string();
            value = home + value;
        }
        // "$HOME/" alone means the folder is disabled; the home folder stands in, as xdg-user-dirs does.
        fs::path normal = fs::path(value).lexically_normal();
        // Drops a trailing separator: "/home/u/" normalises to a path with an empty file name, and
        // parent_path gives /home/u. "/" has no relative path and is kept.
        if (normal.filename().empty() && normal.has_relative_path()) normal = normal.parent_path();
        found = normal;  // the last assignment wins, as in the shell
    }
    return found;
}

// Temporary files of writeAtomically: ".<name>.tmp-XXXXXXXX" in the target's folder (the name shortened
// so the whole stays within the file-name limit). The leading dot keeps them out of folder listings.
constexpr std::size_t kTemporarySuffixLength = 8;
constexpr std::string_view kTemporaryMarker = ".tmp-";

std::string temporaryPrefix(const std::string& name) {
    // 255 is the file-name limit, and one byte goes to the leading dot. For example, a
    // 300-character name is cut to room = 255 - 1 - 5 - 8 = 241, so the temporary name is 1 + 241
    // + 5 + 8 = 255 bytes.
    constexpr std::size_t room = 255 - 1 - kTemporaryMarker.size() - kTemporarySuffixLength;
    std::string shortened = name.substr(0, room);
    return "." + shortened + std::string(kTemporaryMarker);
}

// Accepts exactly what temporaryPrefix plus randomSuffix produce: the prefix followed by eight
// ASCII letters or digits, nothing shorter or longer.
bool isTemporaryName(std::string_view candidate, std::string_view prefix) {
    if (candidate.size() != prefix.size() + kTemporarySuffixLength) return false;
    if (candidate.substr(0, prefix.size()) != prefix) return false;
    for (char c : candidate.substr(prefix.size())) {
        bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric) return false;
    }
    return true;
}

std::string randomSuffix() {
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Seeded once per thread, with the process id mixed into the high 32 bits of the random_device
    // value.
    thread_local std::mt19937_64 generator{std::random_device{}() ^
                                           (static_cast<std::uint64_t>(::getpid()) << 32)};
    // sizeof(alphabet) counts the terminating NUL, so the 62 characters take indices 0 to sizeof -
    // 2 = 61.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(alphabet)) - 2);
    std::string suffix;
    for (std::size_t i = 0; i < kTemporarySuffixLength; ++i) suffix += alphabet[pick(generator)];
    return suffix;
}

// Owns one descriptor, closing it on destruction or reset; it cannot be copied.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes and reports the error of close(2), which is where some file systems report a failed write.
    int closeReportingError() {
        // fd_ is cleared whatever close returns, so the descriptor is never closed twice. EINTR is
        // treated as success.
        int result = ::close(fd_);
        fd_ = -1;
        return result == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int fd_;
};

// Removes temporary files that a writer killed before its rename left behind. A live writer holds an
// exclusive lock on its temporary file, so only files whose lock can be taken are removed.
void removeAbandonedTemporaries(int directoryFd, const std::string& prefix) {
    // Opens a second descriptor through "." so that closedir, which closes its own descriptor,
    // leaves directoryFd open for the caller.
    int listingFd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0) return;
    DIR* listing = ::fdopendir(listingFd);
    if (!listing) {
        ::close(listingFd);
        return;
    }
    // Names are collected first and examined only after the listing is closed, so removals do not
    // disturb readdir.
    std::vector<std::string> candidates;
    while (dirent* entry = ::readdir(listing)) {
        if (isTemporaryName(entry->d_name, prefix)) candidates.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const auto& candidate : candidates) {
        FileDescriptor fd(::openat(directoryFd, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is still at work
        // The lock belongs to the open file. It stands for the name only while the name still
        // refers to the same inode, since another cleaner may have removed or replaced the file
        // before our lock.
        struct stat open {}, named {};
        if (::fstat(fd.get(), &open) == 0 && ::fstatat(directoryFd, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            open.st_ino == named.st_ino && open.st_dev == named.st_dev) {
            ::unlinkat(directoryFd, candidate.c_str(), 0);
        }
    }
}

// Creates and locks a new temporary file. The lock is checked against the name afterwards: a cleaner that
// took the lock first may have removed the file, and then another name is tried.
std::pair<int, std::string> createTemporary(int directoryFd, const fs::path& target, const std::string& prefix,
                                            mode_t mode) {
    // Up to 100 random names are tried. O_EXCL makes creation fail with EEXIST on any existing
    // entry, links included, and the next name is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + randomSuffix();
        int fd = ::openat(directoryFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail("write", target, errno);
        }
        // A blocking lock, retried only on EINTR. A cleaner may hold it briefly between its own
        // flock and its inode check.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) break;
        }
        struct stat open {}, named {};
        if (::fstat(fd, &open) == 0 && ::fstatat(directoryFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            open.st_ino == named.st_ino && open.st_dev == named.st_dev) {
            return {fd, name};
        }
        ::close(fd);
    }
    throw FileError("write", target, "no unique temporary name could be created");
}

// Loops because write(2) may accept fewer bytes than asked. A zero return would loop forever, so
// it is reported as an error.
void writeAll(int fd, const std::uint8_t* data, std::size_t size, const fs::path& target) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write", target, errno);
        }
        if (written == 0) throw FileError("write", target, "the file system accepted no more data");
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// A bare file name such as "notes.txt" has an empty parent. "." stands in for it so open(2) gets a
// usable path.
fs::path parentOf(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Local time as year-month-dayThour:minute:second with no time zone, the form the Trash info
// DeletionDate line uses.
std::string localTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

void makeDirectory(const fs::path& path, mode_t mode) {
    // EEXIST counts as success, so repeated calls for the same folder do not fail.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) fail("create the folder", path, errno);
}

// Moves across file systems: copies the file or folder (links as links), then removes the original.
void copyThenRemove(const fs::path& source, const fs::path& destination) {
    std::error_code error;
    // symlink_status does not follow a link, so a link is copied as a link rather than as what it
    // points to.
    auto status = fs::symlink_status(source, error);
    if (!error) {
        if (fs::is_symlink(status)) {
            fs::copy_symlink(source, destination, error);
        } else if (fs::is_directory(status)) {
            fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        } else {
            fs::copy_file(source, destination, fs::copy_options::none, error);
        }
    }
    // On a failed copy the partial destination is removed and the source stays untouched.
    if (error) {
        std::error_code ignored;
        fs::remove_all(destination, ignored);
        throw FileError("move to the Trash", source, error.message());
    }
    // The source is removed only after a complete copy. If that removal fails, the copy stays in
    // the Trash and the error is reported.
    fs::remove_all(source, error);
    if (error) throw FileError("remove after copying to the Trash", source, error.message());
}

}  // namespace

// The composed message becomes the error text, while the path and the bare reason are also kept
// separately.
FileError::FileError(std::string operation, std::filesystem::path path, std::string reason)
    : LocalizedError(describe(operation, path, reason)), path_(std::move(path)), reason_(std::move(reason)) {}

fs::path documentsDirectory() {
    // Falls back to ~/Documents when user-dirs.dirs has no valid entry for the key.
    return userDirectory("XDG_DOCUMENTS_DIR").value_or(homeDirectory() / "Documents");
}

fs::path picturesDirectory() {
    return userDirectory("XDG_PICTURES_DIR").value_or(homeDirectory() / "Pictures");
}

fs::path temporaryDirectory() {
    // An empty TMPDIR counts as unset. A set value is used as it stands.
    std::string value = environmentValue("TMPDIR");
    return value.empty() ? fs::path("/tmp") : fs::path(value);
}

void writeAtomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // A path ending in a separator names a folder, not a file that could be replaced.
    if (path.filename().empty()) throw FileError("write", path, "the path names no file");
    fs::path folder = parentOf(path);
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) fail("write", path, errno);

    std::string name = path.filename().string();
    std::string prefix = temporaryPrefix(name);
    // Clears leftovers of killed writers for this file name only, before adding a temporary of its
    // own.
    removeAbandonedTemporaries(directory.get(), prefix);

    // A replaced file keeps its permissions (a private file stays private).
    struct stat existing {};
    // fstatat follows links here. A link to a regular file counts as a replaced file, and the
    // rename then puts a regular file in place of the link itself.
    bool replacesFile = ::fstatat(directory.get(), name.c_str(), &existing, 0) == 0 && S_ISREG(existing.st_mode);

    // Mode 0600 keeps the file private until fchmod copies the old mode. A new file gets 0666 less
    // the umask.
    auto [fd, temporaryName] = createTemporary(directory.get(), path, prefix, replacesFile ? 0600 : 0666);
    FileDescriptor file(fd);
    auto removeTemporary = [&] { ::unlinkat(directory.get(), temporaryName.c_str(), 0); };
    try {
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
        if (replacesFile && ::fchmod(file.get(), existing.st_mode & 07777) != 0) fail("write", path, errno);
        writeAll(file.get(), bytes.data(), bytes.size(), path);
        // The data must reach the disk before the rename makes it visible under the name.
        // Otherwise a crash could leave an empty or partial file at the path.
        if (::fsync(file.get()) != 0) fail("write", path, errno);
        // The lock is held across the rename, so a cleaner never removes a file about to be renamed.
        if (::renameat(directory.get(), temporaryName.c_str(), directory.get(), name.c_str()) != 0)
            fail("write", path, errno);
    } catch (...) {
        // Any failure removes the temporary. The target keeps its old contents, because only the
        // rename replaces it.
        removeTemporary();
        throw;
    }
    // Errors from close come after the rename, so the new contents are already in place when this
    // reports a failure.
    if (int error = file.closeReportingError(); error != 0) fail("write", path, error);
    // Makes the rename itself durable. Some file systems cannot sync folders (EINVAL); that is no failure.
    if (::fsync(directory.get()) != 0 && errno == EIO) fail("write", path, errno);
}

void writeAtomically(const fs::path& path, std::string_view text) {
    // Passes the text's characters on as bytes, with no encoding applied.
    writeAtomically(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {

// Reads a whole file into a std::string or a byte vector, refusing to hold more than maxBytes.
template <typename Container>
Container readWhole(const fs::path& path, std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max()) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) fail("read", path, errno);
    const auto tooLarge = [&] {
        throw FileError("read", path, "the file is larger than " + std::to_string(maxBytes) + " bytes");
    };
    Container contents;
    struct stat info {};
    // The fstat size only reserves memory and rejects an oversized file early. Files of other
    // kinds, or ones reporting size 0, are still read until end of file.
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        if (static_cast<std::uint64_t>(info.st_size) > maxBytes) tooLarge();
        contents.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("read", path, errno);
        }
        if (got == 0) break;
        // Written as a subtraction so it cannot overflow, since contents.size() never exceeds
        // maxBytes here. For example, with maxBytes 100 and 90 bytes held, 20 more gives 20 > 10
        // and throws.
        if (static_cast<std::uint64_t>(got) > maxBytes - contents.size()) tooLarge();
        contents.insert(contents.end(), buffer, buffer + got);
    }
    return contents;
}

// Counts allocated blocks (st_blocks in 512-byte units) rather than lengths. A sparse file
// therefore counts smaller, and a tiny file counts a whole block. An entry that cannot be examined
// counts 0.
std::uint64_t allocatedSizeAt(int directoryFd, const char* name, std::set<std::pair<dev_t, ino_t>>& seenLinks) {
    struct stat info {};
    if (::fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    // Folders are never deduplicated; only non-folders with more than one link are tracked in
    // seenLinks.
    if (!S_ISDIR(info.st_mode) && info.st_nlink > 1) {
        // A file with several hard links occupies its blocks once.
        if (!seenLinks.insert({info.st_dev, info.st_ino}).second) return 0;
    }
    std::uint64_t total = static_cast<std::uint64_t>(info.st_blocks) * 512;
    if (!S_ISDIR(info.st_mode)) return total;

    // O_NOFOLLOW keeps a name that became a link since fstatat from leading into another tree.
    int folderFd = ::openat(directoryFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) return total;  // unreadable folders count with their own blocks only
    DIR* listing = ::fdopendir(folderFd);
    if (!listing) {
        ::close(folderFd);
        return total;
    }
    while (dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // Each entry is looked up relative to the listed folder's descriptor, so recursion depth
        // follows the tree's depth.
        total += allocatedSizeAt(::dirfd(listing), entry->d_name, seenLinks);
    }
    ::closedir(listing);
    return total;
}

}  // namespace

std::vector<std::uint8_t> readBytes(const fs::path& path) { return readWhole<std::vector<std::uint8_t>>(path); }

std::string readText(const fs::path& path) { return readWhole<std::string>(path); }

// Throws before holding more than maxBytes, so an oversized file never fills memory.
std::string readText(const fs::path& path, std::uint64_t maxBytes) { return readWhole<std::string>(path, maxBytes); }

// Hashes the file in 1 MiB reads, so memory use stays fixed whatever the file's size, and returns
// the SHA-256 digest as hex text.
std::string sha256HexDigestOfFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError("read", path, std::strerror(errno));
    Sha256 hash;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            throw FileError("read", path, std::strerror(error));
        }
        if (got == 0) break;
        hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    return toHex(hash.finish());
}

// A fresh seenLinks set per call means hard links are counted once within one measured tree. A
// path that cannot be examined gives 0.
std::uint64_t allocatedSize(const fs::path& path) {
    std::set<std::pair<dev_t, ino_t>> seenLinks;
    return allocatedSizeAt(AT_FDCWD, path.c_str(), seenLinks);
}

fs::path moveToTrash(const fs::path& path) {
    std::error_code error;
    // A relative path is joined to the current folder, since the Path line of the info file needs
    // the absolute form.
    fs::path absolute = fs::absolute(path, error);
    if (error) throw FileError("move to the Trash", path, error.message());
    // "a/b/" names the folder b; the trailing separator would leave an empty file name.
    if (absolute.filename().empty()) absolute = absolute.parent_path();
    // lexically_normal resolves "." and ".." by text alone, without following links.
    absolute = absolute.lexically_normal();
    // Refuses the root itself; "/.." also normalises to "/".
    if (absolute.filename().empty() || absolute == absolute.root_path())
        throw FileError("move to the Trash", path, "the path names no file");

    struct stat info {};
    // lstat treats a link as itself, so a dangling link still counts as present and is trashed.
    if (::lstat(absolute.c_str(), &info) != 0) fail("move to the Trash", path, errno);

    fs::path trash = applicationSupportDirectory() / "Trash";
    fs::path filesFolder = trash / "files";
    fs::path infoFolder = trash / "info";
    // Errors here are ignored; makeDirectory below reports when the Trash folders still cannot be
    // made.
    fs::create_directories(applicationSupportDirectory(), error);
    makeDirectory(trash, 0700);
    makeDirectory(filesFolder, 0700);
    makeDirectory(infoFolder, 0700);

    std::string baseName = absolute.filename().string();
    // The path is percent-encoded with '/' left as it is.
    std::string infoText = "[Trash Info]\nPath=" + text::percentEncode(absolute.string(), "/") +
                           "\nDeletionDate=" + localTimestamp() + "\n";

    // Tries name, name.2, name.3 and so on. For example, a second "report.txt" goes to
    // files/report.txt.2 with info/report.txt.2.trashinfo.
    for (int number = 1; number < 100000; ++number) {
        std::string candidate = number == 1 ? baseName : baseName + "." + std::to_string(number);
        fs::path infoPath = infoFolder / (candidate + ".trashinfo");
        // The info file claims the name: whoever creates it first owns the name.
        FileDescriptor infoFile(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (infoFile.get() < 0) {
            if (errno == EEXIST) continue;
            fail("move to the Trash", path, errno);
        }
        auto releaseName = [&] { ::unlink(infoPath.c_str()); };
        fs::path destination = filesFolder / candidate;
        struct stat leftover {};
        if (::lstat(destination.c_str(), &leftover) == 0) {
            // An entry without info file (left by another program): never overwrite it.
            releaseName();
            continue;
        }
        try {
            writeAll(infoFile.get(), reinterpret_cast<const std::uint8_t*>(infoText.data()), infoText.size(),
                     infoPath);
            // The info file is written and closed before the item moves, so any item placed in
            // files/ by this code has its info.
            if (int closeError = infoFile.closeReportingError(); closeError != 0)
                fail("move to the Trash", path, closeError);
        } catch (...) {
            releaseName();
            throw;
        }

        // RENAME_NOREPLACE keeps an entry created at the same moment from being overwritten;
        // EEXIST then moves on to the next name.
        int moved = ::renameat2(AT_FDCWD, absolute.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            moved = ::rename(absolute.c_str(), destination.c_str());  // a file system without RENAME_NOREPLACE
        }
        if (moved == 0) return destination;
        int moveError = errno;
        if (moveError == EEXIST) {
            releaseName();
            continue;
        }
        // EXDEV means the Trash is on another file system, so the item is copied and the original
        // removed.
        if (moveError == EXDEV) {
            try {
                copyThenRemove(absolute, destination);
            } catch (...) {
                releaseName();
                throw;
            }
            return destination;
        }
        // Any other error releases the claimed name, so no info file is left for an item that
        // never arrived.
        releaseName();
        fail("move to the Trash", path, moveError);
    }
    throw FileError("move to the Trash", path, "no free name in the Trash");
}

void createDirectories(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    // An error counts as success when the folder exists afterwards, for example when another
    // process created it in between.
    if (error && !fs::is_directory(folder)) throw FileError("create folder", folder, error.message());
}

fs::path makeUniqueDirectory(std::string_view prefix, const std::optional<fs::path>& parent) {
    fs::path base = parent.value_or(temporaryDirectory());
    // mkdtemp replaces the six X with random characters and creates the folder with mode 0700. For
    // example, prefix "job-" in /tmp gives a folder such as /tmp/job-Ab12Cd.
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) fail("create a folder in", base, errno);
    return pattern;
}

void moveItem(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (!error) return;
    // Only a cross-device move falls back to copying; any other rename error is reported together
    // with the destination.
    if (error != std::errc::cross_device_link) throw FileError("move", from, error.message() + " (to " + to.string() + ")");
    fs::copy(from, to, fs::copy_options::recursive, error);
    if (error) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        throw FileError("copy", from, error.message() + " (to " + to.string() + ")");
    }
    fs::remove_all(from, error);
}

// Accepts only a relative path whose every component is a plain name. For example, "icons/app.png"
// passes, while "a//b", "./a", "a/../b" and a path containing NUL fail.
bool isContainedRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // The <= lets a trailing slash produce a final empty component, so "a/" fails; for "a", start
    // becomes 2 and the loop ends.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = slash + 1;
    }
    return true;
}

}  // namespace platform::files
