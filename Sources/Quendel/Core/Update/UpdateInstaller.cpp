/*
 * Carries out an update: install() downloads the release archive, compares its SHA-256 with the
 * feed's, extracts it into a staging folder beside the installed one, requires both folders to
 * verify under the same signing key, then swaps them and starts a detached shell that finishes the
 * job. RemovedAtExit ties the archive and the staging folder to install's scope, so an exception
 * after the download removes them; install releases them explicitly once the hand-off has started.
 * The installed path is fixed in the constructor, and every later step works on it and on the
 * staging folder that mount() creates.
 */
#include "Quendel/Core/Update/UpdateInstaller.hpp"

#include "Quendel/Core/Support/Log.hpp"
#include "Quendel/Core/Support/Uuid.hpp"
#include "Quendel/Core/Update/BuildSignature.hpp"
#include "Quendel/Core/Update/UpdateError.hpp"

#include "Platform/Files/Files.hpp"
#include "Platform/System/ArchiveExtraction.hpp"
#include "Platform/System/Hash.hpp"
#include "Platform/System/Process.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quendel {

namespace {

// Bytes gathered in memory before each write to the archive file (64 KiB).
constexpr std::size_t writeSize = 65536;
// The folder the archive must hold at its top, with bin/quendel inside it.
constexpr const char* applicationFolder = "quendel";

// Waits for the running application to end, removes the old folder, and starts the new version; the paths
// arrive as positional parameters, so no text of them is ever read as shell code. The outer shell returns at
// once; its exit status says whether the detached part could be started.
constexpr const char* handOffScript =
    "( trap '' HUP\n"
    "  while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done\n"
    "  chmod -R u+w -- \"$2\" 2>/dev/null\n"
    "  rm -rf -- \"$2\"\n"
    "  cd /\n"
    "  exec \"$3\"\n"
    ") </dev/null >/dev/null 2>&1 &\n";

// A version text as part of a file name: nothing in it can name another folder.
std::string fileNamePart(std::string_view version) {
    std::string part;
    for (char c : version) {
        // The cast to unsigned char keeps bytes above 127 from reaching isalnum as negative
        // values; each rejected character becomes '_', so "2.0 beta/1" gives "2.0_beta_1".
        const bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
        part += kept ? c : '_';
    }
    return part;
}

std::string lowercased(std::string text) {
    // The feed may give the digest in upper-case hex while checksum() yields lower case, so the
    // feed's text is lowered before comparing.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void removeQuietly(const std::filesystem::path& path) {
    // Errors are dropped, so a path that is already gone is no failure.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Removes the path when the scope ends, unless that was done already.
class RemovedAtExit {
public:
    explicit RemovedAtExit(std::filesystem::path path) : path_(std::move(path)) {}
    ~RemovedAtExit() { removeNow(); }
    RemovedAtExit(const RemovedAtExit&) = delete;
    RemovedAtExit& operator=(const RemovedAtExit&) = delete;
    void removeNow() {
        // std::exchange empties path_ first, so the destructor does not remove the path a second
        // time.
        if (!path_.empty()) removeQuietly(std::exchange(path_, {}));
    }
    // Forgets the path, so the destructor leaves it in place.
    void keep() { path_.clear(); }

private:
    std::filesystem::path path_;
};

class DownloadFile {
public:
    // Owns one descriptor, opened only by create(), so a refused response leaves no file behind.
    explicit DownloadFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~DownloadFile() { close(); }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // A new file only: whatever sits at the path now (a link another user planted included) is not followed.
    void create() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) throw platform::files::FileError("create", path_, std::strerror(errno));
    }
    bool isOpen() const { return fd_ >= 0; }

    // Loops because write may take fewer bytes than offered; EINTR retries the same range, and any
    // other error throws with the path.
    void write(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t count = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (count < 0) {
                if (errno == EINTR) continue;
                throw platform::files::FileError("write", path_, std::strerror(errno));
            }
            done += static_cast<std::size_t>(count);
        }
    }

    void close() {
        // Resetting to -1 makes a second close, including the one in the destructor, do nothing.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace

UpdateInstaller::UpdateInstaller(Configuration configuration) : configuration_(std::move(configuration)) {
    installed_ = configuration_.installedFolder.empty() ? runningInstallation() : configuration_.installedFolder;
    // Normalising a path with a trailing slash leaves an empty file name, e.g. "/opt/quendel/";
    // the parent step then gives "/opt/quendel".
    installed_ = installed_.lexically_normal();
    if (!installed_.has_filename()) installed_ = installed_.parent_path();
    if (configuration_.temporaryFolder.empty()) configuration_.temporaryFolder = platform::files::temporaryDirectory();
    // The hand-off script waits for this process ID, so 0 means this very process.
    if (configuration_.processID == 0) configuration_.processID = static_cast<int>(::getpid());
}

std::filesystem::path UpdateInstaller::runningInstallation() {
    std::error_code error;
    // For /opt/quendel/bin/quendel the installed folder is /opt/quendel. When the link cannot be
    // read the result is empty, which mount() later rejects as not absolute.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable.parent_path().parent_path();
}

void UpdateInstaller::install(const Release& release, const Progress& progress) const {
    const auto archive = download(release, progress);
    RemovedAtExit archiveCleanUp(archive);
    // The digest is checked before extraction, so bytes that differ from the feed's are never
    // unpacked.
    if (checksum(archive) != lowercased(release.sha256)) {
        Log::logger().error("Обновление " + release.version + ": контрольная сумма не совпала");
        throw UpdateError::checksumMismatch();
    }
    const auto staging = mount(archive);
    RemovedAtExit stagingCleanUp(staging);
    // Both folders are verified: an unsigned or altered installed folder also ends in notOurBuild,
    // as does a staged one signed by a different key.
    const std::string newTeam = team(stagedFolder(staging));
    const std::string ourTeam = team(installed_);
    if (newTeam != ourTeam) {
        Log::logger().error("Обновление " + release.version + " подписано чужим ключом");
        throw UpdateError::notOurBuild();
    }
    handOff(staging);
    // The staging folder now holds the old version, which the hand-off removes once this process has ended.
    stagingCleanUp.keep();
    // The archive is removed now because the process is about to be asked to end.
    archiveCleanUp.removeNow();
    Log::logger().info("Обновление " + release.version + " установлено, перезапуск");
    // Termination is requested last, once nothing else can fail.
    if (configuration_.requestTermination) configuration_.requestTermination();
}

std::filesystem::path UpdateInstaller::download(const Release& release, const Progress& progress) const {
    const auto destination = configuration_.temporaryFolder / ("quendel-" + fileNamePart(release.version) + ".tar.gz");
    platform::net::HttpRequest request(release.url);
    request.connectTimeout = configuration_.timeout;
    request.idleTimeout = configuration_.timeout;

    DownloadFile file(destination);
    // expected stays -1 while the length is unknown, and no fraction is reported then.
    bool refused = false;
    std::int64_t expected = -1;
    std::int64_t written = 0;
    std::vector<std::uint8_t> buffer;
    buffer.reserve(writeSize);
    // Writes and empties the buffer; with report set and a known length, 65536 written of 262144
    // reports 0.25.
    const auto flush = [&](bool report) {
        if (buffer.empty()) return;
        file.write(buffer);
        written += static_cast<std::int64_t>(buffer.size());
        buffer.clear();
        if (report && expected > 0 && progress) progress(static_cast<double>(written) / static_cast<double>(expected));
    };

    platform::net::BodyHandler handler;
    handler.onResponse = [&](const platform::net::HttpResponse& response) {
        // Any status other than 200 sets refused, which becomes feedUnavailable once send returns,
        // and no file is created.
        if (response.statusCode != 200) {
            refused = true;
            return false;
        }
        expected = response.expectedContentLength;
        // An earlier partial or stale archive of this version goes first.
        removeQuietly(destination);
        file.create();
        return true;
    };
    handler.onData = [&](std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            // Fills the buffer only up to 64 KiB, so a 100000-byte chunk into an empty buffer
            // writes 65536 bytes and keeps 34464 for the next chunk or the final flush.
            const std::size_t take = std::min(writeSize - buffer.size(), bytes.size());
            buffer.insert(buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            if (buffer.size() == writeSize) flush(true);
        }
    };
    configuration_.http.send(request, handler);
    if (refused) throw UpdateError::feedUnavailable();
    // If the response callback never opened the file, an empty one is created so the returned path
    // names a file this call made.
    if (!file.isOpen()) {
        removeQuietly(destination);
        file.create();
    }
    // The last partial buffer is written without a fraction, and 1.0 follows once the file is
    // closed.
    flush(false);
    file.close();
    if (progress) progress(1.0);
    return destination;
}

std::string UpdateInstaller::checksum(const std::filesystem::path& file) {
    return platform::files::sha256HexDigestOfFile(file);
}

std::filesystem::path UpdateInstaller::mount(const std::filesystem::path& archive) const {
    // Without an absolute installed path there is no parent to stage in and no folder to verify.
    if (!installed_.is_absolute()) {
        // Without a known installed folder there is nothing to verify against, nor a place beside it.
        Log::logger().error("Не найдена папка установленного приложения");
        throw UpdateError::notOurBuild();
    }
    // The staging folder sits in the same parent as the installed folder, so both are on one
    // filesystem, which renameat2 needs for the exchange; the random UUID makes the name new each
    // time.
    const auto staging = installed_.parent_path() / (std::string(stagingPrefix) + Uuid::random().uuidString());
    // mkdir fails if anything already exists at the path, and mode 0700 keeps other users out of
    // the extracted files.
    if (::mkdir(staging.c_str(), 0700) != 0) throw platform::files::FileError("create", staging, std::strerror(errno));
    try {
        platform::extractArchive(archive, staging);
    } catch (const platform::ArchiveError& error) {
        removeQuietly(staging);
        Log::logger().error(std::string("Архив обновления не распакован: ") + error.what());
        throw UpdateError::cannotMount();
    }
    const auto staged = stagedFolder(staging);
    std::error_code error;
    // symlink_status does not follow links, so a link named quendel does not count as the folder;
    // the error_code turns failures into false instead of exceptions.
    const bool hasFolder = std::filesystem::is_directory(std::filesystem::symlink_status(staged, error));
    const bool hasExecutable = hasFolder && std::filesystem::is_regular_file(std::filesystem::status(staged / "bin" / "quendel", error));
    if (!hasExecutable) {
        removeQuietly(staging);
        Log::logger().error("В архиве обновления нет quendel/bin/quendel");
        throw UpdateError::cannotMount();
    }
    return staging;
}

std::string UpdateInstaller::team(const std::filesystem::path& folder) {
    try {
        // The fingerprint of the signer's key is what install compares between the two folders.
        return BuildSignature::verify(folder);
    } catch (const BuildSignature::Failure& failure) {
        Log::logger().error(std::string("Подпись не подтверждена: ") + failure.what());
        throw UpdateError::notOurBuild();
    }
}

void UpdateInstaller::handOff(const std::filesystem::path& staging) const {
    const auto staged = stagedFolder(staging);
    // After this swap the installed path holds the new version and the staging folder's quendel/
    // holds the old one.
    if (const int error = exchange(staged, installed_); error != 0) {
        Log::logger().error("Не удалось подменить " + installed_.string() + ": " + std::strerror(error));
        throw UpdateError::cannotReplace();
    }
    platform::ProcessOptions options;
    options.executable = configuration_.shell;
    // After "-c" the script receives its $0 as "quendel-update", $1 as the process to wait for, $2
    // as the staging folder to delete, and $3 as the new executable. The script ignores hangups,
    // polls the process every 0.2 s, makes everything writable so rm can delete it, and moves to /
    // before exec.
    options.arguments = {"-c", handOffScript, "quendel-update", std::to_string(configuration_.processID),
                         staging.string(), (installed_ / "bin" / "quendel").string()};
    // The outer shell only backgrounds the subshell and returns, so ten seconds bounds just the
    // start.
    options.timeout = std::chrono::seconds(10);
    try {
        const auto result = platform::runProcess(options);
        if (!result.succeeded()) {
            Log::logger().error("Помощник обновления не запустился: " + result.standardError);
            throw UpdateError::cannotReplace();
        }
    } catch (...) {
        // The old version goes back to its place; the new one stays in the staging folder for its removal.
        if (const int error = exchange(staged, installed_); error != 0) {
            Log::logger().error("Не удалось вернуть " + installed_.string() + ": " + std::strerror(error));
        }
        // The original error is rethrown, even when swapping back also failed.
        throw;
    }
}

std::filesystem::path UpdateInstaller::stagedFolder(const std::filesystem::path& staging) const {
    return staging / applicationFolder;
}

int UpdateInstaller::exchange(const std::filesystem::path& first, const std::filesystem::path& second) const {
    // When configured, the function replaces the system call and must return 0 or an errno value
    // in the same way.
    if (configuration_.exchange) return configuration_.exchange(first, second);
    // RENAME_EXCHANGE swaps two existing paths in one atomic step, so neither path is ever
    // missing; errno is returned right after the failing call.
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) return errno;
    return 0;
}

}  // namespace quendel
