/*
 * Finds resource files beside the running program. main() builds one Bundle for the program's
 * folder on first use. url() joins a checked relative name to that folder and returns the path
 * only when a regular file is there.
 */
#include "Platform/Files/Bundle.hpp"

#include "Platform/Files/Files.hpp"

#include <string>
#include <system_error>

namespace platform::files {

const Bundle& Bundle::main() {
    static const Bundle bundle = [] {
        std::error_code error;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        // When /proc/self/exe cannot be read, the working folder stands in as the bundle folder.
        return Bundle(error ? std::filesystem::current_path() : program.parent_path());
    }();
    return bundle;
}

std::optional<std::filesystem::path> Bundle::url(std::string_view forResource, std::string_view withExtension) const {
    std::string name(forResource);
    if (!withExtension.empty()) name += "." + std::string(withExtension);
    if (name.empty() || !isContainedRelativePath(name)) return std::nullopt;
    const auto candidate = bundleURL_ / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) return std::nullopt;
    return candidate;
}

}  // namespace platform::files
