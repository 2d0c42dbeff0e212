#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

// A failed file operation; the message names the operation, the path and the system's reason.
class FileError : public LocalizedError {
public:
    FileError(std::string operation, std::filesystem::path path, std::string reason);
    const std::filesystem::path& path() const { return path_; }
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path path_;
    std::string reason_;
};

// Standard folders (XDG base directories). None of them is created.
std::filesystem::path homeDirectory();                  // $HOME, else the password database
std::filesystem::path applicationSupportDirectory();    // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path cachesDirectory();                // $XDG_CACHE_HOME, else ~/.cache
std::filesystem::path configDirectory();                // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path documentsDirectory();             // XDG_DOCUMENTS_DIR (user-dirs.dirs), else ~/Documents
std::filesystem::path picturesDirectory();              // XDG_PICTURES_DIR (user-dirs.dirs), else ~/Pictures
std::filesystem::path temporaryDirectory();             // $TMPDIR, else /tmp

// Writes the whole file so that readers see either the old or the new content, never a torn one: a
// temporary file in the same folder, fsync, rename, fsync of the folder. The folder must exist. Throws
// FileError; on failure the old file is untouched and no temporary file is left behind. A replaced file
// keeps its permissions; a symbolic link at `path` is replaced, not followed. A writer killed before its
// rename leaves a hidden ".<name>.tmp-XXXXXXXX"; the next write of the same file removes it.
// True for a relative path that stays inside whatever folder it is joined to: not empty, no leading "/", no
// empty, "." or ".." component, no NUL. Paths listed by a server or read from a file pass this before use.
bool isContainedRelativePath(std::string_view path);

void writeAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void writeAtomically(const std::filesystem::path& path, std::string_view text);

// Creates the folder with its missing parents. A folder that exists already, or that a concurrent caller
// makes meanwhile, is no failure. Throws FileError (for example when a file stands in the way).
void createDirectories(const std::filesystem::path& folder);

// Reads a whole file. Throws FileError.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);
// The same for a file that may hold at most maxBytes: a larger one throws FileError before it is read into memory
// (and a file that grows while it is read is refused at the limit).
std::string readText(const std::filesystem::path& path, std::uint64_t maxBytes);
// The lower-case hex SHA-256 of a file, read in pieces. Throws FileError.
std::string sha256HexDigestOfFile(const std::filesystem::path& path);

// Bytes allocated on disk for a file or, recursively, a folder (st_blocks * 512); symbolic links are not
// followed. A missing path gives 0.
std::uint64_t allocatedSize(const std::filesystem::path& path);

// Moves a file or folder to the freedesktop.org Trash of the home folder ($XDG_DATA_HOME/Trash/files with a
// matching info/<name>.trashinfo), choosing a unique name when the Trash already has one. Returns the
// path inside the Trash. Throws FileError.
std::filesystem::path moveToTrash(const std::filesystem::path& path);

// Moves a file or folder to `to` (which must not exist): a rename, or a copy and removal of the source where
// the two lie on different file systems (a temporary folder on tmpfs, say). Throws FileError; a failed copy
// leaves nothing at `to`.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// A new, empty, uniquely named folder under `parent` (default: the temporary folder).
std::filesystem::path makeUniqueDirectory(std::string_view prefix,
                                          const std::optional<std::filesystem::path>& parent = std::nullopt);

}  // namespace platform::files
