/*
 * Builds the environment the polishing agents run in: a snapshot of the process environment, a
 * fixed list of tool folders that becomes PATH, and a working directory. Agent executables are
 * looked up in those folders only.
 */
#include "Quendel/Core/Polishing/AgentTools.hpp"

#include "Platform/Files/Files.hpp"
#include "Quendel/Core/Support/Support.hpp"

#include <unistd.h>

#include <system_error>

extern char** environ;

namespace quendel {

namespace {

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload makes a missing or unreadable path count as not executable instead
    // of throwing. access() then checks the execute permission.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

AgentEnvironment AgentEnvironment::current() {
    AgentEnvironment environment;
    environment.home = platform::files::homeDirectory();
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        // Entries without "=" are skipped. For a repeated name, emplace keeps the first value.
        if (equals == std::string_view::npos) continue;
        environment.variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

std::vector<std::filesystem::path> AgentEnvironment::toolFolders() const {
    return {home / ".local/bin", "/opt/homebrew/bin", "/usr/local/bin", home / ".bun/bin", home / ".npm-global/bin",
            "/usr/bin"};
}

std::string AgentEnvironment::searchPath() const {
    std::string path;
    for (const auto& folder : toolFolders()) {
        if (!path.empty()) path += ':';
        path += folder.string();
    }
    return path;
}

std::map<std::string, std::string> AgentEnvironment::processEnvironment() const {
    auto environment = variables;
    // PATH is overwritten even when the environment had its own.
    environment["PATH"] = searchPath();
    return environment;
}

std::filesystem::path AgentEnvironment::processWorkingDirectory() const {
    return workingDirectory ? *workingDirectory : quendelSupport();
}

std::optional<std::filesystem::path> AgentEnvironment::locate(std::string_view name) const {
    // Only a leading slash counts as absolute. A name such as "bin/claude" is joined to each tool
    // folder like a plain name.
    if (name.starts_with('/')) {
        std::filesystem::path path{std::string(name)};
        if (isExecutableFile(path)) return path;
        return std::nullopt;
    }
    if (name.empty()) return std::nullopt;
    for (const auto& folder : toolFolders()) {
        auto candidate = folder / std::string(name);
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace quendel
