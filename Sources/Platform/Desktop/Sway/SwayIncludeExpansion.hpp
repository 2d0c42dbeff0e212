#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop::sway {

// The files an `include` of sway's configuration names. sway expands its argument as shell words (wordexp(3)):
// split at blanks, each word's leading ~ or ~user, $NAME and ${NAME} from sway's environment, then the names a
// pattern (* ? [...]) matches, in order, the words' files one after another; a relative path is taken from the
// folder of the file that includes it. Commands are not run: an
// argument needing one, or other shell syntax, is not resolved, and neither is one whose expansion depends on what
// cannot be known here (sway's environment unread, the variables sway sets itself after it starts, a value sway
// would split or match). Where a pattern matches nothing, the argument stands as it is, as wordexp leaves it.
struct SwayIncludeExpansion {
    std::vector<std::filesystem::path> paths;  // absolute, in sway's order; none for an argument that expands to nothing
    std::string unresolvable;                  // why the files cannot be known; empty when they are

    // `argument` is the include's argument with sway's own variables replaced and its quotes taken off; `folder`
    // the including file's folder (absolute; unknown: relative paths are not resolved). An argument whose patterns
    // match more than `mostPaths` files, or look through more than `mostEntries` entries of folders, is not
    // resolved either.
    static SwayIncludeExpansion of(std::string_view argument, const std::optional<std::filesystem::path>& folder,
                                   const std::optional<std::map<std::string, std::string>>& environment,
                                   std::size_t mostPaths, std::size_t mostEntries);
};

}  // namespace platform::desktop::sway
