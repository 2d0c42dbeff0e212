/*
 * Unpacks a tar archive, optionally gzip-compressed, into an existing folder and keeps every write
 * inside it. extractArchive reads each header with libarchive and hands the entry to
 * Extraction::add. add splits the entry's name into components, opens each parent folder in turn
 * from a root descriptor with O_NOFOLLOW, and then creates a folder, file or symbolic link
 * relative to that parent. New folders start owner-only, and their archive modes are applied by
 * finish after the last entry. A refused entry or a failed system call throws ArchiveError, and
 * anything already written stays on disk.
 */
#include "Platform/System/ArchiveExtraction.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Keeps the permission, set-ID and sticky bits of an entry's mode. Set-ID entries are refused, and
// the sticky bit is later dropped by the 0777 masks.
constexpr mode_t permissionBits = 07777;
constexpr mode_t setIdBits = S_ISUID | S_ISGID;

// Owns one file descriptor and closes it when destroyed; -1 means empty. It can be moved but not
// copied, and a moved-from Descriptor becomes empty, so each descriptor is closed only once.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

[[noreturn]] void refuse(std::string_view path, std::string_view why) {
    throw ArchiveError("The archive entry \"" + std::string(path) + "\" " + std::string(why));
}

// The caller passes the error in, so the errno of the failed call is fixed before building the
// message can change it.
[[noreturn]] void failSystem(std::string_view path, std::string_view operation, int error) {
    throw ArchiveError("Could not " + std::string(operation) + " \"" + std::string(path) + "\": " +
                       std::strerror(error));
}

// The components of an entry's path, without a leading "./", "." components and a trailing "/".
std::vector<std::string> componentsOf(std::string_view path) {
    if (path.empty()) refuse(path, "has no name");
    if (path.front() == '/') refuse(path, "has an absolute path");
    std::vector<std::string> components;
    std::size_t start = 0;
    // The condition start <= size lets a final empty component be seen. For example, "./a//b/"
    // splits into ".", "a", "", "b" and "", and yields [a, b], while "." alone yields nothing. Any
    // ".." is refused.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component == "..") refuse(path, "leads out of the folder");
        if (!component.empty() && component != ".") components.emplace_back(component);
        start = end + 1;
    }
    return components;
}

// A link target may climb only at its start and no higher than the folder the extraction writes into.
void checkLinkTarget(std::string_view path, std::string_view target, std::size_t depth) {
    if (target.empty()) refuse(path, "is a link without a target");
    if (target.front() == '/') refuse(path, "is a link to an absolute path");
    // depth is the number of folders between the destination and the link. For "a/b/link" (depth
    // 2), "../../x" passes, "../../../x" is refused, and "x/../y" is refused because it climbs
    // after descending.
    std::size_t climbs = 0;
    bool descended = false;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        const std::string_view component = target.substr(start, end - start);
        if (component == "..") {
            if (descended) refuse(path, "is a link that climbs after descending");
            if (++climbs > depth) refuse(path, "is a link leading out of the folder");
        } else if (!component.empty() && component != ".") {
            descended = true;
        }
        start = end + 1;
    }
}

class Extraction {
public:
    explicit Extraction(const std::filesystem::path& destination) {
        root_ = Descriptor(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!root_.valid()) failSystem(destination.string(), "open the folder", errno);
    }

    void add(archive* reader, archive_entry* entry) {
        const char* rawPath = archive_entry_pathname(entry);
        if (!rawPath) refuse("", "has no readable name");
        const std::string path = rawPath;
        if (archive_entry_hardlink(entry)) refuse(path, "is a hard link");
        const auto components = componentsOf(path);
        const mode_t type = archive_entry_filetype(entry);
        const mode_t mode = archive_entry_mode(entry) & permissionBits;
        if (mode & setIdBits) refuse(path, "has a set-ID bit");
        // A name that reduces to no components, such as "./", is accepted only as a folder. Its
        // mode is not recorded, so the destination keeps its own permissions.
        if (components.empty()) {
            if (type == AE_IFDIR) return;  // the destination itself
            refuse(path, "has no name");
        }

        // The parent chain is opened, and missing folders are created, before the type is checked.
        // So even an entry refused by the default case can leave new folders behind.
        Descriptor parent = openParent(path, components);
        const std::string& leaf = components.back();
        switch (type) {
            case AE_IFDIR: makeFolder(parent, leaf, path, mode, components); break;
            case AE_IFREG: writeFile(reader, parent, leaf, path, mode); break;
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(entry);
                // A missing target becomes an empty string, which checkLinkTarget refuses, so
                // symlinkat never receives null.
                checkLinkTarget(path, target ? target : "", components.size() - 1);
                if (::symlinkat(target, parent.get(), leaf.c_str()) != 0) failSystem(path, "create the link", errno);
                break;
            }
            default: refuse(path, "is not a file, folder or symbolic link");
        }
    }

    // Folder permissions last, so a read-only folder does not keep its own entries out.
    void finish() {
        // Folders are handled last-recorded first. When an archive lists a folder before its
        // contents, this sets each child before its parent, so a parent that loses search
        // permission does not stop the child being reopened. For a folder listed twice, the
        // first-listed mode is applied last and stays.
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
            const Descriptor folder = openFolder(it->first, joined(it->first));
            if (::fchmod(folder.get(), it->second & 0777) != 0) failSystem(joined(it->first), "set permissions of", errno);
        }
    }

private:
    static std::string joined(const std::vector<std::string>& components) {
        std::string text;
        for (const auto& component : components) text += (text.empty() ? "" : "/") + component;
        return text;
    }

    // Opens (creating when missing) every folder on the way; a link on the way fails.
    Descriptor openFolder(const std::vector<std::string>& components, std::string_view path) {
        // Starts from a duplicate of the root descriptor, so root_ stays open while each step's
        // descriptor replaces and closes the one before it.
        Descriptor current(::dup(root_.get()));
        if (!current.valid()) failSystem(path, "open", errno);
        for (const auto& component : components) {
            int fd = ::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                // A missing folder is created with mode 0755. EEXIST is tolerated here because the
                // second openat decides whether the name is usable.
                if (::mkdirat(current.get(), component.c_str(), 0755) != 0 && errno != EEXIST) {
                    failSystem(path, "create a folder for", errno);
                }
                fd = ::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                // With O_NOFOLLOW, a symbolic link gives ELOOP and a file gives ENOTDIR, so a link
                // made by an earlier entry cannot redirect later writes.
                if (errno == ELOOP || errno == ENOTDIR) refuse(path, "passes through something that is not a folder");
                failSystem(path, "open a folder for", errno);
            }
            current = Descriptor(fd);
        }
        return current;
    }

    Descriptor openParent(std::string_view path, const std::vector<std::string>& components) {
        return openFolder(std::vector<std::string>(components.begin(), components.end() - 1), path);
    }

    void makeFolder(const Descriptor& parent, const std::string& leaf, std::string_view path, mode_t mode,
                    const std::vector<std::string>& components) {
        // New folders start at 0700 so that the extraction can write into them; finish applies the
        // archive mode later. An existing real folder is accepted, while an existing file or link,
        // examined without following it, is refused.
        if (::mkdirat(parent.get(), leaf.c_str(), 0700) != 0) {
            const int error = errno;
            struct stat existing {};
            if (error != EEXIST || ::fstatat(parent.get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(existing.st_mode)) {
                if (error == EEXIST) refuse(path, "is a folder where something else already is");
                failSystem(path, "create the folder", error);
            }
        }
        folders_.emplace_back(components, mode);
    }

    void writeFile(archive* reader, const Descriptor& parent, const std::string& leaf, std::string_view path,
                   mode_t mode) {
        // O_CREAT with O_EXCL fails on any existing name, including a symbolic link, so a file is
        // never written through a link or over an earlier entry.
        Descriptor file(::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid()) {
            if (errno == EEXIST) refuse(path, "is there twice");
            failSystem(path, "create", errno);
        }
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int status = archive_read_data_block(reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF) break;
            // Statuses below ARCHIVE_WARN (failed or fatal reads) throw; a block that comes with a
            // warning is still written.
            if (status < ARCHIVE_WARN) {
                throw ArchiveError("The archive is damaged at \"" + std::string(path) +
                                   "\": " + (archive_error_string(reader) ? archive_error_string(reader) : "unreadable"));
            }
            const auto* bytes = static_cast<const char*>(block);
            std::size_t written = 0;
            while (written < size) {
                // Each block is written at its own archive offset, so gaps between blocks stay
                // unwritten. A short write continues from where it stopped, and EINTR is retried.
                const ssize_t count = ::pwrite(file.get(), bytes + written, size - written,
                                               static_cast<off_t>(offset) + static_cast<off_t>(written));
                if (count < 0) {
                    if (errno == EINTR) continue;
                    failSystem(path, "write", errno);
                }
                written += static_cast<std::size_t>(count);
            }
        }
        // The file stays 0600 while its data is written and gets its masked archive mode only
        // afterwards.
        if (::fchmod(file.get(), mode & 0777) != 0) failSystem(path, "set permissions of", errno);
    }

    Descriptor root_;
    // Holds the components and masked archive mode of each created or reused folder, in the order
    // seen, duplicates included.
    std::vector<std::pair<std::vector<std::string>, mode_t>> folders_;
};

}  // namespace

void extractArchive(const std::filesystem::path& archivePath, const std::filesystem::path& destination) {
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    if (!reader) throw ArchiveError("Could not prepare to read an archive");
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    // Only the tar format and the gzip filter are enabled; 1 << 16 is the read block size, 65536
    // bytes.
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
        const char* why = archive_error_string(reader.get());
        throw ArchiveError("Could not open the archive " + archivePath.string() + ": " + (why ? why : "unreadable"));
    }
    Extraction extraction(destination);
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) {
            const char* why = archive_error_string(reader.get());
            throw ArchiveError("The archive " + archivePath.string() + " is damaged: " + (why ? why : "unreadable"));
        }
        extraction.add(reader.get(), entry);
    }
    // finish runs only after every entry has been added. If an exception stops the extraction
    // earlier, created folders keep their 0700 mode.
    extraction.finish();
}

}  // namespace platform
