// The XDG base directories of Files.hpp, in a file of their own: the program a launch starts links them alone
// (see CMakeLists.txt), before anything else of the application loads.

#include "Platform/Files/Files.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

// An XDG base directory variable; the XDG base directory rules make relative values invalid.
fs::path baseDirectory(const char* variable, const char* fallbackBelowHome) {
    const char* set = std::getenv(variable);
    const fs::path value = set ? set : "";
    if (!value.empty() && value.is_absolute()) return value;
    return homeDirectory() / fallbackBelowHome;
}

}  // namespace

fs::path homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

fs::path applicationSupportDirectory() { return baseDirectory("XDG_DATA_HOME", ".local/share"); }
fs::path cachesDirectory() { return baseDirectory("XDG_CACHE_HOME", ".cache"); }
fs::path configDirectory() { return baseDirectory("XDG_CONFIG_HOME", ".config"); }

}  // namespace platform::files
