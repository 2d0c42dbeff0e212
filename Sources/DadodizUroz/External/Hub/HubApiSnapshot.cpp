/*
 * Produces a local copy of a repository. Offline, it checks what is already on disk: each file
 * must have a metadata side file, and etags that look like SHA-256 digests are verified against
 * the file's contents. Online, it lists the repository and hands each file to HubFileDownloader
 * while combining per-file progress into one overall Progress. Side files hold three lines (commit
 * hash, etag and a seconds timestamp); they are written atomically, and a corrupt one is deleted
 * and treated as missing. It also hashes files and loads configuration JSON with a nesting limit.
 */
#include "DadodizUroz/External/Hub/HubApi.hpp"

#include "DadodizUroz/External/Hub/Extensions.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/System/Hash.hpp"
#include "Platform/Text/Format.hpp"
#include "Platform/Text/Unicode.hpp"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace dadodizuroz {

namespace fs = std::filesystem;
using Hub::HubClientError;

namespace {

// No percent-encoding is applied; the result is used only in log and error text.
std::string fileURLText(const fs::path& path) { return "file://" + path.string(); }

// "<canonical folder>/": files whose resolved path starts with it lie inside the folder.
std::string folderPrefix(const fs::path& folder) {
    // If canonicalisation fails, lexical normalisation is used instead, so "/a/./b" gives "/a/b/".
    // The trailing slash stops "/r/m" from matching "/r/mx/f".
    std::error_code error;
    std::string prefix = fs::weakly_canonical(folder, error).string();
    if (error) prefix = folder.lexically_normal().string();
    if (!prefix.ends_with('/')) prefix += '/';
    return prefix;
}

// Symlinks are resolved, so a link pointing outside the repository fails the prefix test. On error
// the path is used as given.
std::string resolved(const fs::path& path) {
    std::error_code error;
    const auto result = fs::weakly_canonical(path, error);
    return error ? path.string() : result.string();
}

// Every regular, non-hidden file below the folder; hidden folders are not entered.
std::vector<fs::path> localFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // A folder that is missing or cannot be opened gives an empty list, which snapshot reports as
    // having no local files. Errors during the walk throw instead.
    fs::recursive_directory_iterator walk(folder, error), end;
    if (error) return files;
    for (; walk != end; walk.increment(error)) {
        if (error) throw platform::files::FileError("list", folder, error.message());
        const auto name = walk->path().filename().string();
        if (name.starts_with(".")) {
            // Skips dot-named files and keeps the walk out of dot-named folders such as ".cache",
            // where the metadata lives.
            walk.disable_recursion_pending();
            continue;
        }
        std::error_code statusError;
        const bool regular = walk->is_regular_file(statusError);
        // A file removed between listing and stat is skipped rather than treated as an error.
        // is_regular_file follows symlinks, so a link to a regular file is included.
        if (statusError && statusError != std::errc::no_such_file_or_directory) {
            throw platform::files::FileError("read properties of", walk->path(), statusError.message());
        }
        if (regular) files.push_back(walk->path());
    }
    if (error) throw platform::files::FileError("list", folder, error.message());
    return files;
}

// True when at least one pattern's matching() keeps the single relative path.
bool matchesAny(const std::string& relative, const std::vector<std::string>& patterns) {
    for (const auto& pattern : patterns) {
        if (!matching({relative}, pattern).empty()) return true;
    }
    return false;
}

// Splits at every line-break character; a CR LF pair gives an empty piece between its two characters.
std::vector<std::string> lines(const std::string& text) {
    // Starting from one empty piece makes text without breaks give one piece, and "a\nb\n" gives
    // "a", "b" and "".
    std::vector<std::string> pieces(1);
    for (char32_t c : platform::text::codePoints(text)) {
        if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029) {
            pieces.emplace_back();
        } else {
            pieces.back() += platform::text::fromCodePoint(c);
        }
    }
    return pieces;
}

// The whole text as a C-locale strtod number, or nothing.
std::optional<double> wholeNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Parsing uses the C locale created once here, so "1.5" reads the same whatever the process's
    // LC_NUMERIC is. Text that is not consumed completely, such as "12x", gives nothing.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// Seconds since 1970 in the shortest form that reads back exactly, always with a decimal point.
std::string timestampText(std::chrono::system_clock::time_point when) {
    const double seconds = std::chrono::duration<double>(when.time_since_epoch()).count();
    char buffer[64];
    // to_chars gives the shortest round-trip form, so 12 seconds gives "12", which becomes "12.0".
    // Text containing "e" or "." is kept as it is.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string removingAll(std::string text, std::string_view part) {
    // Each search starts again from the beginning, so "a.metadata.metadata" gives "a".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
    return text;
}

}  // namespace

fs::path HubApi::snapshot(const Repo& from, const std::string& revision, const std::vector<std::string>& matching,
                          const ProgressHandler& progressHandler, std::stop_token stop) const {
    const fs::path repoFolder = repositoryFolder(from);
    const fs::path repoMetadataFolder = metadataFolder(from);

    // The shared monitor is queried even when useOfflineMode is set, but an explicit setting
    // always wins over it.
    const bool monitorSaysOffline = NetworkMonitor::shared().state().shouldUseOfflineMode();
    const bool offline = useOfflineMode ? *useOfflineMode : monitorSaysOffline;

    if (offline) {
        std::error_code error;
        // symlink_status counts a dangling link at the repository path as present.
        if (!fs::exists(fs::symlink_status(repoFolder, error))) {
            throw EnvironmentError::offlineModeError("Repository not available locally");
        }
        const std::string prefix = folderPrefix(repoFolder);
        auto files = localFiles(repoFolder);
        if (files.empty()) throw EnvironmentError::offlineModeError("No files available locally for this repository");
        if (!matching.empty()) {
            // Patterns are tested against the path relative to the canonical repository folder:
            // prefix "/d/models/o/m/" and file "/d/models/o/m/s/a.json" test "s/a.json". Files
            // that resolve outside the folder are dropped.
            std::erase_if(files, [&](const fs::path& file) {
                const std::string target = resolved(file);
                return !target.starts_with(prefix) || !matchesAny(target.substr(prefix.size()), matching);
            });
            if (files.empty()) {
                throw EnvironmentError::offlineModeError("No files matching the requested patterns are available locally");
            }
        }
        for (const auto& file : files) {
            const std::string target = resolved(file);
            const std::string name = file.filename().string();
            if (!target.starts_with(prefix)) throw EnvironmentError::offlineModeError("Metadata not available for " + name);
            // For example, "s/a.json" needs ".../download/s/a.json.metadata". Without patterns, a
            // file resolving outside the folder throws at the check above instead.
            const auto metadata = readDownloadMetadata(repoMetadataFolder / (target.substr(prefix.size()) + ".metadata"));
            if (!metadata) throw EnvironmentError::offlineModeError("Metadata not available for " + name);
            // Only an etag of 64 lowercase hex digits is hashed. Any other etag passes on the
            // metadata file's presence alone.
            if (matches(metadata->etag, sha256Pattern) && computeFileHash(target) != metadata->etag) {
                throw EnvironmentError::fileIntegrityError("Hash mismatch for " + name);
            }
        }
        // The folder is returned, not the list of checked files.
        return repoFolder;
    }

    const auto names = getFilenames(from, revision, matching, stop);
    // One unit per file; each file's child Progress has 100 units and a weight of 1.
    auto overall = platform::Progress::make(static_cast<std::int64_t>(names.size()));
    const auto report = [&] {
        if (progressHandler) progressHandler(*overall);
    };
    // An empty listing reports once and returns the folder path without creating it.
    if (names.empty()) {
        report();
        return repoFolder;
    }
    for (const auto& name : names) {
        auto child = platform::Progress::make(100);
        overall->addChild(child, 1);
        // Aggregate initialisation follows the struct's field order (hub, repo, revision,
        // destinations, filename, token, endpoint, background flag), so reordering those fields
        // changes what each value fills.
        HubFileDownloader downloader{this,     from,  revision, repoFolder, repoMetadataFolder,
                                     name,     hfToken, endpoint, useBackgroundSession};
        downloader.download(
            [&](double fraction, std::optional<double> speed) {
                // The fraction is truncated, so 0.379 gives 37 units. Speed is applied to both the
                // file's progress and the overall progress.
                child->setCompletedUnitCount(static_cast<std::int64_t>(fraction * 100));
                if (speed) {
                    child->setThroughput(speed);
                    overall->setThroughput(speed);
                }
                report();
            },
            stop);
        // Files already in place stay; the caller learns that the snapshot did not finish.
        if (stop.stop_requested()) throw platform::CancellationError();
        // Set after download returns, so a file that was already current and reported nothing
        // still counts as complete.
        child->setCompletedUnitCount(100);
    }
    report();
    return repoFolder;
}

// A missing file gives nothing without logging. An unreadable or invalid file is logged and
// deleted, and nothing is returned just as for a missing one. Only a failed deletion throws.
std::optional<HubApi::LocalDownloadFileMetadata> HubApi::readDownloadMetadata(const fs::path& metadataPath) const {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(metadataPath, error))) return std::nullopt;
    std::string problem;
    try {
        const std::string text = platform::files::readText(metadataPath);
        if (!platform::text::isValidUtf8(text)) {
            throw platform::files::FileError("read", metadataPath, "the file is not UTF-8 text");
        }
        const auto pieces = lines(text);
        // "c\ne\n12.0\n" splits into four pieces, and only the first three are read.
        if (pieces.size() < 3) throw EnvironmentError::invalidMetadataError("Metadata file is missing required fields");
        const auto seconds = wholeNumber(platform::text::trimmed(pieces[2]));
        // The clock counts nanoseconds in 64 bits (the years 1677 to 2262): a timestamp beyond is none it can hold.
        if (!seconds || (std::isfinite(*seconds) && std::fabs(*seconds) >= 9.2e9))
            throw EnvironmentError::invalidMetadataError("Invalid timestamp format");
        LocalDownloadFileMetadata metadata;
        metadata.commitHash = platform::text::trimmed(pieces[0]);
        metadata.etag = platform::text::trimmed(pieces[1]);
        metadata.filename = removingAll(metadataPath.filename().string(), ".metadata");
        // A non-finite timestamp such as "inf" or "nan" passes the range check and becomes 0
        // seconds here.
        metadata.timestamp = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(std::isfinite(*seconds) ? *seconds : 0.0)));
        return metadata;
    } catch (const EnvironmentError& invalid) {
        logger().error(platform::format("Invalid metadata file %s: %s. Removing it from disk and continuing.",
                                        fileURLText(metadataPath), invalid.localizedDescription()));
    } catch (const std::exception& unreadable) {
        logger().error(platform::format("Error reading metadata file %s: %s. Removing it from disk and continuing.",
                                        fileURLText(metadataPath), std::string(unreadable.what())));
    }
    // fs::remove reports no error for a file that is already gone, so only a real failure to
    // delete throws.
    fs::remove(metadataPath, error);
    if (error) {
        throw EnvironmentError::invalidMetadataError("Could not remove corrupted metadata file: " + error.message());
    }
    return std::nullopt;
}

void HubApi::writeDownloadMetadata(const std::string& commitHash, const std::string& etag,
                                   const fs::path& metadataPath) const {
    // Written in the three-line layout that readDownloadMetadata reads back. The timestamp comes
    // from clock so tests can fix it.
    const std::string text = commitHash + "\n" + etag + "\n" + timestampText(clock->date()) + "\n";
    try {
        std::error_code error;
        fs::create_directories(metadataPath.parent_path(), error);
        if (error) throw platform::files::FileError("create folder", metadataPath.parent_path(), error.message());
        // Missing parent folders are created first. Any LocalizedError from creating folders or
        // writing is rethrown as fileWriteError naming the path.
        platform::files::writeAtomically(metadataPath, text);
    } catch (const platform::LocalizedError& failure) {
        throw EnvironmentError::fileWriteError("Failed to write metadata to " + metadataPath.string() + ": " +
                                               failure.localizedDescription());
    }
}

std::string HubApi::computeFileHash(const fs::path& file) const {
    // Every open failure, including a permission error, is reported as fileNotFound with the file
    // name only. O_CLOEXEC keeps the descriptor from reaching exec'd children.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw HubClientError::fileNotFound(file.filename().string());
    platform::Sha256 hash;
    // Reads the file in 1 MiB chunks, so memory use does not grow with file size.
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;  // end of file, or a failed read: the digest of what was read
        hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(count)));
    }
    ::close(fd);
    const auto digest = hash.finish();
    return platform::toHex(digest);
}

namespace {

// Configuration documents nest a handful of levels; a value nested deeper than this is refused like text that
// is not JSON, so that building and releasing its Config tree cannot exhaust the stack.
constexpr std::size_t kMaximumNesting = 512;

// Uses an explicit stack so the check cannot itself exhaust the call stack. The root is depth 1,
// so [[[]]] reaches depth 3, and true needs 513 nested levels. A scalar root gives false.
bool nestedTooDeeply(const nlohmann::json& root) {
    if (!root.is_structured()) return false;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > kMaximumNesting) return true;
        for (const auto& element : *value) {
            if (element.is_structured()) pending.emplace_back(&element, depth + 1);
        }
    }
    return false;
}

}  // namespace

Config HubApi::configuration(const fs::path& fileURL) const {
    // Read failures from readBytes propagate unchanged.
    const auto bytes = platform::files::readBytes(fileURL);
    nlohmann::json json;
    bool readable = true;
    try {
        json = bomPreservingJsonObject(bytes);
        readable = !nestedTooDeeply(json);
    } catch (const nlohmann::json::exception&) {
        readable = false;
    }
    if (!readable) {
        // Both text that does not parse and text nested too deeply end here with the same message.
        throw HubClientError::jsonSerialization(
            fileURL, "JSON Serialization failed for " + fileURLText(fileURL) +
                         ". Please verify that you have set the HF_TOKEN environment variable.");
    }
    // Well-formed JSON that is not an object, such as an array, becomes parse() instead.
    if (!json.is_object()) throw HubClientError::parse();
    return Config::convertToBinaryDistinctKeys(json);
}

}  // namespace dadodizuroz
