#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"

#include <filesystem>

namespace platform {

// An archive that cannot be read, or that holds an entry this extraction refuses.
class ArchiveError : public LocalizedError {
public:
    using LocalizedError::LocalizedError;
};

// Extracts a tar archive, plain or gzip-compressed (libarchive), into `destination`, an existing folder. Only
// folders, regular files and symbolic links are written: a path that is absolute or holds "..", a path that
// passes through a symbolic link, a symbolic link whose target is absolute or leads out of the destination, a
// hard link, a device, pipe or socket, a set-user-ID or set-group-ID bit, and a second entry for an existing
// file each fail the whole extraction, and nothing is ever written outside the destination. A leading "./" is
// ignored. Files and folders get the archive's permission bits (0777 part, exactly, whatever the umask);
// owners and times are not restored. Throws ArchiveError (damaged archive, refused entry, write failure); what
// was written by then stays for the caller to remove.
void extractArchive(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace platform
