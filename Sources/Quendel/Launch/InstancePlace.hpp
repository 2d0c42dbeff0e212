#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace quendel {

// Where the running instance keeps its lock and listens: a folder that only this user can reach, never one that
// another user could have made first. The program that a launch starts reads it before anything else loads, so it
// uses nothing but the C++ and POSIX libraries.
struct InstancePlace {
    // The application's name for its folders, its lock and its socket.
    static constexpr std::string_view identifier = "com.quendel.app";

    // The user's runtime folder ($XDG_RUNTIME_DIR) when it is a folder of this user that no one else may enter,
    // else a folder of the application's own in the user's cache folder, made so. Empty when there is none.
    static std::filesystem::path ownFolder();
    // The cache folder's own place, made or not.
    static std::filesystem::path cacheFolder();
    // The runtime folder when it is a folder of this user alone; empty otherwise.
    static std::filesystem::path privateRuntimeFolder();

    static std::filesystem::path lockFile(const std::filesystem::path& folder);
    static std::filesystem::path socketFile(const std::filesystem::path& folder);

    // Every folder an instance of this user may run in, in the order a launch looks: its own folder (made when
    // missing), then the cache folder's own where that is not it. A desktop runs its shortcut's command with an
    // environment of its own, which may name a runtime folder the running instance was started without.
    struct Search {
        std::vector<std::filesystem::path> folders;
        // Why a launch cannot tell whether an instance runs, where it cannot (empty where it can): no folder of
        // its own, or a place an instance may run in that is no folder of this user alone (an instance there runs
        // unreachable, and is not looked into).
        std::string doubt;
    };
    static Search search();

    // Whether what the status describes is a folder of this user that no one else may enter.
    static bool isThisUsersAlone(const struct stat& status);
};

}  // namespace quendel
