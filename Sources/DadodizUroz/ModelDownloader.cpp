/*
 * Locates model files for one hub repository. ModelInfo turns a name, an optional version and an
 * optional variant into a glob pattern and a folder path. ModelDownloader asks a HubApi client,
 * built from its config on every call, to list, validate or fetch files matching those patterns.
 * resolveModel tries the caller's folder, then the cache through an offline snapshot, then a
 * download, reporting state through a callback. resolveRepo does the same for raw patterns, with a
 * quick on-disk check before the offline snapshot.
 */
#include "DadodizUroz/ModelDownloader.hpp"

#include "DadodizUroz/Logging.hpp"
#include "DadodizUroz/ModelUtilities.hpp"

#include <sstream>

namespace dadodizuroz {

namespace fs = std::filesystem;

std::string ModelInfo::downloadPattern() const {
    return name + "/" + version.value_or("*") + "/" + variant.value_or("*") + "/*";
}

std::string ModelInfo::description() const {
    std::string text = name;
    // Missing parts are omitted: name tiny with only version v2 gives "tiny/v2".
    if (version) text += "/" + *version;
    if (variant) text += "/" + *variant;
    return text;
}

std::string ModelInfo::debugDescription() const {
    // Missing version or variant appear as "nil".
    return "ModelInfo(name: " + name + ", version: " + version.value_or("nil") + ", variant: " + variant.value_or("nil") +
           ", computeUnit: " + dadodizuroz::description(computeUnits) + ")";
}

fs::path ModelInfo::modelURL(const fs::path& baseURL) const {
    fs::path url = baseURL / name;
    // Unlike the pattern, missing parts are skipped here: base /m, name tiny and only variant q8
    // give /m/tiny/q8.
    if (version) url /= *version;
    if (variant) url /= *variant;
    return url;
}

std::optional<fs::path> ModelInfo::findBaseFolder(const fs::path& in) const {
    fs::path url = in;
    // The loop stops once fewer than two path elements remain, so a lone relative "tiny" is never
    // matched. For /a/tiny/v2 it tests v2, then tiny, and returns /a.
    while (std::distance(url.begin(), url.end()) >= 2) {
        if (url.filename() == name) return url.parent_path();
        url = url.parent_path();
    }
    return std::nullopt;
}

ModelDownloader::ModelDownloader(ModelDownloadConfig config) : config_(std::move(config)) {}

ModelDownloader::ModelDownloader(const std::string& endpoint, const std::string& repoName,
                                 const std::optional<std::string>& modelToken, const std::string& revision,
                                 bool useBackgroundSession)
    : ModelDownloader(ModelDownloadConfig{std::nullopt, repoName, modelToken, std::nullopt, useBackgroundSession, endpoint,
                                          revision}) {}

std::optional<fs::path> ModelDownloader::effectiveBase(const std::optional<fs::path>& given) const {
    // A per-call base overrides the configured one; with neither, the client picks its own
    // location.
    if (given) return given;
    if (config_.downloadBase) return fs::path(*config_.downloadBase);
    return std::nullopt;
}

HubApi ModelDownloader::hubClient(const std::optional<fs::path>& downloadBase, std::optional<bool> offline) const {
    return HubApi(effectiveBase(downloadBase), config_.modelToken, config_.endpoint, config_.useBackgroundSession, offline);
}

fs::path ModelDownloader::localRepoLocation(const std::optional<fs::path>& downloadBase) {
    return hubClient(downloadBase, std::nullopt).repositoryFolder(repo());
}

fs::path ModelDownloader::downloadModel(const ModelInfo& modelInfo, const std::optional<fs::path>& downloadBase,
                                        std::optional<bool> useOfflineMode) {
    const std::string pattern = modelInfo.downloadPattern();
    const HubApi hub = hubClient(downloadBase, useOfflineMode);
    // Only an explicit true triggers the listing check; false and no value go straight to the
    // snapshot.
    if (useOfflineMode == std::optional<bool>(true)) {
        Logging::debug("[ModelDownloader] Searching for models matching \"" + pattern + "\" in Repo(id: " + config_.modelRepo +
                       ", type: models)");
        // An empty listing fails here, before the snapshot is attempted.
        if (hub.getFilenames(repo(), config_.revision, {pattern}).empty()) {
            throw ModelDownloaderError::modelUnavailable("No models found matching \"" + pattern + "\" in " + config_.modelRepo);
        }
        Logging::debug("[ModelDownloader] Downloading model " + pattern + " with offline mode: true");
    } else {
        Logging::debug("[ModelDownloader] Downloading model " + pattern + " with offline mode: false");
    }
    // The offline flag travels inside the client; progress reports are discarded.
    return hub.snapshot(repo(), config_.revision, {pattern}, [](const platform::Progress&) {});
}

std::optional<fs::path> ModelDownloader::modelURLIfExists(const fs::path& inFolder, const std::string& named) {
    const fs::path candidate = ModelUtilities::detectModelURL(inFolder, named);
    std::error_code error;
    // symlink_status makes a dangling link count as present, and the error_code form reports
    // failure as "not found" instead of throwing.
    if (fs::exists(fs::symlink_status(candidate, error))) return candidate;
    return std::nullopt;
}

fs::path ModelDownloader::resolveModel(const std::string& name, const ModelInfo& using_,
                                       const std::optional<fs::path>& modelFolder,
                                       const std::optional<fs::path>& downloadBase, bool download,
                                       const StateCallback& modelStateCallback) {
    std::optional<fs::path> folder = modelFolder;
    // The argument folder overrides the configured one; only the name/version/variant subfolder
    // inside it is searched.
    if (!folder && config_.modelFolder) folder = fs::path(*config_.modelFolder);
    if (folder) {
        if (auto found = modelURLIfExists(using_.modelURL(*folder), name)) {
            Logging::debug("[ModelDownloader] Found " + name + " in model folder");
            return *found;
        }
    }
    const auto base = effectiveBase(downloadBase);
    std::optional<fs::path> cached;
    try {
        // The offline lookup validates the cache; any std::exception from it counts as a cache
        // miss rather than an error.
        cached = downloadModel(using_, base, true);
    } catch (const std::exception&) {
        cached.reset();  // not validated in the cache: a miss
    }
    if (cached) {
        if (auto found = modelURLIfExists(using_.modelURL(*cached), name)) {
            Logging::debug("[ModelDownloader] Found existing " + name + " in cache");
            // A cache hit reports downloaded without ever reporting downloading.
            if (modelStateCallback) modelStateCallback(ModelState::downloaded);
            return *found;
        }
    }
    // With download disabled, a miss in both the folder and the cache ends here.
    if (!download) throw ModelDownloaderError::modelUnavailable("No model found for " + name + " (download disabled)");
    if (modelStateCallback) modelStateCallback(ModelState::downloading);
    // No offline flag is passed, so the client's own default mode applies.
    const fs::path downloaded = downloadModel(using_, base, std::nullopt);
    if (auto found = modelURLIfExists(using_.modelURL(downloaded), name)) {
        Logging::debug("[ModelDownloader] Downloaded " + name);
        if (modelStateCallback) modelStateCallback(ModelState::downloaded);
        return *found;
    }
    // Reached when the download finished but the named file is not under the model's expected
    // subfolder.
    throw ModelDownloaderError::modelUnavailable("No model found for " + name);
}

std::string ModelDownloader::resolveModelPath(const std::string& name, const ModelInfo& using_,
                                              const std::optional<fs::path>& modelFolder,
                                              const std::optional<fs::path>& downloadBase, bool download,
                                              const StateCallback& modelStateCallback) {
    return resolveModel(name, using_, modelFolder, downloadBase, download, modelStateCallback).string();
}

bool ModelDownloader::patternsExistLocally(const std::vector<std::string>& patterns, const fs::path& in) const {
    for (const auto& pattern : patterns) {
        std::vector<std::string> kept;
        std::stringstream parts(pattern);
        for (std::string part; std::getline(parts, part, '/');) {
            if (part.empty()) continue;
            if (part.find('*') != std::string::npos) break;
            kept.push_back(part);
        }
        if (kept.empty()) return false;
        fs::path path = in;
        for (const auto& part : kept) path /= part;
        std::error_code error;
        fs::directory_iterator listing(path, error);
        // A missing, unreadable or empty directory fails the check. Every pattern must pass, so an
        // empty pattern list returns true.
        if (error || listing == fs::directory_iterator()) return false;
    }
    return true;
}

fs::path ModelDownloader::resolveRepo(const std::vector<std::string>& patterns, const std::optional<fs::path>& downloadBase,
                                      bool download, const HubApi::ProgressHandler& progressCallback) {
    const auto base = effectiveBase(downloadBase);
    const fs::path folder = localRepoLocation(base);
    // The directory check is only a quick filter; the offline snapshot below does the real
    // validation.
    if (patternsExistLocally(patterns, folder)) {
        try {
            const fs::path found = hubClient(base, true).snapshot(repo(), config_.revision, patterns,
                                                                  [](const platform::Progress&) {});
            Logging::debug("[ModelDownloader] Found valid local cache at " + found.string());
            return found;
        } catch (const std::exception& error) {
            Logging::debug("[ModelDownloader] Local cache for '" + config_.modelRepo + "' didn't validate (" +
                           std::string(error.what()) + "); re-resolving.");
        }
    }
    if (!download) {
        throw ModelDownloaderError::modelUnavailable("No valid local models found for repo '" + config_.modelRepo +
                                                     "' and download is disabled.");
    }
    const HubApi hub = hubClient(base, std::nullopt);
    Logging::info("[ModelDownloader] Downloading " + std::to_string(patterns.size()) + " model(s) from " +
                  config_.modelRepo + "...");
    const fs::path found = hub.snapshot(repo(), config_.revision, patterns,
                                        progressCallback ? progressCallback : HubApi::ProgressHandler([](const platform::Progress&) {}));
    Logging::info("[ModelDownloader] Download complete: " + found.string());
    return found;
}

std::vector<std::string> ModelDownloader::fetchFilenames(const std::vector<std::string>& matching,
                                                         const std::optional<fs::path>& downloadBase) {
    // The listing uses the client's default online mode.
    return hubClient(downloadBase, std::nullopt).getFilenames(repo(), config_.revision, matching);
}

}  // namespace dadodizuroz
