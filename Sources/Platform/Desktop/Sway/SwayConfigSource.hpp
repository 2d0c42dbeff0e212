#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop::sway {

// Where a running sway read its configuration: the main file it was told (-c) or found in its search order, and
// the environment its `include` paths expand in. Each part is missing where it cannot be known (another user's
// sway, a sandbox that hides its process).
struct SwayConfigSource {
    std::optional<std::filesystem::path> mainFile;  // absolute, as sway names it (not resolved)
    std::optional<std::map<std::string, std::string>> environment;

    // The source of the sway process `pid` (the peer of its socket), from its arguments, environment and working
    // folder.
    static SwayConfigSource ofProcess(pid_t pid);

    // The main file sway takes, given its arguments (the program's name first), its working folder and its
    // environment: the last -c/--config, else the first of its search order that exists.
    static std::optional<std::filesystem::path> mainFileOf(const std::vector<std::string>& arguments,
                                                           const std::optional<std::filesystem::path>& workingFolder,
                                                           const std::optional<std::map<std::string, std::string>>& environment);
};

}  // namespace platform::desktop::sway
