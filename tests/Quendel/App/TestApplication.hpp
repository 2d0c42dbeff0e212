#pragma once

// What the application's test files share: one Qt application object for the whole test program, and the
// environment the real executable runs in.

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

extern char** environ;

namespace quendel::testing {

// One application object for the whole process, on the offscreen platform. It is never destroyed: at exit,
// Qt's own globals made after it (for example once an event loop has run) would go first.
inline void ensureApplication() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "QuendelAppTests";
    static char* argv[] = {name, nullptr};
    [[maybe_unused]] static QApplication* application = new QApplication(argc, argv);
}

// This process's environment with a home, data, configuration and runtime folder of its own under `home`, on
// the offscreen platform and without a display.
inline std::map<std::string, std::string> executableEnvironment(const std::filesystem::path& home) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string pair = *entry;
        const auto equals = pair.find('=');
        if (equals != std::string::npos) environment[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    const std::filesystem::path runtime = home / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    environment["HOME"] = home.string();
    environment["XDG_DATA_HOME"] = (home / "data").string();
    environment["XDG_CONFIG_HOME"] = (home / "config").string();
    environment["XDG_RUNTIME_DIR"] = runtime.string();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment.erase("DISPLAY");
    return environment;
}

// The socket the executable running in that environment listens on once it has started.
inline std::filesystem::path instanceSocket(const std::filesystem::path& home) {
    return home / "run" / "com.quendel.app.socket";
}

}  // namespace quendel::testing
