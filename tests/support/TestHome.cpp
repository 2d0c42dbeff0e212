#include "support/TestHome.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// What a developer's own session puts in the environment and a test must not reach: where the user's files
// live, the session's display, bus and sound server, and the hub's address and token.
constexpr const char* userSessionVariables[] = {
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DOCUMENTS_DIR",
    "XDG_PICTURES_DIR", "XDG_DESKTOP_DIR", "XDG_SESSION_TYPE", "DISPLAY", "WAYLAND_DISPLAY",
    "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "PULSE_COOKIE", "PULSE_RUNTIME_PATH", "HF_TOKEN",
    "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN", "HF_TOKEN_PATH", "HF_HOME", "HF_ENDPOINT",
    "MODEL_REGISTRY_URL", "REGISTRY_URL", "TEXTNORM_GRAMMARS",
};

fs::path makePrivateFolder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot make the test home's folder " + path.string() + ": " + std::strerror(errno));
    }
    return path;
}

}  // namespace

TestHome::TestHome() {
    if (const char* inherited = std::getenv(marker); inherited && *inherited) return;

    root_.emplace();
    const fs::path home = makePrivateFolder(root_->path() / "home");
    const fs::path runtime = makePrivateFolder(root_->path() / "runtime");

    for (const char* name : userSessionVariables) ::unsetenv(name);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Mesa puts its shader cache under the home of the password database whenever XDG_CACHE_HOME is unset,
    // whatever HOME says: its own variables (the older name too) keep it in this home, in the folder of its
    // own that Mesa makes inside the one they name.
    const fs::path caches = home / ".cache";
    for (const char* name : shaderCacheVariables) ::setenv(name, caches.c_str(), 1);
    ::setenv(marker, home.c_str(), 1);
}

}  // namespace testsupport
