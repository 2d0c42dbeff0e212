#pragma once

#include "support/ServerProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A virtual X display for one test program: Xvfb on a free display number, local connections only, no access
// control. While it lives, DISPLAY names it and the session is an X11 one (WAYLAND_DISPLAY unset,
// XDG_SESSION_TYPE "x11"); the previous values come back when it dies.
class XvfbServer {
public:
    // Nullptr with the reason in `whyNot` when Xvfb is not installed or does not come up in time. The extra
    // arguments go to Xvfb as they are ("-extension", "XTEST" to start it without that extension).
    static std::unique_ptr<XvfbServer> start(std::string& whyNot, const std::vector<std::string>& extraArguments = {});
    // Xvfb for another server of a test (a desktop's service that needs an X display), leaving this process's
    // environment as it is: the display's name (":N") with its process in `process`, or nullopt with the reason
    // in `whyNot`.
    static std::optional<std::string> spawn(const std::filesystem::path& logFile, std::optional<ServerProcess>& process,
                                            std::string& whyNot, const std::vector<std::string>& extraArguments = {});
    ~XvfbServer();

    const std::string& display() const { return display_; }  // ":N"

private:
    XvfbServer() = default;

    TemporaryFolder folder_;
    std::string display_;
    std::optional<ServerProcess> process_;
    std::optional<ScopedEnvironment> environment_;
    std::optional<ScopedEnvironment> waylandDisplay_;
    std::optional<ScopedEnvironment> sessionType_;
};

}  // namespace testsupport
