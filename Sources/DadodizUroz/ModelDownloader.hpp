/*
 * Declares the download configuration, the ModelInfo description of one model, the single download
 * error and ModelDownloader. Every public operation of ModelDownloader is virtual, so a subclass
 * can override any step; resolveModel calls downloadModel and modelURLIfExists through this
 * dispatch. ModelDownloadConfig holds plain strings, which the downloader turns into paths and
 * HubApi arguments on each call.
 */
#pragma once

#include "DadodizUroz/External/Hub/HubApi.hpp"
#include "DadodizUroz/ModelState.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dadodizuroz {

struct ModelDownloadConfig {
    // Cache root used when a call passes no base; when unset, the HubApi client chooses.
    std::optional<std::string> downloadBase;
    // Repository id used for every listing and snapshot.
    std::string modelRepo;
    std::optional<std::string> modelToken;
    // Local folder searched before the cache when a call passes no folder of its own.
    std::optional<std::string> modelFolder;
    bool useBackgroundSession = false;
    std::string endpoint;
    // Passed to every listing and snapshot.
    std::string revision;
};

// One model of the repository: its files lie under <name>/<version>/<variant>/.
struct ModelInfo {
    std::optional<std::string> version;
    std::optional<std::string> variant;
    std::string name;
    // Appears only in debugDescription in the code shown.
    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all;

    std::string downloadPattern() const;    // "tiny/v2/*/*" for tiny, version v2, no variant
    std::string description() const;        // the present parts joined by "/"
    std::string debugDescription() const;
    // Appends only the parts that are present.
    std::filesystem::path modelURL(const std::filesystem::path& baseURL) const;
    // The folder above the nearest component named like the model; nothing when there is none.
    std::optional<std::filesystem::path> findBaseFolder(const std::filesystem::path& in) const;
};

class ModelDownloaderError : public platform::LocalizedError {
public:
    enum class Kind { modelUnavailable };
    static ModelDownloaderError modelUnavailable(std::string message) { return ModelDownloaderError(std::move(message)); }
    // Always modelUnavailable, the one kind there is.
    Kind kind() const { return Kind::modelUnavailable; }

private:
    // Private, so the factory is the only way to build one.
    explicit ModelDownloaderError(std::string message) : LocalizedError(std::move(message)) {}
};

// Finds a model's files in a caller's folder, in the hub client's cache or by download from one repository.
class ModelDownloader {
public:
    using StateCallback = std::function<void(ModelState)>;

    explicit ModelDownloader(ModelDownloadConfig config);
    ModelDownloader(const std::string& endpoint, const std::string& repoName, const std::optional<std::string>& modelToken,
                    const std::string& revision, bool useBackgroundSession);
    // Virtual so an overriding subclass is destroyed correctly through a base pointer.
    virtual ~ModelDownloader() = default;

    const ModelDownloadConfig& config() const { return config_; }

    // With useOfflineMode true, the matching files are listed first and an empty listing throws.
    virtual std::filesystem::path downloadModel(const ModelInfo& modelInfo,
                                                const std::optional<std::filesystem::path>& downloadBase,
                                                std::optional<bool> useOfflineMode);
    virtual std::filesystem::path localRepoLocation(const std::optional<std::filesystem::path>& downloadBase);
    virtual std::filesystem::path resolveModel(const std::string& name, const ModelInfo& using_,
                                               const std::optional<std::filesystem::path>& modelFolder,
                                               const std::optional<std::filesystem::path>& downloadBase, bool download,
                                               const StateCallback& modelStateCallback = {});
    virtual std::string resolveModelPath(const std::string& name, const ModelInfo& using_,
                                         const std::optional<std::filesystem::path>& modelFolder,
                                         const std::optional<std::filesystem::path>& downloadBase, bool download,
                                         const StateCallback& modelStateCallback = {});
    virtual std::filesystem::path resolveRepo(const std::vector<std::string>& patterns,
                                              const std::optional<std::filesystem::path>& downloadBase, bool download,
                                              const HubApi::ProgressHandler& progressCallback = {});
    virtual std::vector<std::string> fetchFilenames(const std::vector<std::string>& matching,
                                                    const std::optional<std::filesystem::path>& downloadBase);
    // The path detectModelURL proposes, returned only when something, even a dangling link, exists
    // there.
    virtual std::optional<std::filesystem::path> modelURLIfExists(const std::filesystem::path& inFolder,
                                                                  const std::string& named);

private:
    std::optional<std::filesystem::path> effectiveBase(const std::optional<std::filesystem::path>& given) const;
    HubApi hubClient(const std::optional<std::filesystem::path>& downloadBase, std::optional<bool> offline) const;
    // Built fresh on each call, always as a models repository.
    HubApi::Repo repo() const { return {config_.modelRepo, HubApi::RepoType::models}; }
    bool patternsExistLocally(const std::vector<std::string>& patterns, const std::filesystem::path& in) const;

    // The downloader's only state; no member here changes it after construction.
    ModelDownloadConfig config_;
};

}  // namespace dadodizuroz
