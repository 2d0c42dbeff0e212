#include "support/TestHome.hpp"

#include "Platform/Files/Files.hpp"
#include "support/ChildTestProcess.hpp"
#include "support/ServerProcess.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
}

bool isBelow(const fs::path& path, const fs::path& folder) {
    const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// What a test process sees of its home, one "name=value" a line.
std::string homeReport() {
    std::ostringstream report;
    for (const char* name : {"HOME", "QUENDEL_TEST_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                             "HF_TOKEN", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
        report << name << "=" << variable(name) << "\n";
    }
    report << "support=" << platform::files::applicationSupportDirectory().string() << "\n";
    return report.str();
}

std::string field(const std::string& report, const std::string& name) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    }
    return "<missing>";
}

TEST(TestHome, EveryTestProcessRunsInAPrivateHomeAwayFromTheUsersFolders) {
    const fs::path home = variable("HOME");
    EXPECT_EQ(variable(testsupport::TestHome::marker), home.string());
    EXPECT_TRUE(fs::is_directory(home));
    EXPECT_TRUE(isBelow(home, platform::files::temporaryDirectory())) << home;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
        EXPECT_NE(home, fs::path(user->pw_dir));
    }

    // The base folders follow HOME, so every folder the product derives from them lies inside it.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        EXPECT_EQ(variable(name), "<unset>") << name;
    }
    for (const fs::path& folder : {platform::files::applicationSupportDirectory(), platform::files::cachesDirectory(),
                                   platform::files::configDirectory(), platform::files::documentsDirectory(),
                                   platform::files::picturesDirectory()}) {
        EXPECT_TRUE(isBelow(folder, home)) << folder;
    }

    // Mesa's shader cache, which ignores HOME, is in the home too, and so is everything the servers a test
    // starts (compositors, portals, displays) would keep.
    for (const char* name : testsupport::TestHome::shaderCacheVariables) {
        EXPECT_TRUE(isBelow(variable(name), home)) << name << "=" << variable(name);
    }
    const auto server = testsupport::minimalEnvironment();
    for (const char* name : {"HOME", "XDG_CACHE_HOME", "MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"}) {
        EXPECT_TRUE(server.count(name) && (server.at(name) == home || isBelow(server.at(name), home))) << name;
    }

    const fs::path runtime = variable("XDG_RUNTIME_DIR");
    struct stat info {};
    ASSERT_EQ(::stat(runtime.c_str(), &info), 0) << runtime;
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(isBelow(runtime, home));
}

// Run by the test below in a child process.
TEST(TestHome, ChildReportsItsHome) {
    const auto result = testsupport::childResultPath();
    if (!result) GTEST_SKIP() << "runs only as the child of the test below";
    std::ofstream(*result) << homeReport();
}

TEST(TestHome, FreshProcessMakesItsOwnHomeAndRemovesItWhileAChildOfATestKeepsItsParents) {
    // A process that was not started by a test, from a session with the user's folders, bus and hub token.
    const auto fresh = testsupport::runTestInChild(
        "TestHome.ChildReportsItsHome", {{testsupport::TestHome::marker, ""},
                                         {"XDG_CONFIG_HOME", "/home/someone/.config"},
                                         {"XDG_DATA_HOME", "/home/someone/.local/share"},
                                         {"HF_TOKEN", "hf_users_own_token"},
                                         {"DISPLAY", ":73"},
                                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}});
    ASSERT_EQ(fresh.exitStatus, 0) << fresh.output;
    const fs::path freshHome = field(fresh.result, "HOME");
    EXPECT_NE(freshHome, fs::path(variable("HOME")));
    EXPECT_TRUE(isBelow(freshHome, platform::files::temporaryDirectory())) << freshHome;
    EXPECT_EQ(field(fresh.result, "QUENDEL_TEST_HOME"), freshHome.string());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HF_TOKEN", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
        EXPECT_EQ(field(fresh.result, name), "<unset>") << name;
    }
    EXPECT_TRUE(isBelow(field(fresh.result, "support"), freshHome)) << fresh.result;
    EXPECT_FALSE(fs::exists(freshHome)) << "the home outlived its process";
    EXPECT_FALSE(fs::exists(field(fresh.result, "XDG_RUNTIME_DIR")));

    // A process a test starts (this one) shares its parent's home, and leaves it in place.
    const auto inherited = testsupport::runTestInChild("TestHome.ChildReportsItsHome", {});
    ASSERT_EQ(inherited.exitStatus, 0) << inherited.output;
    EXPECT_EQ(field(inherited.result, "HOME"), variable("HOME"));
    EXPECT_TRUE(fs::is_directory(variable("HOME")));
}

}  // namespace
