/*
 * Builds hub URLs from a base address, an optional table of repository-id rewrites and a path
 * template, and reads proxy settings from the environment. The base address and the overrides live
 * in one process-wide state guarded by one mutex. Each getter copies under the lock and callers
 * work on the copy, so setters may run from any thread. Model URLs pass the repository id through
 * mapRepoPath, while dataset URLs use it as given. Every builder except resolveDatasetBase parses
 * its result and throws Error on failure.
 */
#include "Dorive/Shared/ModelRegistry.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Platform/Net/URL.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace dorive {

namespace {

constexpr const char* publicHub = "https://huggingface.co";

// Shared by every ModelRegistry call; customBaseURL and overrides are read and written only while
// mutex is held.
struct RegistryState {
    std::mutex mutex;
    std::optional<std::string> customBaseURL;
    std::map<std::string, std::string> overrides;
};

RegistryState& state() {
    // A function-local static is created on first use, so the state exists before any caller
    // touches it, whatever the order of static initialisation.
    static RegistryState shared;
    return shared;
}

const AppLogger& registryLogger() {
    static const AppLogger log("ModelRegistry");
    return log;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives none; a set but empty one gives an empty string, which parseProxyURL
    // then rejects with a warning.
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string checkedURL(std::string text) {
    // The exception carries the full assembled text.
    if (!platform::net::parseURL(text)) throw ModelRegistry::Error::invalidURL(std::move(text));
    return text;
}

}  // namespace

ModelRegistry::Error::Error(std::string text)
    : LocalizedError("Invalid URL construction: " + text), text_(std::move(text)) {}

ModelRegistry::Error ModelRegistry::Error::invalidURL(std::string text) {
    return Error(std::move(text));
}

std::string ModelRegistry::baseURL() {
    std::optional<std::string> custom;
    {
        std::lock_guard lock(state().mutex);
        // Copied under the lock and resolved after it, so hubEndpoint's environment lookup runs
        // without holding the mutex.
        custom = state().customBaseURL;
    }
    return hubEndpoint().resolve(custom);
}

const platform::net::HubEndpoint& ModelRegistry::hubEndpoint() {
    static const platform::net::HubEndpoint endpoint{{"REGISTRY_URL", "MODEL_REGISTRY_URL"}, true, publicHub};
    return endpoint;
}

void ModelRegistry::setBaseURL(std::optional<std::string> url) {
    std::lock_guard lock(state().mutex);
    state().customBaseURL = std::move(url);
}

std::map<std::string, std::string> ModelRegistry::repoOverrides() {
    std::lock_guard lock(state().mutex);
    return state().overrides;
}

void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> overrides) {
    std::lock_guard lock(state().mutex);
    state().overrides = std::move(overrides);
}

std::string ModelRegistry::mapRepoPath(const std::string& repo) {
    // Works on a copy taken under the lock, so the pointers below stay valid and a concurrent
    // setRepoOverrides cannot change the table mid-match.
    const auto overrides = repoOverrides();
    if (overrides.empty()) return repo;
    std::vector<const std::pair<const std::string, std::string>*> keys;
    for (const auto& entry : overrides) keys.push_back(&entry);
    // Longest key first, so the most specific prefix wins: with "org"→"mirror" and
    // "org/models"→"local", "org/models/x" becomes "local/x" and "org/modelsX" falls through to
    // "org" and becomes "mirror/modelsX". Two keys of equal length cannot both match one id, so
    // their order does not matter.
    std::stable_sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* entry : keys) {
        const std::string& key = entry->first;
        if (repo == key) return entry->second;
        // The '/' check keeps "org" from matching "organization/x"; the remainder keeps its
        // leading '/'.
        if (repo.size() > key.size() && repo.compare(0, key.size(), key) == 0 && repo[key.size()] == '/') {
            return entry->second + repo.substr(key.size());
        }
    }
    return repo;
}

std::string ModelRegistry::resolveModel(const std::string& repo, const std::string& path) {
    return checkedURL(baseURL() + "/" + mapRepoPath(repo) + "/resolve/main/" + path);
}

std::string ModelRegistry::apiModels(const std::string& repo, const std::string& path) {
    return checkedURL(baseURL() + "/api/models/" + mapRepoPath(repo) + "/" + path);
}

std::string ModelRegistry::resolveDataset(const std::string& repo, const std::string& path) {
    // Dataset ids are not rewritten by the overrides.
    return checkedURL(baseURL() + "/datasets/" + repo + "/resolve/main/" + path);
}

std::string ModelRegistry::apiDatasets(const std::string& repo, const std::string& path) {
    return checkedURL(baseURL() + "/api/datasets/" + repo + "/" + path);
}

std::string ModelRegistry::resolveDatasetBase(const std::string& repo) {
    // Returned without the URL check.
    return baseURL() + "/datasets/" + repo + "/resolve/main";
}

std::optional<ModelRegistry::ProxyDictionary> ModelRegistry::configureProxySettings() {
    ProxyDictionary dictionary;
    // Each variable is read and parsed on its own, so a bad one logs a warning without hiding the
    // other.
    if (auto value = environment("https_proxy")) dictionary.https = parseProxyURL(*value, "HTTPS");
    if (auto value = environment("http_proxy")) dictionary.http = parseProxyURL(*value, "HTTP");
    // Variables that are set but unusable also end here, giving none rather than an empty
    // dictionary.
    if (!dictionary.http && !dictionary.https) return std::nullopt;
    return dictionary;
}

std::optional<ModelRegistry::ProxyEntry> ModelRegistry::parseProxyURL(const std::string& text, const std::string& type) {
    const auto url = platform::net::parseURL(text);
    if (!url || url->host.empty() || !url->port) {
        registryLogger().warning("Invalid " + type + " proxy URL: " + text);
        return std::nullopt;
    }
    // A type other than these two gives none without a warning, even for a well-formed URL.
    if (type != "HTTPS" && type != "HTTP") return std::nullopt;
    registryLogger().info("Configured " + type + " proxy: " + url->host + ":" + std::to_string(*url->port));
    return ProxyEntry{true, url->host, *url->port};
}

}  // namespace dorive
