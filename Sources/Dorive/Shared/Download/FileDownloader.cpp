/*
 * Downloads hub files to disk or into memory. download() hands one attempt at a time to
 * RetryPolicy::withRetry. Each attempt reads the partial file's size and its validator side file
 * to decide whether to resume, restart or accept what is already there. It then calls
 * streamDownload, which runs platform::net::ResumableTransfer and turns stalls and range
 * mismatches into DownloadErrors. The HTTP status then selects a rate-limit, rejected-range or
 * failure error, and validateDownloadedArtifact must pass before the side file is removed.
 * ensure() downloads into "<destination>.partial" and renames the result into place, while
 * fetchData applies the same status and HTML checks to a body held in memory.
 */
#include "Dorive/Shared/Download/FileDownloader.hpp"

#include "Dorive/Shared/ByteCase.hpp"
#include "Dorive/Shared/Download/ModelCache.hpp"
#include "Dorive/Shared/Download/RetryPolicy.hpp"
#include "Dorive/Shared/ModelRegistry.hpp"
#include "Platform/Concurrency/DomainError.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Net/ResumableTransfer.hpp"
#include "Platform/System/Uuid.hpp"
#include "Platform/Text/PercentEncoding.hpp"
#include "Platform/Text/Unicode.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>


namespace dorive {

namespace fs = std::filesystem;
using platform::net::HttpRequest;
using platform::net::HttpResponse;

namespace {

// Timeout in seconds for fetchData requests; it is fixed here and not read from any
// DownloadConfig.
constexpr double inMemoryFetchTimeout = 1800;

// ".etag" is appended to the full file name, so "model.bin.partial" pairs with
// "model.bin.partial.etag".
fs::path validatorFile(const fs::path& partial) {
    fs::path side = partial;
    side += ".etag";
    return side;
}

std::string rangeMismatchReason(std::int64_t expected) {
    return "server answered a byte range that does not start at " + std::to_string(expected);
}

}  // namespace

// ---- one transfer ----

HttpResponse FileDownloader::streamDownload(const HttpRequest& request, const fs::path& to, std::int64_t resumeOffset,
                                            const std::optional<std::string>& validator, const std::string& path,
                                            std::int64_t minStallBytes, double stallWindow,
                                            const std::optional<SessionConfiguration>& configuration,
                                            const std::optional<ByteCallback>& onProgress,
                                            const ResponseCallback& onResponse, std::stop_token stop) {
    platform::net::ResumableTransfer::Options options;
    options.resumeOffset = resumeOffset;
    options.validator = validator;
    // The watchdog is armed only when both limits are positive; the default config asks for at
    // least 1,048,576 bytes per 120 s.
    if (minStallBytes >= 1 && stallWindow > 0) options.stall = platform::net::StallWatchdog{minStallBytes, stallWindow, 0};
    // Only once the file holds what the response continues may a new validator be paired with it.
    options.onOpened = onResponse;
    // An optional that holds an empty std::function is skipped just like a missing one.
    if (onProgress && *onProgress) options.onProgress = *onProgress;

    const auto session = HFClient::sessionFor(configuration);
    platform::net::ResumableTransfer::Result result;
    try {
        result = platform::net::ResumableTransfer::run(*session, request, to, options, stop);
    } catch (const platform::net::HttpError& error) {
        // Only stalls are translated; every other HttpError reaches the retry loop unchanged.
        if (error.kind() != platform::net::HttpError::Kind::stalled) throw;
        downloadLogger().warning("Download of " + path + " stalled (<" + std::to_string(minStallBytes) + " bytes in " +
                                 std::to_string(static_cast<std::int64_t>(stallWindow)) + "s); cancelling for retry.");
        throw DownloadError::stalled(path, stallWindow);
    }
    // A 206 that does not start at resumeOffset cannot be appended. Reporting it as
    // invalidArtifact makes download() delete the partial file, so the next attempt restarts from
    // byte 0.
    if (result.fit == platform::net::ResumableTransfer::Fit::mismatch) {
        throw DownloadError::invalidArtifact(path, rangeMismatchReason(resumeOffset));
    }
    // A status of zero or less is treated as no usable HTTP response.
    if (result.response.statusCode <= 0) throw DownloadError::invalidResponse();
    return result.response;
}

// ---- checks ----

std::int64_t FileDownloader::fileSize(const fs::path& at) {
    std::error_code error;
    // Missing paths, folders and unreadable entries count as size 0, which download() treats as
    // nothing to resume.
    if (!fs::is_regular_file(at, error)) return 0;
    const auto size = fs::file_size(at, error);
    if (error) return 0;
    // file_size is unsigned; clamping at INT64_MAX keeps the cast from turning into a negative
    // size.
    return static_cast<std::int64_t>(std::min<std::uintmax_t>(size, INT64_MAX));
}

void FileDownloader::clearPartialDownload(const fs::path& partial) {
    std::error_code ignored;
    // Errors are ignored, so clearing a partial file that does not exist does nothing.
    fs::remove(partial, ignored);
    fs::remove(validatorFile(partial), ignored);
}

std::optional<std::string> FileDownloader::resumeValidator(const HttpResponse& response) {
    // Weak ETags ("W/…") are not used for resuming, and Last-Modified is the fallback. When
    // neither header is present the result is nullopt, and the file cannot be resumed later.
    if (const auto tag = response.header("ETag"); tag && !tag->starts_with("W/")) return tag;
    return response.header("Last-Modified");
}

void FileDownloader::validateDownloadedArtifact(const fs::path& at, const HttpResponse* response,
                                                const std::string& path, std::int64_t expectedSize) {
    // response is null when a partial file left by an earlier attempt is checked, so only the
    // bytes on disk are examined.
    if (response) {
        if (const auto type = response->header("Content-Type")) {
            const std::string lowered = lowercasedBytes(*type);
            // Lower-casing first makes "Text/HTML; charset=utf-8" match as well.
            if (lowered.find("text/html") != std::string::npos) {
                throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lowered);
            }
        }
    }
    std::error_code error;
    const auto size = fs::file_size(at, error);
    // An error from file_size (for example, a missing file) and a zero-byte file are both reported
    // as empty.
    if (error || size == 0) throw DownloadError::invalidArtifact(path, "empty file");
    // If the file cannot be opened, the HTML sniff is skipped and only the size is checked.
    if (std::ifstream in{at, std::ios::binary}) {
        std::vector<std::uint8_t> head(512);
        in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
        // gcount gives the bytes actually read, so a 100-byte file yields a 100-byte head rather
        // than 512 bytes padded with zeros.
        head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        if (HFClient::looksLikeHTML(head)) {
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
        }
    }
    const auto actual = static_cast<std::int64_t>(std::min<std::uintmax_t>(size, INT64_MAX));
    // An expected size of 0 or less means unknown, so any non-empty length passes.
    if (expectedSize >= 1 && expectedSize != actual) {
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(actual) + ")");
    }
}

// ---- the resumable download ----

fs::path FileDownloader::download(const HttpRequest& request, const std::string& path, std::int64_t expectedSize,
                                  const std::optional<fs::path>& partialFileURL,
                                  const std::optional<ByteCallback>& onProgress, int maxAttempts, double minBackoff,
                                  const DownloadConfig& config, const std::optional<SessionConfiguration>& configuration,
                                  std::stop_token stop) {
    // Without a given path, a fresh random name is used, so resuming works only across the retries
    // of this one call.
    const fs::path partial =
        partialFileURL ? *partialFileURL : platform::files::temporaryDirectory() / (platform::Uuid::random().uuidString() + ".partial");
    const fs::path sideFile = validatorFile(partial);

    // Each retry calls this lambda with its attempt number. It re-reads the disk state every time,
    // so an attempt resumes from whatever the previous one left behind.
    const std::function<fs::path(int)> attempt = [&](int number) -> fs::path {
        // Offline mode is checked on every attempt, so turning it on during retries stops the next
        // attempt.
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
        const std::int64_t existing = fileSize(partial);
        std::int64_t resumeOffset = 0;
        std::optional<std::string> validator;

        std::optional<std::string> stored;
        try {
            // A missing or unreadable side file leaves stored empty, meaning the partial bytes
            // cannot be matched to the server's copy.
            stored = platform::files::readText(sideFile);
        } catch (const platform::files::FileError&) {
        }
        if (!stored) {
            // Bytes with no validator cannot be checked against the server's copy, so they are
            // deleted and the transfer starts at byte 0.
            if (existing >= 1) clearPartialDownload(partial);
        } else if (existing >= 1) {
            const std::string text = platform::text::trimmed(*stored);
            // A blank validator is handled like a missing one: the partial file is discarded.
            if (text.empty()) {
                clearPartialDownload(partial);
            } else if (expectedSize < 1 || existing < expectedSize) {
                validator = text;
                downloadLogger().info("Resuming " + path + " from byte " + std::to_string(existing) + " (attempt " +
                                      std::to_string(number) + ")");
                resumeOffset = existing;
            } else {
                // The file is at least as long as expected, so an earlier transfer may have
                // finished without being accepted. If it passes the checks it is returned with no
                // request at all. With 1200 bytes against 1000 expected, the size check fails and
                // the file is cleared.
                try {
                    validateDownloadedArtifact(partial, nullptr, path, expectedSize);
                    std::error_code ignored;
                    fs::remove(sideFile, ignored);
                    return partial;
                } catch (const DownloadError&) {
                    clearPartialDownload(partial);
                }
            }
        }

        // ResumableTransfer calls this once the partial file matches a 2xx response. A 206
        // continues bytes already paired with the stored validator, so nothing changes. A full
        // response stores its own validator, or removes the side file when it has none, so that
        // those bytes are never resumed later.
        const ResponseCallback writeValidator = [&](const HttpResponse& response) {
            if (response.statusCode == 206 || !response.isSuccess()) return;
            std::error_code ignored;
            if (const auto validator = resumeValidator(response)) {
                try {
                    // A failed write is ignored and the transfer goes on; a later attempt would
                    // then find no validator and restart from byte 0.
                    platform::files::writeAtomically(sideFile, std::string_view(*validator));
                } catch (const platform::files::FileError&) {
                }
            } else {
                fs::remove(sideFile, ignored);
            }
        };

        HttpResponse response;
        try {
            response = streamDownload(request, partial, resumeOffset, validator, path, config.minStallBytes,
                                      config.stallWindow, configuration, onProgress, writeValidator, stop);
        } catch (const DownloadError& error) {
            // A range that does not continue the partial file: start again from byte 0.
            if (error.kind() == DownloadError::Kind::invalidArtifact) clearPartialDownload(partial);
            // Stalls and every other error keep the partial file and its validator, so the next
            // attempt can resume from them.
            throw;
        }

        const int status = response.statusCode;
        // 429 and 503 become rate-limit errors. When the response carries a parsable retry delay,
        // the error is wrapped in a RetryAfterHint with that delay for withRetry.
        if (status == 429 || status == 503) {
            auto limited = DownloadError::rateLimited(
                status, "Rate limited while downloading " + path + " (HTTP " + std::to_string(status) + ")");
            if (const auto delay = HFClient::retryAfter(response, HFClient::clockFor(configuration)->date())) {
                throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(limited), *delay);
            }
            throw limited;
        }
        // 416 means the server refused the range; clearing the partial file makes the next attempt
        // ask for the whole file.
        if (status == 416) {
            clearPartialDownload(partial);
            throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
        }
        if (!response.isSuccess()) {
            // Any other non-2xx status becomes downloadFailed, with a DomainError("HTTP", status)
            // as the underlying error.
            throw DownloadError::downloadFailed(path, std::make_exception_ptr(platform::DomainError("HTTP", status)));
        }
        try {
            // A body that fails the checks is deleted, so a retry starts fresh instead of resuming
            // bad bytes.
            validateDownloadedArtifact(partial, &response, path, expectedSize);
        } catch (const DownloadError&) {
            clearPartialDownload(partial);
            throw;
        }
        std::error_code ignored;
        // The validator is needed only while the file is partial, so it is dropped once the file
        // is accepted.
        fs::remove(sideFile, ignored);
        return partial;
    };
    // withRetry runs attempt up to maxAttempts times, starting from a minimum backoff of
    // minBackoff. RetryAfterHint delays and the stop token are passed through to it, along with
    // the configured clock.
    return RetryPolicy::withRetry<fs::path>(path, maxAttempts, minBackoff, downloadLogger(), attempt, stop,
                                            HFClient::clockFor(configuration));
}

FileDownloader::Outcome FileDownloader::ensure(const RemoteFile& file, const std::string& repo,
                                               const fs::path& destination, bool recoveringBlockedPaths,
                                               const DownloadConfig& config,
                                               const std::optional<SessionConfiguration>& configuration,
                                               const std::optional<ByteCallback>& onBytes, std::stop_token stop) {
    std::error_code error;
    // Any existing entry at the destination counts as done; its size and contents are not checked.
    if (fs::exists(destination, error)) return Outcome::alreadyPresent;
    const fs::path parent = destination.parent_path();
    // When recovering blocked paths, ModelCache creates the folder. Otherwise a plain
    // create_directories failure is thrown as a FileError.
    if (recoveringBlockedPaths) {
        ModelCache::createDirectoryRobustly(parent);
    } else {
        fs::create_directories(parent, error);
        if (error) throw platform::files::FileError("create folder", parent, error.message());
    }
    // A listed size of 0 creates an empty file without any request; the stream closes when created
    // leaves scope.
    if (file.size == 0) {
        std::ofstream created(destination, std::ios::binary);
        return Outcome::createdEmpty;
    }
    // The file path is percent-encoded before it is resolved against the repo.
    const std::string url = ModelRegistry::resolveModel(repo, platform::text::percentEncodePath(file.path));
    const HttpRequest request = HFClient::makeRequest(url, config.timeout);
    // The partial file sits next to the destination, so a later ensure() of the same file can
    // resume from it.
    fs::path partial = destination;
    partial += ".partial";
    const fs::path finished =
        download(request, file.path, file.size, partial, onBytes, 4, 1, config, configuration, stop);
    // The destination is cleared before the rename; the error from remove is overwritten, so only
    // a failed rename is reported.
    fs::remove(destination, error);
    fs::rename(finished, destination, error);
    if (error) throw platform::files::FileError("move", finished, error.message());
    return Outcome::downloaded;
}

// ---- small files in memory ----

std::vector<std::uint8_t> FileDownloader::fetchData(const std::string& url, const std::string& description,
                                                    int maxAttempts, double minBackoff,
                                                    const std::optional<SessionConfiguration>& configuration,
                                                    std::stop_token stop) {
    const std::string operation = "fetchFile(" + description + ")";
    // Checked before any request is built, and again inside each attempt.
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled(operation);
    const HttpRequest request = HFClient::makeRequest(url, inMemoryFetchTimeout);
    const auto session = HFClient::sessionFor(configuration);
    const auto clock = HFClient::clockFor(configuration);

    // The attempt number is ignored; each attempt repeats the same whole-body request.
    const std::function<std::vector<std::uint8_t>(int)> attempt = [&](int) {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled(operation);
        auto result = session->data(request, stop);
        const int status = result.response.statusCode;
        // A status of zero or less is treated as no usable HTTP response.
        if (status <= 0) throw DownloadError::invalidResponse();
        if (status == 429 || status == 503) {
            auto limited = DownloadError::rateLimited(
                status, "Rate limited while fetching " + description + " (HTTP " + std::to_string(status) + ")");
            if (const auto delay = HFClient::retryAfter(result.response, clock->date())) {
                throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(limited), *delay);
            }
            throw limited;
        }
        if (!result.response.isSuccess()) {
            throw DownloadError::downloadFailed(description,
                                                std::make_exception_ptr(platform::DomainError("HTTP", status)));
        }
        // Lower-casing makes any capitalisation of "text/html" in the content type reject the
        // body.
        if (const auto type = result.response.header("Content-Type")) {
            const std::string lowered = lowercasedBytes(*type);
            if (lowered.find("text/html") != std::string::npos) {
                throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lowered);
            }
        }
        // An empty body is rejected before the HTML sniff, matching the on-disk check in
        // validateDownloadedArtifact.
        if (result.body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
        if (HFClient::looksLikeHTML(result.body)) {
            throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
        }
        return std::move(result.body);
    };
    // The body is retried under the same policy as file downloads, using the clock fetched once
    // for this call.
    return RetryPolicy::withRetry<std::vector<std::uint8_t>>(description, maxAttempts, minBackoff, downloadLogger(),
                                                             attempt, stop, clock);
}

}  // namespace dorive
