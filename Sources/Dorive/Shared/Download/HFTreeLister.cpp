#include "Dorive/Shared/Download/HFTreeLister.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/ModelRegistry.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Net/URL.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>

namespace dorive {

namespace {

const AppLogger& treeListerLogger() {
    static const AppLogger log("HFTreeLister");
    return log;
}

constexpr double listingTimeout = 1800;

bool liesBelow(const std::string& path, const std::string& folder) {
    if (folder.empty()) return true;
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Folder levels below the start folder that a listing follows. Model repositories nest a few levels; a server
// that nests deeper is refused rather than walked.
constexpr std::size_t maximumFolderDepth = 64;

// One folder being listed: its current page and how far the walk has come in it.
struct FolderWalk {
    std::string folder;
    std::set<std::string> visited;
    int pagesFetched = 0;
    nlohmann::json entries;
    std::size_t next = 0;
    std::optional<std::string> nextPage;
};

std::string describedFolder(const std::string& folder) { return folder.empty() ? std::string("repo root") : folder; }

// Fetches one page of the walk's folder and keeps its entries; every failure is a DownloadError.
void fetchPage(FolderWalk& walk, const std::string& pageURL, const HFTreeLister::PageFetcher& fetch) {
    const HFTreeLister::Page page = fetch(pageURL);
    ++walk.pagesFetched;
    const int status = page.response.statusCode;
    if (status == 429 || status == 503) {
        throw DownloadError::rateLimited(
            status, "Rate limited while " + (walk.folder.empty() ? std::string("listing files")
                                                                  : "listing files in " + walk.folder) +
                        " (HTTP " + std::to_string(status) + ")");
    }
    HFClient::validateJSONResponse(page.body, walk.folder);
    // Whatever the status, a body that is not an array of objects is an unusable listing, not the JSON
    // library's own failure.
    auto json = nlohmann::json::parse(page.body.begin(), page.body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_array()) throw DownloadError::invalidResponse();
    for (const auto& item : json) {
        if (!item.is_object()) throw DownloadError::invalidResponse();
    }
    walk.entries = std::move(json);
    walk.next = 0;
    walk.nextPage = HFClient::nextPageURL(page.response);
}

// The walk's next page, fetched; false when the folder has no more (or its cursor repeats).
bool turnPage(FolderWalk& walk, const HFTreeLister::PageFetcher& fetch) {
    if (!walk.nextPage) return false;
    const std::string next = *walk.nextPage;
    if (walk.visited.contains(next)) {
        treeListerLogger().warning("Pagination cursor for " + describedFolder(walk.folder) + " repeats " + next +
                                   "; stopping after " + std::to_string(walk.pagesFetched) + " page(s).");
        return false;
    }
    walk.visited.insert(next);
    fetchPage(walk, next, fetch);
    return true;
}

// The kept file of a listed file entry.
RemoteFile remoteFile(const std::string& path, const nlohmann::json& item) {
    const auto size = item.find("size");
    std::int64_t bytes = -1;
    if (size != item.end() && size->is_number_integer()) {
        bytes = size->is_number_unsigned() && size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                    ? -1
                    : size->get<std::int64_t>();
    }
    return RemoteFile{path, bytes};
}

// Depth-first in listing order, a folder's files where the folder is listed, on an explicit stack so that the
// nesting a server answers with cannot exhaust the thread's stack.
std::vector<RemoteFile> walkTree(const std::string& repoRemotePath, const std::string& startingAt,
                                 const HFTreeLister::IncludePredicate& include, const HFTreeLister::PageFetcher& fetch) {
    std::vector<RemoteFile> result;
    std::vector<FolderWalk> stack;
    const auto enter = [&](const std::string& folder) {
        if (stack.size() > maximumFolderDepth) {
            treeListerLogger().warning("Folder " + folder + " lies more than " + std::to_string(maximumFolderDepth) +
                                       " levels below " + describedFolder(startingAt));
            throw DownloadError::invalidResponse();
        }
        const std::string pageURL =
            ModelRegistry::apiModels(repoRemotePath, folder.empty() ? "tree/main" : "tree/main/" + folder);
        FolderWalk& walk = stack.emplace_back();
        walk.folder = folder;
        walk.visited.insert(pageURL);
        fetchPage(walk, pageURL, fetch);
    };
    enter(startingAt);
    while (!stack.empty()) {
        FolderWalk& walk = stack.back();
        if (walk.next == walk.entries.size()) {
            if (!turnPage(walk, fetch)) stack.pop_back();
            continue;
        }
        const nlohmann::json& item = walk.entries[walk.next++];
        const auto path = item.find("path");
        const auto type = item.find("type");
        if (path == item.end() || !path->is_string() || type == item.end() || !type->is_string()) continue;
        const std::string entryPath = path->get<std::string>();
        const std::string entryType = type->get<std::string>();
        if (entryType != "directory" && entryType != "file") continue;
        if (!platform::files::isContainedRelativePath(entryPath)) {
            treeListerLogger().warning("Skipping listed path that leaves the repository: " + entryPath);
            continue;
        }
        if (entryType == "file") {
            if (include(entryPath, false)) result.push_back(remoteFile(entryPath, item));
            continue;
        }
        if (!include(entryPath, true)) continue;
        if (!liesBelow(entryPath, walk.folder)) {
            treeListerLogger().warning("Skipping folder " + entryPath + " listed outside " + describedFolder(walk.folder));
            continue;
        }
        enter(entryPath);  // `walk` may dangle from here on
    }
    return result;
}

}  // namespace

HFTreeLister::PageFetcher HFTreeLister::fetch(HFClient::Session session, std::stop_token stop) {
    return [session = std::move(session), stop](const std::string& url) {
        if (HFClient::offlineMode()) {
            const auto parsed = platform::net::parseURL(url);
            throw DownloadError::networkDisabled("listTree(" + (parsed ? parsed->path : url) + ")");
        }
        auto result = session->data(HFClient::makeRequest(url, listingTimeout), stop);
        return Page{std::move(result.body), std::move(result.response)};
    };
}

std::vector<RemoteFile> HFTreeLister::listTree(const std::string& repoRemotePath, const std::string& startingAt,
                                               const IncludePredicate& include, const PageFetcher& fetch) {
    return walkTree(repoRemotePath, startingAt, include, fetch);
}

std::int64_t HFTreeLister::totalSize(const std::vector<RemoteFile>& files) {
    std::int64_t total = 0;
    for (const auto& file : files) {
        const auto sum = platform::addExactly<std::int64_t>(total, std::max<std::int64_t>(file.size, 0));
        if (!sum) {
            treeListerLogger().warning("Listed file sizes add up beyond " + std::to_string(total) + " bytes at " + file.path);
            throw DownloadError::invalidResponse();
        }
        total = *sum;
    }
    return total;
}

}  // namespace dorive
