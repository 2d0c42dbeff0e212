#pragma once

#include "support/ServerProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// A Wayland compositor without a screen for one test program, on its headless backend in a runtime folder of
// its own: sway (wlroots: data control and virtual keyboards) or weston (neither). Run as root, sway runs as the
// unprivileged user "nobody" (it refuses root); clients of ours still reach its socket. Nothing in this
// process's environment changes: clients take clientEnvironment() or the socket's path.
class HeadlessCompositor {
public:
    enum class Kind { sway, weston };

    // Nullptr with the reason in `whyNot` when the compositor is not installed or does not come up in time.
    // `configFiles` (sway): files of the configuration by their paths relative to the main file's folder, as a
    // user lays them out for `include`; the text under "config" is added to the main file.
    static std::unique_ptr<HeadlessCompositor> start(std::string& whyNot, Kind kind = Kind::sway,
                                                     const std::map<std::string, std::string>& configFiles = {});
    ~HeadlessCompositor();

    const std::filesystem::path& runtimeDirectory() const { return runtimeDirectory_; }
    const std::string& displayName() const { return displayName_; }  // "wayland-N"
    std::filesystem::path socketPath() const { return runtimeDirectory_ / displayName_; }
    // sway's command socket (SWAYSOCK).
    std::filesystem::path ipcSocket() const { return runtimeDirectory_ / "sway-ipc.sock"; }
    // PATH, XDG_RUNTIME_DIR and WAYLAND_DISPLAY for a client program.
    std::map<std::string, std::string> clientEnvironment() const;
    // The compositor's log, for failure messages.
    std::string log() const;
    // Stops the compositor as a hung one stands (SIGSTOP: the kernel still queues connections to its sockets
    // until their queues are full), or lets it go on (SIGCONT).
    void freeze(bool frozen);

private:
    HeadlessCompositor() = default;

    TemporaryFolder folder_;
    std::filesystem::path runtimeDirectory_;
    std::string displayName_;
    std::optional<ServerProcess> process_;
};

}  // namespace testsupport
