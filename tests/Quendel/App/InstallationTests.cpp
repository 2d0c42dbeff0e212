#include "Quendel/Core/Update/BuildSignature.hpp"
#include "Quendel/Core/Update/UpdateError.hpp"
#include "Quendel/Core/Update/UpdateInstaller.hpp"

#include "Platform/System/Ed25519.hpp"
#include "Platform/System/Hash.hpp"
#include "Platform/System/Process.hpp"

#include "support/HttpTestServer.hpp"
#include "support/TarArchive.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/XvfbServer.hpp"

#include "Quendel/App/TestApplication.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quendel {
namespace {

namespace fs = std::filesystem;

const std::vector<int> iconSides{16, 24, 32, 48, 64, 128, 256, 512};

std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

platform::ProcessResult run(const fs::path& executable, std::vector<std::string> arguments) {
    platform::ProcessOptions options;
    options.executable = executable;
    options.arguments = std::move(arguments);
    options.timeout = std::chrono::minutes(3);
    return platform::runProcess(options);
}

// `cmake --install` of this build folder into the prefix, as a user installs it.
void install(const fs::path& prefix) {
    const auto result = run(QUENDEL_CMAKE, {"--install", QUENDEL_BUILD_FOLDER, "--prefix", prefix.string()});
    ASSERT_TRUE(result.succeeded()) << result.standardOutput << result.standardError;
}

// The keys of the desktop entry's main group.
std::map<std::string, std::string> desktopEntry(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(contentsOf(file));
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (line.starts_with('#') || equals == std::string::npos) continue;
        keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// One installation, in a prefix whose path holds a blank, shared by the tests that only read it.
class InstalledProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::ensureApplication();
        temporary_ = new testsupport::TemporaryFolder;
        install(prefix());
    }
    static void TearDownTestSuite() {
        delete temporary_;
        temporary_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(folder() / "bin" / "quendel")) << "the installation failed";
    }

    static fs::path prefix() { return temporary_->path() / "my apps"; }
    static fs::path folder() { return prefix() / "lib" / "quendel"; }
    static fs::path entryFile() { return prefix() / "share" / "applications" / "com.quendel.app.desktop"; }
    static std::string keyFingerprint() {
        const std::string bytes = contentsOf(QUENDEL_SIGNING_KEY);
        platform::ed25519::PrivateKey key{};
        EXPECT_EQ(bytes.size(), key.size());
        std::memcpy(key.data(), bytes.data(), std::min(bytes.size(), key.size()));
        return BuildSignature::fingerprint(platform::ed25519::publicKeyOf(key));
    }

    // Starts the installed program through its link in bin/, with a home of its own.
    std::unique_ptr<platform::ChildProcess> launch(std::map<std::string, std::string> environment) {
        platform::ProcessOptions options;
        options.executable = prefix() / "bin" / "quendel";
        options.environment = std::move(environment);
        return std::make_unique<platform::ChildProcess>(
            options, platform::ChildProcess::Callbacks{[](std::string) {}, [](std::string_view) {}, [](int, int) {}});
    }

    static void quit(platform::ChildProcess& child) {
        ::kill(child.pid(), SIGTERM);
        EXPECT_TRUE(child.waitForExit(std::chrono::seconds(20)));
    }

    static testsupport::TemporaryFolder* temporary_;
};

testsupport::TemporaryFolder* InstalledProgram::temporary_ = nullptr;

TEST_F(InstalledProgram, TheDesktopEntryIsValidAndNamesTheProgramAndItsIcons) {
    const auto validation = run("desktop-file-validate", {entryFile().string()});
    EXPECT_TRUE(validation.succeeded()) << validation.standardOutput << validation.standardError;
    EXPECT_EQ(validation.standardOutput + validation.standardError, "");

    const auto entry = desktopEntry(entryFile());
    EXPECT_EQ(entry.at("Type"), "Application");
    EXPECT_EQ(entry.at("Name"), "Quendel");  // the name people read; the window class stays "quendel"
    // The blank in the prefix makes the path one quoted argument.
    EXPECT_EQ(entry.at("Exec"), "\"" + (folder() / "bin" / "quendel").string() + "\"");
    EXPECT_EQ(entry.at("Icon"), "com.quendel.app");
    EXPECT_NE(entry.at("Categories").find("Utility;"), std::string::npos);

    for (const int side : iconSides) {
        SCOPED_TRACE(side);
        const auto file = prefix() / "share" / "icons" / "hicolor" / (std::to_string(side) + "x" + std::to_string(side)) /
                          "apps" / "com.quendel.app.png";
        const QImage icon(QString::fromStdString(file.string()));
        ASSERT_EQ(icon.size(), QSize(side, side));
        // The drawn plate: clear at the corner (but for a trace of its shadow), opaque in the middle.
        EXPECT_LT(qAlpha(icon.pixel(0, 0)), 8);
        EXPECT_EQ(qAlpha(icon.pixel(side / 2, side / 2)), 255);
    }
    EXPECT_EQ(fs::read_symlink(prefix() / "bin" / "quendel"), fs::path("../lib/quendel/bin/quendel"));
}

// The program runs from its signed folder, which is the installation the updater works on, and running it
// changes nothing in that folder.
TEST_F(InstalledProgram, RunsFromItsSignedFolderAndLeavesItAsSigned) {
    testsupport::TemporaryFolder home;
    const auto child = launch(testing::executableEnvironment(home.path()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(testing::instanceSocket(home.path()))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the installed program never came up";
        ASSERT_FALSE(child->waitForExit(std::chrono::milliseconds(10)));
    }
    const fs::path executable = fs::read_symlink("/proc/" + std::to_string(child->pid()) + "/exe");
    // What UpdateInstaller::runningInstallation() finds in the running program.
    EXPECT_EQ(executable.parent_path().parent_path(), folder());
    quit(*child);
    EXPECT_EQ(UpdateInstaller::team(folder()), keyFingerprint());
}

// The desktop matches a window to its entry by the window's class, which Qt sets on X11.
TEST_F(InstalledProgram, ItsWindowsCarryTheEntrysWindowClass) {
    std::string whyNot;
    const auto xvfb = testsupport::XvfbServer::start(whyNot);
    if (!xvfb) GTEST_SKIP() << whyNot;
    testsupport::TemporaryFolder home;
    auto environment = testing::executableEnvironment(home.path());
    environment["DISPLAY"] = xvfb->display();
    environment.erase("QT_QPA_PLATFORM");
    const auto child = launch(environment);

    std::string windowClass;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && child->isRunning()) {
        const auto shown = run("xprop", {"-display", xvfb->display(), "-name", "Quendel", "WM_CLASS"});
        // The window can be found by its name a moment before its class is set ("WM_CLASS:  not found.").
        if (shown.succeeded()) {
            windowClass = shown.standardOutput;
            if (windowClass.find("WM_CLASS(STRING)") != std::string::npos) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    quit(*child);
    // WM_CLASS(STRING) = "<instance>", "<class>"
    const auto entryClass = desktopEntry(entryFile()).at("StartupWMClass");
    EXPECT_NE(windowClass.find(", \"" + entryClass + "\"\n"), std::string::npos) << windowClass;
}

// The updater's own path, from the feed's archive to the exchange of folders, run against the installed
// folder: a release that is the installed folder as signed reaches the exchange (a stand-in that refuses, so
// nothing changes); one whose program differs by a byte is refused as not our build.
TEST_F(InstalledProgram, TheUpdaterAcceptsTheInstalledFolderAndRefusesATamperedRelease) {
    EXPECT_EQ(UpdateInstaller::team(folder()), keyFingerprint());

    testsupport::HttpTestServer server;
    testsupport::TemporaryFolder downloads;
    const auto entries = testsupport::entriesOf(folder(), "quendel");
    // Either program changed by a byte: the one a launch starts, or the application it hands over to.
    const auto tamperedAt = [&](const std::string& path) {
        auto changed = entries;
        for (auto& entry : changed) {
            if (entry.path == path) entry.content += '\n';
        }
        return changed;
    };
    const auto tampered = tamperedAt("quendel/bin/quendel");
    const auto tamperedApplication = tamperedAt("quendel/bin/quendel-app");
    ASSERT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.path == "quendel/bin/quendel-app"; }))
        << "no application program in the installed folder";
    struct Case {
        const char* name;
        std::vector<testsupport::TarEntry> entries;
        UpdateError::Kind refusal;
        bool exchanged;
    };
    const std::vector<Case> cases{{"as installed", entries, UpdateError::Kind::cannotReplace, true},
                                  {"tampered", tampered, UpdateError::Kind::notOurBuild, false},
                                  {"application tampered", tamperedApplication, UpdateError::Kind::notOurBuild, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/quendel-" + std::to_string(&c - cases.data()) + ".tar.gz";
        const auto archive = downloads / path.substr(1);
        testsupport::writeTarGz(archive, c.entries);
        const std::string bytes = contentsOf(archive);
        server.on("GET", path, testsupport::HttpResponse::bytes(bytes));
        const Release release{"9.0", server.url(path), platform::Sha256::hexDigest(std::string_view(bytes)), std::nullopt};

        std::vector<std::pair<fs::path, fs::path>> exchanges;
        UpdateInstaller::Configuration configuration;
        configuration.installedFolder = folder();
        configuration.temporaryFolder = downloads.path();
        configuration.exchange = [&](const fs::path& first, const fs::path& second) {
            exchanges.emplace_back(first, second);
            return EPERM;
        };
        try {
            UpdateInstaller(configuration).install(release, {});
            ADD_FAILURE() << "installed";
        } catch (const UpdateError& error) {
            EXPECT_EQ(error.kind(), c.refusal);
        }
        EXPECT_EQ(!exchanges.empty(), c.exchanged);
        if (!exchanges.empty()) {
            EXPECT_EQ(exchanges.front().second, folder());
        }
        EXPECT_EQ(UpdateInstaller::team(folder()), keyFingerprint());
        for (const auto& item : fs::directory_iterator(folder().parent_path())) {
            EXPECT_FALSE(item.path().filename().string().starts_with(UpdateInstaller::stagingPrefix)) << item.path();
        }
    }
}

// Everything under a folder that is not a folder, and every folder with nothing in it.
std::vector<std::string> leavesOf(const fs::path& root) {
    std::vector<std::string> leaves;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const bool folder = item.is_directory() && !item.is_symlink();
        if (!folder || fs::is_empty(item.path())) leaves.push_back(item.path().lexically_relative(root).string());
    }
    std::sort(leaves.begin(), leaves.end());
    return leaves;
}

// Uninstalling removes every file and link the manifest lists, the application's folders and every folder the
// installation created, and leaves what someone else put into the shared folders. The desktop's caches end as
// the desktop's tools left them: gone when only the installation made them, refreshed without our icons when
// they were there before.
TEST(Installation, UninstallingRemovesWhatTheInstallationMadeAndNothingElse) {
    struct Case {
        const char* name;
        bool foreignBefore;  // someone's entry and icon, with their caches, are there before the installation
    };
    for (const Case c : {Case{"fresh prefix", false}, Case{"shared prefix", true}}) {
        SCOPED_TRACE(c.name);
        testsupport::TemporaryFolder temporary;
        const auto prefix = temporary / "prefix";
        const auto entries = prefix / "share" / "applications";
        const auto theme = prefix / "share" / "icons" / "hicolor";
        if (c.foreignBefore) {
            fs::create_directories(entries);
            fs::create_directories(theme / "16x16" / "apps");
            std::ofstream(entries / "other.desktop") << "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
            const auto icon = theme / "16x16" / "apps" / "other.png";
            QImage(16, 16, QImage::Format_ARGB32).save(QString::fromStdString(icon.string()));
            ASSERT_TRUE(run("update-desktop-database", {"-q", entries.string()}).succeeded());
            ASSERT_TRUE(run("gtk-update-icon-cache", {"-q", "-t", "-f", theme.string()}).succeeded());
        }
        const auto before = fs::exists(prefix) ? leavesOf(prefix) : std::vector<std::string>{};
        install(prefix);
        const auto manifest = temporary / "install_manifest.txt";
        fs::copy_file(fs::path(QUENDEL_BUILD_FOLDER) / "install_manifest.txt", manifest);
        ASSERT_TRUE(fs::exists(prefix / "lib" / "quendel" / "quendel.sig"));
        EXPECT_TRUE(fs::exists(entries / "mimeinfo.cache"));
        EXPECT_NE(contentsOf(theme / "icon-theme.cache").find("com.quendel.app"), std::string::npos);

        const auto result = run(QUENDEL_CMAKE, {"-DMANIFEST=" + manifest.string(), "-P", QUENDEL_UNINSTALL_SCRIPT});
        ASSERT_TRUE(result.succeeded()) << result.standardOutput << result.standardError;

        if (!c.foreignBefore) {
            EXPECT_FALSE(fs::exists(prefix)) << ::testing::PrintToString(leavesOf(prefix));
            continue;
        }
        EXPECT_EQ(leavesOf(prefix), before);
        EXPECT_EQ(contentsOf(theme / "icon-theme.cache").find("com.quendel.app"), std::string::npos);
    }
}

}  // namespace
}  // namespace quendel
