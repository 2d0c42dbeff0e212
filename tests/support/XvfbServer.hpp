#pragma once

#include "support/ServerProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// A virtual X display for one test program: Xvfb on a free display number, local connections only, no access
// control. While it lives, DISPLAY names it; the previous value comes back when it dies.
class XvfbServer {
public:
    // Nullptr with the reason in `whyNot` when Xvfb is not installed or does not come up in time.
    static std::unique_ptr<XvfbServer> start(std::string& whyNot);
    ~XvfbServer();

    const std::string& display() const { return display_; }  // ":N"

private:
    XvfbServer() = default;

    TemporaryFolder folder_;
    std::string display_;
    std::optional<ServerProcess> process_;
    std::optional<ScopedEnvironment> environment_;
};

}  // namespace testsupport
