#pragma once

#include "Quendel/UI/UITesting.hpp"
#include "support/XvfbServer.hpp"

#include <cstdlib>
#include <memory>
#include <string>

namespace quendel::ui::testing {

// The virtual X display of this test program with the application on it. The first test that asks starts both;
// they stay until the program ends, as the application stays bound to the display it opened. Null, with the
// reason in `whyNot`, when no display can be started.
inline testsupport::XvfbServer* sharedDisplay(std::string& whyNot) {
    static std::string reason;
    static const std::unique_ptr<testsupport::XvfbServer> server = [] {
        auto started = testsupport::XvfbServer::start(reason);
        if (started) {
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ensureApplication("xcb");
        }
        return started;
    }();
    whyNot = reason;
    return server.get();
}

}  // namespace quendel::ui::testing
