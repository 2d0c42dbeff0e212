/*
 * Finds where a running sway read its configuration by reading the process's /proc files:
 * `ofProcess` turns its environ into a variable map, its cwd link into a working folder and its
 * cmdline into arguments, then hands all three to `mainFileOf`. `mainFileOf` takes the last -c or
 * --config value, made absolute against the working folder, and otherwise tries sway's search
 * order built from HOME and XDG_CONFIG_HOME. Any part that cannot be read stays empty rather than
 * guessed.
 */
#include "Platform/Desktop/Sway/SwayConfigSource.hpp"

#include "Platform/Files/Files.hpp"

#include <string_view>

namespace platform::desktop::sway {

namespace {

namespace fs = std::filesystem;

// No process's arguments or environment come near this.
constexpr std::uint64_t largestProcessFile = 1u << 20;

// The NUL-separated strings of a file of /proc; nothing when it cannot be read.
std::optional<std::vector<std::string>> stringsIn(const fs::path& file) {
    std::string text;
    try {
        // A file over the size bound or one that cannot be read throws FileError, which turns into
        // "nothing" here.
        text = files::readText(file, largestProcessFile);
    } catch (const files::FileError&) {
        return std::nullopt;
    }
    std::vector<std::string> strings;
    // The loop stops once start reaches the end, so a trailing NUL adds no empty string: "a\0b\0"
    // gives "a" and "b", while "a\0\0b" gives "a", "" and "b".
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        strings.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return strings;
}

}  // namespace

std::optional<fs::path> SwayConfigSource::mainFileOf(const std::vector<std::string>& arguments,
                                                     const std::optional<fs::path>& workingFolder,
                                                     const std::optional<std::map<std::string, std::string>>& environment) {
    // sway's options as its option parser reads them: -c and -D take a value, joined or as the next argument,
    // a long option may be shortened, the last -c counts, "--" ends them.
    std::optional<std::string> given;
    // Index 0 is the program's name, so the scan starts at 1.
    for (std::size_t at = 1; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (argument == "--") break;
        // Taking the next argument advances `at`, so the loop does not scan the consumed value
        // again.
        const auto valueAfter = [&](std::string_view joined) -> std::optional<std::string> {
            if (!joined.empty()) return std::string(joined);
            if (at + 1 < arguments.size()) return arguments[++at];
            return std::nullopt;
        };
        if (argument.rfind("--", 0) == 0) {
            const std::size_t equals = argument.find('=');
            const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            // The name must be a prefix of "config": "--conf" counts, but "--configs" and "--=x"
            // are skipped.
            if (name.empty() || std::string_view("config").substr(0, name.size()) != name) continue;
            if (equals != std::string::npos) given = argument.substr(equals + 1);
            else if (const auto value = valueAfter({})) given = value;
            continue;
        }
        // A lone "-" and any word that is not an option are skipped.
        if (argument.size() < 2 || argument[0] != '-') continue;
        // Letters before c or D are taken as flags without values: "-dc/x" gives "/x". A value
        // taken by -D is consumed but dropped.
        for (std::size_t letter = 1; letter < argument.size(); ++letter) {
            if (argument[letter] != 'c' && argument[letter] != 'D') continue;
            const auto value = valueAfter(std::string_view(argument).substr(letter + 1));
            if (argument[letter] == 'c' && value) given = value;
            break;
        }
    }
    if (given) {
        const fs::path path(*given);
        if (path.is_absolute()) return path;
        if (workingFolder) return *workingFolder / path;
        // A relative -c with an unknown working folder yields no file; there is no guess and no
        // search.
        return std::nullopt;
    }
    if (!environment) return std::nullopt;
    const auto variable = [&](const char* name) -> std::string {
        const auto found = environment->find(name);
        return found == environment->end() ? std::string() : found->second;
    };
    const std::string home = variable("HOME");
    std::string configHome = variable("XDG_CONFIG_HOME");
    if (configHome.empty() && !home.empty()) configHome = home + "/.config";
    std::vector<fs::path> searched;
    if (!home.empty()) searched.push_back(fs::path(home) / ".sway/config");
    if (!configHome.empty()) searched.push_back(fs::path(configHome) / "sway/config");
    if (!home.empty()) searched.push_back(fs::path(home) / ".i3/config");
    if (!configHome.empty()) searched.push_back(fs::path(configHome) / "i3/config");
    searched.insert(searched.end(), {"/etc/sway/config", "/etc/i3/config"});
    for (const fs::path& path : searched) {
        std::error_code error;
        // A relative HOME gives relative candidates, which are skipped. An error from exists
        // counts as absent.
        if (path.is_absolute() && fs::exists(path, error)) return path;
    }
    return std::nullopt;
}

SwayConfigSource SwayConfigSource::ofProcess(pid_t pid) {
    SwayConfigSource source;
    // `peerProcess` returns 0 when the peer is unknown, which lands here as an empty source.
    if (pid <= 0) return source;
    const fs::path process = fs::path("/proc") / std::to_string(pid);
    if (const auto variables = stringsIn(process / "environ")) {
        // A readable but empty environ still gives a known, empty environment, which is distinct
        // from an unknown one.
        source.environment.emplace();
        for (const std::string& variable : *variables)
            if (const std::size_t equals = variable.find('='); equals != std::string::npos && equals > 0)
                source.environment->emplace(variable.substr(0, equals), variable.substr(equals + 1));
    }
    std::error_code error;
    std::optional<fs::path> workingFolder = fs::read_symlink(process / "cwd", error);
    // An unreadable cwd link leaves relative -c paths unresolved.
    if (error) workingFolder.reset();
    if (const auto arguments = stringsIn(process / "cmdline"))
        source.mainFile = mainFileOf(*arguments, workingFolder, source.environment);
    return source;
}

}  // namespace platform::desktop::sway
