#pragma once

#include "Platform/Concurrency/LocalizedError.hpp"
#include "Platform/Net/HubEndpoint.hpp"

#include <map>
#include <optional>
#include <string>

namespace dorive {

// Where the SDK fetches models from: the hub's base address, rewrites of repository ids, the proxies of the
// environment, and the hub URLs of repository files, listings and datasets.
class ModelRegistry {
public:
    class Error : public platform::LocalizedError {
    public:
        // invalidURL: the text that failed to parse as a URL.
        static Error invalidURL(std::string text);
        const std::string& text() const { return text_; }

    private:
        explicit Error(std::string text);
        std::string text_;
    };

    // One proxy of the proxy dictionary.
    struct ProxyEntry {
        bool enable = true;
        std::string host;
        int port = 0;
        bool operator==(const ProxyEntry&) const = default;
    };
    // The HTTP and HTTPS proxy entries; absent as a whole when neither is configured.
    struct ProxyDictionary {
        std::optional<ProxyEntry> http;
        std::optional<ProxyEntry> https;
        bool operator==(const ProxyDictionary&) const = default;
    };

    // The address assigned in code, else $REGISTRY_URL, else $MODEL_REGISTRY_URL, else the public hub. Used
    // verbatim (a trailing "/" stays).
    static std::string baseURL();
    // Assigning wins over the environment from then on; assigning none goes back to the environment.
    static void setBaseURL(std::optional<std::string> url);
    // The environment part of baseURL (an empty value counts); the application's own hub client follows it too.
    static const platform::net::HubEndpoint& hubEndpoint();

    static std::map<std::string, std::string> repoOverrides();
    static void setRepoOverrides(std::map<std::string, std::string> overrides);
    // The id after the overrides: the longest key equal to the id, or followed by "/" in it, is replaced.
    static std::string mapRepoPath(const std::string& repo);

    // baseURL/<mapped repo>/resolve/main/<path>
    static std::string resolveModel(const std::string& repo, const std::string& path);
    // baseURL/api/models/<mapped repo>/<path>
    static std::string apiModels(const std::string& repo, const std::string& path);
    // baseURL/datasets/<repo>/resolve/main/<path>
    static std::string resolveDataset(const std::string& repo, const std::string& path);
    // baseURL/api/datasets/<repo>/<path>
    static std::string apiDatasets(const std::string& repo, const std::string& path);
    // baseURL/datasets/<repo>/resolve/main
    static std::string resolveDatasetBase(const std::string& repo);

    // The proxies of "https_proxy" and "http_proxy" (only these lower-case names); none when neither yields one.
    static std::optional<ProxyDictionary> configureProxySettings();
    // One proxy text of the type "HTTPS" or "HTTP": host and explicit port, else a warning and none.
    static std::optional<ProxyEntry> parseProxyURL(const std::string& text, const std::string& type);
};

}  // namespace dorive
