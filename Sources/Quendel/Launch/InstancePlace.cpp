#include "Quendel/Launch/InstancePlace.hpp"

#include "Platform/Files/Files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace quendel {

namespace {

// A folder of this user (a link to one counts as it) that no one else may enter.
bool isPrivateFolder(const std::filesystem::path& path) {
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) return false;
    return InstancePlace::isThisUsersAlone(status);
}

// What lies at the cache folder's own place, not through a link: nothing, a folder of this user alone, or else
// something no instance may use.
enum class Place { absent, privateFolder, untrusted };
Place placeAt(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR ? Place::absent : Place::untrusted;
    return InstancePlace::isThisUsersAlone(status) ? Place::privateFolder : Place::untrusted;
}

// The application's own folder in the user's cache folder, made for this user alone (or taken back to it).
std::filesystem::path ownCacheFolder() {
    const auto folder = InstancePlace::cacheFolder();
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return {};
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat status {};
    // Not through a link: a link here is no folder the application made.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return {};
    if ((status.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return {};
    return folder;
}

}  // namespace

bool InstancePlace::isThisUsersAlone(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

std::filesystem::path InstancePlace::privateRuntimeFolder() {
    const char* variable = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path runtime = variable ? variable : "";
    return runtime.is_absolute() && isPrivateFolder(runtime) ? runtime : std::filesystem::path();
}

std::filesystem::path InstancePlace::cacheFolder() {
    return platform::files::cachesDirectory() / std::string(identifier) / "instance";
}

std::filesystem::path InstancePlace::ownFolder() {
    // Qt's own fallback for a missing runtime folder lies in the shared temporary folder under a name another
    // user can take first: the cache folder stands in for it instead.
    const auto runtime = privateRuntimeFolder();
    return runtime.empty() ? ownCacheFolder() : runtime;
}

std::filesystem::path InstancePlace::lockFile(const std::filesystem::path& folder) {
    return folder / (std::string(identifier) + ".lock");
}

std::filesystem::path InstancePlace::socketFile(const std::filesystem::path& folder) {
    return folder / (std::string(identifier) + ".socket");
}

InstancePlace::Search InstancePlace::search() {
    const auto cache = cacheFolder();
    const auto own = ownFolder();
    if (own.empty()) return {{}, "Нет папки, доступной только этому пользователю (ни $XDG_RUNTIME_DIR, ни " + cache.string() + ")"};
    Search search{{own}, {}};
    // An instance started without a private runtime folder runs in the cache folder's own. One that is there
    // but fails the checks may hold an instance that could not listen: it is looked into no further.
    if (own == privateRuntimeFolder()) {
        const Place place = placeAt(cache);
        if (place == Place::privateFolder) search.folders.push_back(cache);
        if (place == Place::untrusted) search.doubt = cache.string() + " — не папка, доступная только этому пользователю";
    }
    return search;
}

}  // namespace quendel
