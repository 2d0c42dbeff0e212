#pragma once

#include "DadodizUroz/External/Hub/Config.hpp"
#include "DadodizUroz/External/Hub/Downloader.hpp"
#include "DadodizUroz/External/Hub/Hub.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/Concurrency/Progress.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Net/HttpClient.hpp"
#include "Platform/Net/HubEndpoint.hpp"
#include "Platform/Net/NetworkPathMonitor.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace dadodizuroz {

// The Whisper package's model-hub client: where repositories are cached, which token and endpoint it uses,
// whether it works offline, and its GET, HEAD and listing requests. A plain value; copies share the network
// monitor. Every blocking call takes an optional stop token (the caller's cancellation).
class HubApi {
public:
    enum class RepoType { models, datasets, spaces };
    static std::string rawValue(RepoType type);
    static std::optional<RepoType> repoTypeFromRawValue(std::string_view text);

    struct Repo {
        std::string id;  // owner/name
        RepoType type = RepoType::models;
        bool operator==(const Repo&) const = default;
    };

    // The client's local failures.
    class EnvironmentError : public platform::LocalizedError {
    public:
        enum class Kind { invalidMetadataError, offlineModeError, fileIntegrityError, fileWriteError };
        static EnvironmentError invalidMetadataError(std::string message) { return {Kind::invalidMetadataError, std::move(message)}; }
        static EnvironmentError offlineModeError(std::string message) { return {Kind::offlineModeError, std::move(message)}; }
        static EnvironmentError fileIntegrityError(std::string message) { return {Kind::fileIntegrityError, std::move(message)}; }
        static EnvironmentError fileWriteError(std::string message) { return {Kind::fileWriteError, std::move(message)}; }
        Kind kind() const { return kind_; }
        const std::string& message() const { return text_; }

    private:
        EnvironmentError(Kind kind, std::string message);
        Kind kind_;
        std::string text_;
    };

    // What one metadata side file says.
    struct LocalDownloadFileMetadata {
        std::string commitHash;
        std::string etag;
        std::string filename;
        std::chrono::system_clock::time_point timestamp;
    };

    // What the hub says about one file (from the HEAD answer's headers).
    struct FileMetadata {
        std::optional<std::string> commitHash;
        std::optional<std::string> etag;
        std::string location;
        std::optional<std::int64_t> size;
    };

    // The latest network path. A fresh state says connected.
    class NetworkStateActor {
    public:
        void update(bool isConnected, bool isExpensive, bool isConstrained);
        // False when CI_DISABLE_NETWORK_MONITOR is exactly "1"; otherwise true while not connected.
        bool shouldUseOfflineMode() const;
        bool isConnected() const;
        bool isExpensive() const;
        bool isConstrained() const;

    private:
        mutable std::mutex mutex_;
        bool isConnected_ = true;
        bool isExpensive_ = false;
        bool isConstrained_ = false;
    };

    // Watches the network path and keeps its latest state. Every offline decision reads the process-wide
    // monitor; a client's own monitor runs beside it unread.
    class NetworkMonitor {
    public:
        explicit NetworkMonitor(std::shared_ptr<platform::net::NetworkPathMonitor> pathMonitor = nullptr);
        ~NetworkMonitor();
        NetworkMonitor(const NetworkMonitor&) = delete;
        NetworkMonitor& operator=(const NetworkMonitor&) = delete;

        static NetworkMonitor& shared();
        // Installs the update handler and starts the path monitor; again on a running monitor, no effect.
        void startMonitoring();
        NetworkStateActor& state() { return *state_; }
        // Watches another path monitor instead (a test drives one by hand); the state starts afresh.
        void replacePathMonitor(std::shared_ptr<platform::net::NetworkPathMonitor> pathMonitor);

    private:
        std::mutex mutex_;
        std::shared_ptr<platform::net::NetworkPathMonitor> monitor_;
        std::shared_ptr<NetworkStateActor> state_;
    };

    using ProgressHandler = std::function<void(const platform::Progress&)>;
    using FileProgressHandler = std::function<void(double fraction, std::optional<double> speed)>;

    // Brings one repository file into the local folder, or confirms that the copy there is current.
    struct HubFileDownloader {
        const HubApi* hub = nullptr;
        Repo repo;
        std::string revision;
        std::filesystem::path repoDestination;
        std::filesystem::path repoMetadataDestination;
        std::string relativeFilename;
        std::optional<std::string> hfToken;
        std::optional<std::string> endpoint;
        bool backgroundSession = false;

        std::string source() const;
        std::filesystem::path destination() const;
        std::filesystem::path metadataFile() const;
        std::filesystem::path partialFile(const std::string& etag) const;
        std::filesystem::path download(const FileProgressHandler& progressHandler, std::stop_token stop = {}) const;
        static void prepareCacheDestination(const std::filesystem::path& file);
    };

    struct GetResult {
        std::vector<std::uint8_t> body;
        platform::net::HttpResponse response;
    };

    static const std::string publicHubEndpoint;
    // The package's endpoint rule: a given endpoint, else HF_ENDPOINT when set (even empty), else the public hub.
    static const platform::net::HubEndpoint& hubEndpoint();

    HubApi(std::optional<std::filesystem::path> downloadBase = std::nullopt,
           std::optional<std::string> hfToken = std::nullopt, std::optional<std::string> endpoint = std::nullopt,
           bool useBackgroundSession = false, std::optional<bool> useOfflineMode = std::nullopt);

    std::filesystem::path downloadBase;
    std::optional<std::string> hfToken;
    std::string endpoint;
    bool useBackgroundSession = false;
    std::optional<bool> useOfflineMode;
    std::shared_ptr<NetworkMonitor> networkMonitor;
    std::string sha256Pattern = "^[0-9a-f]{64}$";
    std::string commitHashPattern = "^[0-9a-f]{40}$";
    // What the requests and transfers run on (tests give a fake clock).
    std::shared_ptr<const platform::net::HttpClient> http;
    std::shared_ptr<platform::Clock> clock;

    static const platform::Logger& logger();

    GetResult httpGet(const std::string& url, std::stop_token stop = {}) const;
    platform::net::HttpResponse httpHead(const std::string& url, std::stop_token stop = {}) const;
    std::vector<std::string> getFilenames(const Repo& from, const std::string& revision,
                                          const std::vector<std::string>& matching, std::stop_token stop = {}) const;

    std::filesystem::path repositoryFolder(const Repo& repo) const;
    std::filesystem::path metadataFolder(const Repo& repo) const;
    std::filesystem::path snapshot(const Repo& from, const std::string& revision, const std::vector<std::string>& matching,
                                   const ProgressHandler& progressHandler = {}, std::stop_token stop = {}) const;
    std::optional<LocalDownloadFileMetadata> readDownloadMetadata(const std::filesystem::path& metadataPath) const;
    void writeDownloadMetadata(const std::string& commitHash, const std::string& etag,
                               const std::filesystem::path& metadataPath) const;
    std::string computeFileHash(const std::filesystem::path& file) const;
    Config configuration(const std::filesystem::path& fileURL) const;

    FileMetadata getFileMetadata(const std::string& url, std::stop_token stop = {}) const;
    static std::optional<std::string> normalizeEtag(const std::optional<std::string>& etag);

    // The whole text matches the pattern (a pattern that does not compile matches nothing).
    static bool matches(const std::string& text, const std::string& pattern);

private:
    static std::optional<std::string> hfTokenFromEnv();
};

void to_json(nlohmann::json& json, const HubApi::Repo& repo);
void from_json(const nlohmann::json& json, HubApi::Repo& repo);

}  // namespace dadodizuroz

template <>
struct std::hash<dadodizuroz::HubApi::Repo> {
    std::size_t operator()(const dadodizuroz::HubApi::Repo& repo) const noexcept {
        return std::hash<std::string>{}(repo.id) ^ (std::hash<std::string>{}(dadodizuroz::HubApi::rawValue(repo.type)) << 1);
    }
};
