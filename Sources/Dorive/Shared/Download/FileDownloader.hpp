#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/Download/HFClient.hpp"
#include "Dorive/Shared/Download/HFTreeLister.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

// Fetches single files of a model repository: streamed into "<file>.partial", resumed with a byte range
// guarded by the validator kept in "<file>.partial.etag", watched for stalls, checked before it is accepted
// (no HTML, not empty, the listed size) and tried up to four times.
class FileDownloader {
public:
    enum class Outcome { alreadyPresent, createdEmpty, downloaded };
    using SessionConfiguration = HFClient::SessionConfiguration;
    using ResponseCallback = std::function<void(const platform::net::HttpResponse&)>;

    // Makes sure the hub file is at the destination: already there, created empty (listed size 0), or fetched.
    static Outcome ensure(const RemoteFile& file, const std::string& repo, const std::filesystem::path& destination,
                          bool recoveringBlockedPaths, const DownloadConfig& config,
                          const std::optional<SessionConfiguration>& configuration,
                          const std::optional<ByteCallback>& onBytes, std::stop_token stop = {});

    // Fetches the request's body into the partial file (a fresh one in the temporary folder when none is
    // given) with resume, checks and retries; returns the finished partial file.
    static std::filesystem::path download(const platform::net::HttpRequest& request, const std::string& path,
                                          std::int64_t expectedSize,
                                          const std::optional<std::filesystem::path>& partialFileURL,
                                          const std::optional<ByteCallback>& onProgress, int maxAttempts,
                                          double minBackoff, const DownloadConfig& config,
                                          const std::optional<SessionConfiguration>& configuration,
                                          std::stop_token stop = {});

    // A small file's body in memory, with the same checks and retries.
    static std::vector<std::uint8_t> fetchData(const std::string& url, const std::string& description,
                                               int maxAttempts, double minBackoff,
                                               const std::optional<SessionConfiguration>& configuration,
                                               std::stop_token stop = {});

    // One transfer into the partial file, resumed after resumeOffset bytes (guarded by the validator): a 206
    // whose range starts there is appended, any other 2xx replaces the file; other statuses are returned
    // without touching it. onResponse sees a 2xx response once the partial file matches it (created, cut or
    // positioned), before any body byte is written. Throws DownloadError::stalled when less than
    // minStallBytes arrive in a stallWindow (both > 0 to watch), DownloadError::invalidArtifact for a range
    // that does not continue the file.
    static platform::net::HttpResponse streamDownload(const platform::net::HttpRequest& request,
                                                      const std::filesystem::path& to, std::int64_t resumeOffset,
                                                      const std::optional<std::string>& validator,
                                                      const std::string& path, std::int64_t minStallBytes,
                                                      double stallWindow,
                                                      const std::optional<SessionConfiguration>& configuration,
                                                      const std::optional<ByteCallback>& onProgress,
                                                      const ResponseCallback& onResponse, std::stop_token stop = {});

    // Throws DownloadError::invalidArtifact for an HTML content type, an empty file, an HTML body or a size
    // other than the expected one (when that is at least 1).
    static void validateDownloadedArtifact(const std::filesystem::path& at,
                                           const platform::net::HttpResponse* response, const std::string& path,
                                           std::int64_t expectedSize);

private:
    static std::int64_t fileSize(const std::filesystem::path& at);
    static void clearPartialDownload(const std::filesystem::path& partial);
    static std::optional<std::string> resumeValidator(const platform::net::HttpResponse& response);
};

}  // namespace dorive
