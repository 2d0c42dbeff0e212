#pragma once

// Real application folders, signed or not, their release archives on a local server, and a stand-in for the
// running application: what the installer tests and the model's update tests work with.

#include "Quendel/Core/App/UpdateState.hpp"
#include "Quendel/Core/Update/BuildSignature.hpp"
#include "Quendel/Core/Update/UpdateInstaller.hpp"

#include "Platform/System/Ed25519.hpp"
#include "Platform/System/Hash.hpp"
#include "Platform/System/Process.hpp"

#include "support/HttpTestServer.hpp"
#include "support/Mutations.hpp"
#include "support/TarArchive.hpp"
#include "support/TemporaryFolder.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace quendel::testing {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeText(const fs::path& path, const std::string& text, unsigned mode = 0644) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

inline ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Every item of a tree with its type, permission bits and content (or link target), to compare trees byte
// for byte.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        std::string value = std::to_string(info.st_mode);
        if (S_ISLNK(info.st_mode)) value += " -> " + fs::read_symlink(it->path()).string();
        else if (S_ISREG(info.st_mode)) value += " " + readFile(it->path());
        items[it->path().lexically_relative(folder).generic_string()] = value;
    }
    return items;
}

// A check that an error is an E (and, given a test, one that passes it), for tables of failure cases.
template <typename E>
std::function<bool(const std::exception_ptr&)> isError(std::function<bool(const E&)> test = {}) {
    return [test](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const E& caught) {
            return !test || test(caught);
        } catch (...) {
            return false;
        }
    };
}

class UpdateFixture {
public:
    UpdateFixture() {
        fs::create_directories(apps);
        fs::create_directories(temporary);
        makeApplication(installed, "1.0");
        BuildSignature::sign(installed, key.privateKey);
    }
    // Once the stand-in has ended, a hand-off finishes its work before the folders go.
    ~UpdateFixture() {
        if (!running) return;
        running->terminate();
        if (terminations > 0) waitFor([&] { return stagingFolders().empty() && fs::exists(marker()); });
    }
    UpdateFixture(const UpdateFixture&) = delete;
    UpdateFixture& operator=(const UpdateFixture&) = delete;

    // An application folder whose bin/quendel writes its version into the marker file when started.
    void makeApplication(const fs::path& folder, const std::string& version) const {
        writeText(folder / "bin" / "quendel", "#!/bin/sh\necho " + version + " > '" + marker().string() + "'\n", 0755);
        std::mt19937 random(7);
        std::string data(300000, '\0');
        for (auto& byte : data) byte = static_cast<char>(random());  // does not compress: a real download size
        data += version;
        writeText(folder / "lib" / "speech.bin", data, 0644);
        writeText(folder / "share" / "README", "Quendel " + version + "\n", 0444);
        fs::create_directory_symlink("../lib", folder / "share" / "libraries");
    }

    // A signed (or unsigned) new version's tree in its own folder, for the test to alter before packing.
    fs::path newVersion(const std::string& version, bool sign = true) {
        const auto tree = root / ("tree-" + version + "-" + std::to_string(++trees_));
        makeApplication(tree, version);
        if (sign) BuildSignature::sign(tree, key.privateKey);
        return tree;
    }

    // The archive bytes of a tree as "quendel/", or of the given entries.
    std::string archiveOf(const fs::path& tree) const { return archiveOf(testsupport::entriesOf(tree, "quendel")); }
    std::string archiveOf(const std::vector<testsupport::TarEntry>& entries) const {
        const auto file = root / ("archive-" + std::to_string(++archives_) + ".tar.gz");
        testsupport::writeTarGz(file, entries);
        return readFile(file);
    }

    // Serves the bytes and returns the release that offers them.
    Release publish(const std::string& bytes, const std::string& version = "2.0",
                    testsupport::HttpResponse response = testsupport::HttpResponse::bytes("")) {
        response.body = bytes;
        const std::string path = "/releases/quendel-" + version + ".tar.gz";
        server.on("GET", path, response);
        return Release{version, server.url(path), platform::Sha256::hexDigest(std::string_view(bytes)), std::nullopt};
    }

    // A process standing in for the running application, ended by the test.
    int startRunning() {
        platform::ProcessOptions options;
        options.executable = "sleep";
        options.arguments = {"60"};
        running = std::make_unique<platform::ChildProcess>(options, platform::ChildProcess::Callbacks{});
        return running->pid();
    }

    UpdateInstaller::Configuration configuration() {
        UpdateInstaller::Configuration configuration;
        configuration.installedFolder = installed;
        configuration.temporaryFolder = temporary;
        configuration.requestTermination = [this] {
            ++terminations;
            archiveLeftAtTermination = fs::exists(temporary / "quendel-2.0.tar.gz");
        };
        return configuration;
    }

    // Extraction folders left beside the installed one.
    std::vector<fs::path> stagingFolders() const {
        std::vector<fs::path> found;
        for (const auto& item : fs::directory_iterator(apps)) {
            if (item.path().filename().string().starts_with(UpdateInstaller::stagingPrefix)) found.push_back(item.path());
        }
        return found;
    }

    fs::path marker() const { return root / "started.txt"; }

    static bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    testsupport::TemporaryFolder root;
    // A quote and a command substitution in the path: the hand-off must take it as a plain name.
    fs::path apps = root / "Apps it's $(touch injected)";
    fs::path installed = apps / "quendel";
    fs::path temporary = root / "tmp";
    platform::ed25519::KeyPair key = platform::ed25519::generateKeyPair();
    testsupport::HttpTestServer server;
    std::unique_ptr<platform::ChildProcess> running;
    std::atomic<int> terminations = 0;
    std::atomic<bool> archiveLeftAtTermination = false;

private:
    int trees_ = 0;
    mutable int archives_ = 0;
};

}  // namespace quendel::testing
