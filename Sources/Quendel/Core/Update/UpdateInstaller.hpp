#pragma once

#include "Quendel/Core/App/UpdateState.hpp"

#include "Platform/Net/HttpClient.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace quendel {

// Turns an offered release into the running version. The installed application is one folder (its
// executable is bin/quendel inside it); a release is a gzip'd tar archive holding such a folder as "quendel/".
// The archive is downloaded into the temporary folder and checked against the feed's SHA-256, extracted into
// a fresh private folder beside the installed one, and both folders must carry a valid signature by the same
// key. One atomic exchange then puts the new folder at the installed path, so that path always holds a whole
// version, and a detached shell waits for this process to end, removes the old folder and starts the new
// version; last, the application is asked to quit. Any failure before the exchange leaves the installed
// folder as it was, and a failed exchange changes nothing.
class UpdateInstaller {
public:
    using Progress = std::function<void(double fraction)>;

    struct Configuration {
        std::filesystem::path installedFolder;  // empty: the folder holding the running executable's bin/
        std::filesystem::path temporaryFolder;  // empty: the user's temporary folder
        int processID = 0;                      // what the hand-off waits for; 0: this process
        std::filesystem::path shell = "/bin/sh";
        platform::net::HttpClient http = platform::net::HttpClient::shared();
        double timeout = 60;  // seconds to connect, and without a byte while downloading
        // Asked once, as the very last step of a successful installation (the application schedules its quit).
        std::function<void()> requestTermination;
        // Swaps two folders atomically: 0, or the errno value of the failure. Empty: renameat2 RENAME_EXCHANGE.
        std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    };

    // The name of the extraction folder's prefix beside the installed folder.
    static constexpr const char* stagingPrefix = ".quendel-update-";

    UpdateInstaller() : UpdateInstaller(Configuration{}) {}
    explicit UpdateInstaller(Configuration configuration);

    // Blocking, off the main thread. Returns once the hand-off runs and termination was requested. Throws
    // UpdateError, platform::net::HttpError, platform::files::FileError or platform::ProcessError.
    void install(const Release& release, const Progress& progress) const;

    // The steps, in the order install() takes them.

    // The archive "quendel-" + version + ".tar.gz" in the temporary folder, streamed to disk in 64 KiB writes.
    std::filesystem::path download(const Release& release, const Progress& progress) const;
    // SHA-256 of the file in lower-case hex.
    static std::string checksum(const std::filesystem::path& file);
    // Extracts the archive into a new private folder beside the installed one and returns that folder, which
    // holds the new "quendel/" (with its bin/quendel). UpdateError::cannotMount when that fails.
    std::filesystem::path mount(const std::filesystem::path& archive) const;
    // The signer's fingerprint of an application folder; UpdateError::notOurBuild when it is not validly signed.
    static std::string team(const std::filesystem::path& folder);
    // Swaps `staging`/quendel with the installed folder and starts the shell that finishes the replacement.
    void handOff(const std::filesystem::path& staging) const;

    const std::filesystem::path& installedFolder() const { return installed_; }

    // The installed application folder of the running executable.
    static std::filesystem::path runningInstallation();

private:
    std::filesystem::path stagedFolder(const std::filesystem::path& staging) const;
    int exchange(const std::filesystem::path& first, const std::filesystem::path& second) const;

    Configuration configuration_;
    std::filesystem::path installed_;
};

}  // namespace quendel
