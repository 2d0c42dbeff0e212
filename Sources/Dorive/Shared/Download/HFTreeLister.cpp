#include "Dorive/Shared/Download/HFTreeLister.hpp"

#include "Dorive/ModelRegistry.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Net/URL.hpp"

#include <nlohmann/json.hpp>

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

void listFolder(const std::string& repoRemotePath, const std::string& startingAt,
                const HFTreeLister::IncludePredicate& include, const HFTreeLister::PageFetcher& fetch,
                std::vector<RemoteFile>& result) {
    const std::string apiPath = startingAt.empty() ? "tree/main" : "tree/main/" + startingAt;
    std::string pageURL = ModelRegistry::apiModels(repoRemotePath, apiPath);
    std::set<std::string> visited = {pageURL};
    int pagesFetched = 0;
    for (;;) {
        const HFTreeLister::Page page = fetch(pageURL);
        ++pagesFetched;
        const int status = page.response.statusCode;
        if (status == 429 || status == 503) {
            throw DownloadError::rateLimited(
                status, "Rate limited while " + (startingAt.empty() ? std::string("listing files")
                                                                     : "listing files in " + startingAt) +
                            " (HTTP " + std::to_string(status) + ")");
        }
        HFClient::validateJSONResponse(page.body, startingAt);
        // A refused page (a missing repository, a refused token) is the hub's error, whatever its body says;
        // servers answer those in plain text as well as in JSON.
        const bool refused = status < 200 || status > 299;
        const auto json = nlohmann::json::parse(page.body.begin(), page.body.end(), nullptr, !refused);
        if (json.is_discarded() || !json.is_array()) throw DownloadError::invalidResponse();
        for (const auto& item : json) {
            if (!item.is_object()) throw DownloadError::invalidResponse();
        }
        for (const auto& item : json) {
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
            if (entryType == "directory") {
                if (!include(entryPath, true)) continue;
                if (!liesBelow(entryPath, startingAt)) {
                    treeListerLogger().warning("Skipping folder " + entryPath + " listed outside " +
                                               (startingAt.empty() ? std::string("repo root") : startingAt));
                    continue;
                }
                listFolder(repoRemotePath, entryPath, include, fetch, result);
            } else if (include(entryPath, false)) {
                const auto size = item.find("size");
                std::int64_t bytes = -1;
                if (size != item.end() && size->is_number_integer()) {
                    bytes = size->is_number_unsigned() && size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                                ? -1
                                : size->get<std::int64_t>();
                }
                result.push_back(RemoteFile{entryPath, bytes});
            }
        }
        const auto next = HFClient::nextPageURL(page.response);
        if (!next) return;
        if (visited.contains(*next)) {
            treeListerLogger().warning("Pagination cursor for " +
                                       (startingAt.empty() ? std::string("repo root") : startingAt) + " repeats " +
                                       *next + "; stopping after " + std::to_string(pagesFetched) + " page(s).");
            return;
        }
        visited.insert(*next);
        pageURL = *next;
    }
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
    std::vector<RemoteFile> result;
    listFolder(repoRemotePath, startingAt, include, fetch, result);
    return result;
}

}  // namespace dorive
