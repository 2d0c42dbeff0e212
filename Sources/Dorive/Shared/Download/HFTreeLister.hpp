#pragma once

#include "Dorive/Shared/Download/HFClient.hpp"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace dorive {

// One file of a hub repository listing.
struct RemoteFile {
    std::string path;        // inside the hub repository, no leading "/"
    std::int64_t size = -1;  // bytes; -1 when the listing gave no integer size
    bool operator==(const RemoteFile&) const = default;
};

// The recursive, paginated listing of a repository's file tree.
class HFTreeLister {
public:
    struct Page {
        std::vector<std::uint8_t> body;
        platform::net::HttpResponse response;
    };
    using PageFetcher = std::function<Page(const std::string& url)>;
    // (path from the repository root, is a directory) -> keep it.
    using IncludePredicate = std::function<bool(const std::string& path, bool isDirectory)>;

    // Fetches one page with the session: the offline check, the hub's time-out and the bearer token.
    static PageFetcher fetch(HFClient::Session session, std::stop_token stop = {});

    // The kept files below startingAt ("" for the root), depth-first in listing order. Listed paths that would
    // leave the repository, and folders that do not lie below the folder that lists them, are skipped with a
    // warning, so a hostile or looping listing can neither escape the models folder nor recurse forever; folders
    // nested more than 64 levels below startingAt fail the listing. Every failure of the listing itself is a
    // DownloadError (a fetcher's own failures pass through).
    static std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& startingAt,
                                            const IncludePredicate& include, const PageFetcher& fetch);

    // The bytes of the listed files together (sizes the listing did not give count as none);
    // DownloadError::invalidResponse when a hostile listing makes the sum overflow.
    static std::int64_t totalSize(const std::vector<RemoteFile>& files);
};

}  // namespace dorive
