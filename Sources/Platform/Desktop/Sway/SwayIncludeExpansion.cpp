#include "Platform/Desktop/Sway/SwayIncludeExpansion.hpp"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace platform::desktop::sway {

namespace {

namespace fs = std::filesystem;

// What sway sets in its own environment once it runs: its initial environment does not tell their values.
constexpr std::string_view setBySway[] = {"DISPLAY", "I3SOCK", "SWAYSOCK", "WAYLAND_DISPLAY", "XCURSOR_SIZE", "XCURSOR_THEME"};

// Shell syntax this expansion does not take: quoting, commands, and what wordexp(3) refuses.
constexpr std::string_view otherSyntax = "\\'\"`|&;<>(){}\n";

// Bytes an expanded value must not hold: the shell would split the word there or match them as a pattern.
constexpr std::string_view splitOrMatched = " \t\n*?[\\'\"";

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::optional<std::string> homeOf(const std::string& user) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return std::string(found->pw_dir);
}

// A folder that is not there holds no match; one that cannot be listed may hold some.
int stopAtUnlistable(const char*, int error) { return error != ENOENT && error != ENOTDIR; }

// The folder entries the pattern at hand may still look at (glob's folder reader takes no state of its own).
thread_local std::size_t entriesLeft = 0;
thread_local bool listingCut = false;

dirent* nextEntry(void* folder) {
    if (entriesLeft == 0) {
        listingCut = true;
        return nullptr;
    }
    --entriesLeft;
    return ::readdir(static_cast<DIR*>(folder));
}

// glob(3)'s matches, freed when they go.
struct GlobMatches {
    glob_t matches{};
    GlobMatches() = default;
    GlobMatches(const GlobMatches&) = delete;
    GlobMatches& operator=(const GlobMatches&) = delete;
    ~GlobMatches() { ::globfree(&matches); }
};

// A folder's name as a glob pattern that matches it alone.
std::string escapedForGlob(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

SwayIncludeExpansion SwayIncludeExpansion::of(std::string_view argument, const std::optional<fs::path>& folder,
                                              const std::optional<std::map<std::string, std::string>>& environment,
                                              std::size_t mostPaths, std::size_t mostEntries) {
    SwayIncludeExpansion expansion;
    std::string why;
    const auto unresolved = [&](std::string reason) {
        why = std::move(reason);
        return false;
    };
    const auto variable = [&](const std::string& name) -> std::optional<std::string> {
        if (!environment) return std::nullopt;
        const auto found = environment->find(name);
        return found == environment->end() ? std::string() : found->second;
    };
    std::size_t matched = 0;  // by the patterns so far
    // One word of the argument: its files added to the expansion's, or false with why not.
    const auto expandWord = [&](std::string_view word, bool first) {
        std::string expanded;
        std::size_t at = 0;
        if (!word.empty() && word.front() == '~') {
            at = std::min(word.find('/'), word.size());
            const std::string user(word.substr(1, at - 1));
            const auto home = user.empty() ? variable("HOME") : homeOf(user);
            if (!home) return unresolved(user.empty() ? "needs sway's home folder, which cannot be read" : "names an unknown user");
            if (home->empty() || home->find_first_of(splitOrMatched) != std::string::npos)
                return unresolved("starts in a home folder the shell would not take whole");
            expanded = *home;
        }
        if (!word.empty() && word.front() == '#') return unresolved("uses shell syntax Quendel does not expand");
        while (at < word.size()) {
            const char c = word[at];
            if (otherSyntax.find(c) != std::string_view::npos) return unresolved("uses shell syntax Quendel does not expand");
            // The shell's first word may be an assignment, where a ~ after = or : is a home folder too.
            if (first && c == '~' && (word[at - 1] == '=' || word[at - 1] == ':'))
                return unresolved("uses shell syntax Quendel does not expand");
            if (c != '$') {
                expanded += c;
                ++at;
                continue;
            }
            std::string name;
            if (at + 1 < word.size() && word[at + 1] == '{') {
                const std::size_t close = word.find('}', at + 2);
                if (close == std::string_view::npos) return unresolved("uses shell syntax Quendel does not expand");
                name = word.substr(at + 2, close - at - 2);
                at = close + 1;
            } else {
                std::size_t end = at + 1;
                while (end < word.size() && isNameByte(word[end])) ++end;
                name = word.substr(at + 1, end - at - 1);
                at = end;
            }
            // Commands ($(...)), arithmetic, special parameters and ${NAME...} forms are not expanded.
            if (name.empty() || !isNameStart(name.front()) || !std::all_of(name.begin(), name.end(), isNameByte))
                return unresolved("uses shell syntax Quendel does not expand");
            if (std::find(std::begin(setBySway), std::end(setBySway), name) != std::end(setBySway))
                return unresolved("uses $" + name + ", which sway sets itself");
            const auto value = variable(name);
            if (!value) return unresolved("uses sway's environment, which cannot be read");
            if (value->find_first_of(splitOrMatched) != std::string::npos)
                return unresolved("expands $" + name + " to a value the shell would split or match");
            expanded += *value;
        }
        if (expanded.empty()) return true;  // the shell's word is gone: nothing is included
        fs::path path(expanded);
        std::string pattern = expanded;
        if (path.is_relative()) {
            if (!folder) return unresolved("is relative to a folder that cannot be known");
            path = *folder / path;
            pattern = escapedForGlob(folder->string()) + "/" + expanded;
        }
        if (expanded.find_first_of("*?[") == std::string::npos) {
            expansion.paths.push_back(std::move(path));
            return true;
        }
        GlobMatches found;
        glob_t& matches = found.matches;
        matches.gl_opendir = [](const char* name) -> void* { return ::opendir(name); };
        matches.gl_readdir = nextEntry;
        matches.gl_closedir = [](void* folder) { ::closedir(static_cast<DIR*>(folder)); };
        matches.gl_stat = ::stat;
        matches.gl_lstat = ::lstat;
        listingCut = false;
        const int listed = ::glob(pattern.c_str(), GLOB_ALTDIRFUNC, stopAtUnlistable, &matches);
        if (listingCut) return unresolved("looks through more than " + std::to_string(mostEntries) + " folder entries");
        if (listed == GLOB_NOMATCH) {
            expansion.paths.push_back(std::move(path));
            return true;
        }
        if (listed != 0) return unresolved("names folders that cannot be listed");
        if (matches.gl_pathc > mostPaths - matched) return unresolved("matches more than " + std::to_string(mostPaths) + " files");
        matched += matches.gl_pathc;
        for (std::size_t i = 0; i < matches.gl_pathc; ++i) expansion.paths.emplace_back(matches.gl_pathv[i]);
        return true;
    };
    // The shell splits the argument into words at blanks, each expanded on its own, their files in order. The
    // folder entries are counted for the whole argument.
    entriesLeft = mostEntries;
    constexpr std::string_view blanks = " \t";
    const std::size_t firstWord = argument.find_first_not_of(blanks);
    for (std::size_t at = firstWord; at != std::string_view::npos; at = argument.find_first_not_of(blanks, at)) {
        const std::size_t end = std::min(argument.find_first_of(blanks, at), argument.size());
        if (!expandWord(argument.substr(at, end - at), at == firstWord)) {
            expansion.paths.clear();
            expansion.unresolvable = "the include \"" + std::string(argument) + "\" " + why;
            return expansion;
        }
        at = end;
    }
    return expansion;
}

}  // namespace platform::desktop::sway
