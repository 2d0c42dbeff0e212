#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendel {

// Where the polishing agents (Claude Code `claude`, Codex `codex`, installed by the user) are looked for and
// how their processes are started: PATH limited to the agents' usual folders, the support folder as working
// directory, the rest of the application's environment passed on. Tests give their own home folder,
// working folder and environment instead of the process's.
struct AgentEnvironment {
    std::filesystem::path home;  // what "~" stands for
    // The agents' working directory; none: the support folder, looked up (and created) at each launch.
    std::optional<std::filesystem::path> workingDirectory;
    std::map<std::string, std::string> variables;  // the application's own environment

    // The process's home folder and environment, and the support folder.
    static AgentEnvironment current();

    // "~/.local/bin", "/opt/homebrew/bin", "/usr/local/bin", "~/.bun/bin", "~/.npm-global/bin", "/usr/bin".
    std::vector<std::filesystem::path> toolFolders() const;
    // The tool folders joined with ":"; the PATH every agent process gets.
    std::string searchPath() const;
    // `variables` with PATH replaced by searchPath().
    std::map<std::string, std::string> processEnvironment() const;
    std::filesystem::path processWorkingDirectory() const;

    // An absolute path: itself when it is an executable file. A name: the first executable file of that name
    // in the tool folders (the user's own PATH is not consulted). None otherwise.
    std::optional<std::filesystem::path> locate(std::string_view name) const;
};

}  // namespace quendel
