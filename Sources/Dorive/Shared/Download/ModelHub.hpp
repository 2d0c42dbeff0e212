#pragma once

#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/Download/HFClient.hpp"
#include "Dorive/Shared/Download/HFTreeLister.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace dorive {

// Fetches the SDK's model repositories from the model hub into the local model cache, loads them, and
// recovers from a damaged cache by purging it and downloading once more.
class ModelHub {
public:
    using SessionConfiguration = HFClient::SessionConfiguration;
    using IncludeRule = HFTreeLister::IncludePredicate;
    using LoadedModels = std::map<std::string, std::shared_ptr<platform::ml::MLModel>>;

    // The offline switch (the hub client's): while on, every operation throws networkDisabled before any request.
    static bool offlineMode() { return HFClient::offlineMode(); }
    static void setOfflineMode(bool offline) { HFClient::setOfflineMode(offline); }
    static HFClient::Session session() { return HFClient::session(); }

    // Lists the repository on the hub and fetches every required file that is not yet on disk into
    // <base>/<folder name>, one after the other; progress runs from 0 to 0.5. Ends by checking that every
    // required name is present (DownloadError::modelNotFound otherwise).
    static void download(Repo repo, const std::filesystem::path& to, const std::optional<std::string>& variant,
                         const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
                         const ProgressHandler& progressHandler = {},
                         const std::optional<SessionConfiguration>& configuration = std::nullopt,
                         std::stop_token stop = {});

    // Which listed entries belong to a download of the given required-name patterns.
    static IncludeRule repoIncludeRule(const std::optional<std::string>& subPath, const std::vector<std::string>& patterns);

    // A small file's body, with the downloader's checks and retries.
    static std::vector<std::uint8_t> fetchFile(const std::string& url, const std::string& description, int maxAttempts,
                                               double minBackoff, std::stop_token stop = {});
    // One authorised request; the body and response as they come, without status check or retry.
    struct FetchResult {
        std::vector<std::uint8_t> body;
        platform::net::HttpResponse response;
    };
    static FetchResult fetchWithAuth(const std::string& url, std::stop_token stop = {});

    // Makes sure the repository is complete (downloading what is missing), then runs load. When load fails
    // for another reason than the offline switch, a cancellation or a transient network failure, the
    // repository folder is deleted, downloaded again and load runs once more.
    template <class T>
    static T loadWithRecovery(Repo repo, const std::filesystem::path& directory, const std::set<std::string>& requiredFiles,
                              const std::optional<std::string>& variant, const DownloadConfig& config,
                              const ProgressHandler& progressHandler, const std::function<T()>& load,
                              std::stop_token stop = {}) {
        std::optional<T> result;
        loadWithRecoveryRunning(repo, directory, requiredFiles, variant, config, progressHandler,
                                [&] { result.emplace(load()); }, stop);
        return std::move(*result);
    }

    // Loads the named compiled bundles of the repository (downloading it when files are missing) and returns
    // them by name; progress runs from 0.5 to 1 while compiling. Recovers from a failed load as above.
    static LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                   const std::filesystem::path& directory, platform::ml::MLComputeUnits computeUnits,
                                   const std::optional<std::string>& variant, const DownloadConfig& config,
                                   const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Logs whether the cached files are smaller than the hub publishes them (a truncated download) or match
    // (the model cannot run here). Never throws.
    static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                            const std::set<std::string>& requiredFiles);

    static void clearCache(Repo repo, const std::filesystem::path& directory);
    static void clearAllCaches();

    // Fetches every file below one folder of the hub repository into <to>/<hub path>, several at a time;
    // progress runs from 0 to 1. shouldSkip(path) true leaves an entry (and a folder's contents) out.
    static void downloadSubdirectory(Repo repo, const std::string& subdirectory, const std::filesystem::path& to,
                                     const DownloadConfig& config, const ProgressHandler& progressHandler = {},
                                     const std::function<bool(const std::string&)>& shouldSkip = {},
                                     const std::optional<SessionConfiguration>& configuration = std::nullopt,
                                     std::stop_token stop = {});

private:
    static void loadWithRecoveryRunning(Repo repo, const std::filesystem::path& directory,
                                        const std::set<std::string>& requiredFiles,
                                        const std::optional<std::string>& variant, const DownloadConfig& config,
                                        const ProgressHandler& progressHandler, const std::function<void()>& load,
                                        std::stop_token stop);
    static LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                       const std::filesystem::path& directory, platform::ml::MLComputeUnits computeUnits,
                                       const std::optional<std::string>& variant, const DownloadConfig& config,
                                       const ProgressHandler& progressHandler, std::stop_token stop);
};

}  // namespace dorive
