#pragma once

#include "support/TemporaryFolder.hpp"

#include <filesystem>
#include <optional>

namespace testsupport {

// The home every test process runs in: an empty folder under the system's temporary folder, made before the
// first test and removed after the last. HOME points at it; the XDG base folders are cleared so that they follow
// HOME into it (a test that sets HOME to a folder of its own moves them along); the runtime folder is a private
// one inside; the user's desktop session (display, session bus, sound server) and hub settings are not reached.
// Mesa's shader cache, which would otherwise go to the home of the password database, is in the home too.
// A process started by a test (a child test process, the application) inherits the home and keeps it.
class TestHome {
public:
    TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    // The environment variable that names the home once a process has one.
    static constexpr const char* marker = "QUENDEL_TEST_HOME";
    // Where Mesa keeps its shader cache (in a folder of its own inside) when set; the first is its current
    // name, the second an older one.
    static constexpr const char* shaderCacheVariables[] = {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"};

private:
    // Holds the home and the runtime folder; none when this process inherited them.
    std::optional<TemporaryFolder> root_;
};

}  // namespace testsupport
