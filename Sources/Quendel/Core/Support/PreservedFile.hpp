#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace quendel {

// Copies a document that is about to be replaced to "<name>.unreadable" beside it ("<name>.unreadable-2",
// ... when that name is taken), so that a file the application could not read is never lost by overwriting
// it; one that cannot be copied (not readable, not a regular file) is moved there instead. Returns the
// copy's path; throws platform::files::FileError when it could be neither copied nor moved, and the caller
// must then leave the original alone.
std::filesystem::path preserveAside(const std::filesystem::path& file);

// preserveAside() when the file exists and either cannot be read or its content fails `isReadable`. A
// missing file is left to the caller's write.
void preserveIfUnreadable(const std::filesystem::path& file,
                          const std::function<bool(const std::string& content)>& isReadable);

}  // namespace quendel
