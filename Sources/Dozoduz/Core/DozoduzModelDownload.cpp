// Which model suits this machine, and fetching one model folder from the model hub.
#include "Dozoduz/Core/Dozoduz.hpp"

#include "DadodizUroz/External/Hub/Extensions.hpp"
#include "DadodizUroz/HubWrapper.hpp"
#include "Dozoduz/Core/Models/Constants.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Core/ModelUtilities.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"

#include <fstream>
#include <set>

namespace dozoduz {

namespace {

using dadodizuroz::HubApiWrapper;

// Every file listing and snapshot in this file uses this one revision.
constexpr const char* revision = "main";

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// Used only to build log and error text.
std::string printedRepo(const HubApiWrapper::Repo& repo) {
    return "Repo(id: " + inQuotes(repo.id) + ", type: " + HubApiWrapper::rawValue(repo.type) + ")";
}

// The distinct first path components of the listed files, in listing order.
std::vector<std::string> folders(const std::vector<std::string>& files) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& file : files) {
        // A path without '/' makes find return npos, so substr keeps the whole name and a
        // top-level file counts as its own folder; "a/b/c.bin" gives "a".
        const auto folder = file.substr(0, file.find('/'));
        if (seen.insert(folder).second) out.push_back(folder);
    }
    return out;
}

}  // namespace

// Uses only the built-in fallback configuration, with no network access.
ModelSupport Dozoduz::recommendedModels() {
    const auto& identifier = deviceName();
    Logging::debug("Running on " + identifier);
    return Constants::fallbackModelSupportConfig().modelSupport(identifier);
}

ModelSupport Dozoduz::recommendedRemoteModels(const std::string& from, const std::optional<std::filesystem::path>& downloadBase,
                                              const std::optional<std::string>& token, const std::string& remoteConfigName,
                                              const std::string& endpoint) {
    // Failures while fetching already fall back inside fetchModelSupportConfig, so this still
    // yields support info for this device.
    const auto identifier = deviceName();
    return fetchModelSupportConfig(from, downloadBase, token, remoteConfigName, endpoint).modelSupport(identifier);
}

ModelSupportConfig Dozoduz::fetchModelSupportConfig(const std::string& from,
                                                    const std::optional<std::filesystem::path>& downloadBase,
                                                    const std::optional<std::string>& token,
                                                    const std::string& remoteConfigName, const std::string& endpoint) {
    // Every error derived from std::exception, whether from listing, snapshot, opening the file or
    // parsing the JSON, is logged and answered with the fallback config.
    const HubApiWrapper hub(downloadBase, token, endpoint, false);
    const HubApiWrapper::Repo repo{from, HubApiWrapper::RepoType::models};
    const ModelSupportConfig fallback = Constants::fallbackModelSupportConfig();
    Logging::debug("Searching for config file matching " + inQuotes(remoteConfigName) + " in " + from);
    try {
        const auto files = hub.getFilenames(repo, revision, {remoteConfigName});
        if (files.empty()) {
            Logging::info("No config files found matching " + inQuotes(remoteConfigName) + " in " + from + ", using fallback");
            return fallback;
        }
        // When several files match, only the first in listing order is read.
        if (files.size() > 1) {
            std::string list = "[";
            for (std::size_t i = 0; i < files.size(); ++i) list += (i ? ", " : "") + inQuotes(files[i]);
            Logging::info("Multiple config files found (" + std::to_string(files.size()) + "): " + list +
                          "]. Using first matching file: " + files.front());
        }
        // Only the chosen config file is fetched, and its progress reports are ignored.
        const auto folder = hub.snapshot(repo, revision, {files.front()}, [](const platform::Progress&) {});
        std::ifstream in(folder / files.front(), std::ios::binary);
        if (!in) throw std::runtime_error("Cannot read " + (folder / files.front()).string());
        return modelSupportConfigFromJson(Json::parse(in));
    } catch (const std::exception& error) {
        Logging::error(std::string("Fetch model support config failed with error: ") + error.what());
        return fallback;
    }
}

std::vector<std::string> Dozoduz::fetchAvailableModels(const std::string& from, const std::vector<std::string>& matching,
                                                       const std::optional<std::filesystem::path>& downloadBase,
                                                       const std::optional<std::string>& token,
                                                       const std::string& remoteConfigName, const std::string& endpoint) {
    // Patterns are applied in order to the device's supported list; a name matched by several
    // patterns is kept once, at its first position.
    const auto supported =
        fetchModelSupportConfig(from, downloadBase, token, remoteConfigName, endpoint).modelSupport(deviceName()).supported;
    std::vector<std::string> selected;
    std::set<std::string> seen;
    for (const auto& pattern : matching) {
        for (const auto& name : dadodizuroz::matching(supported, pattern)) {
            if (seen.insert(name).second) selected.push_back(name);
        }
    }
    return ModelUtilities::formatModelFiles(selected);
}

std::filesystem::path Dozoduz::download(const std::string& variant, const std::optional<std::filesystem::path>& downloadBase,
                                        bool useBackgroundSession, const std::string& from,
                                        const std::optional<std::string>& token, const std::string& endpoint,
                                        DownloadProgressCallback progressCallback, std::stop_token stop) {
    const HubApiWrapper hub(downloadBase, token, endpoint, useBackgroundSession);
    const HubApiWrapper::Repo repo{from, HubApiWrapper::RepoType::models};
    try {
        auto pattern = "*" + variant + "/*";
        Logging::debug("Searching for models matching " + inQuotes(pattern) + " in " + printedRepo(repo));
        auto found = folders(hub.getFilenames(repo, revision, {pattern}, stop));
        // Runs when zero or several folders match, not only several.
        if (found.size() != 1) {
            Logging::debug("Multiple models found matching " + inQuotes(pattern));
            pattern = "*openai*" + variant + "/*";
            Logging::debug("Searching for models matching " + inQuotes(pattern) + " in " + printedRepo(repo));
            found = folders(hub.getFilenames(repo, revision, {pattern}, stop));
            if (found.size() != 1) {
                // Failing the narrower search too ends the download with an error that says
                // whether none or several folders matched.
                throw WhisperError::modelsUnavailable(std::string(found.empty() ? "No" : "Multiple") +
                                                      " models found matching " + inQuotes(pattern) + " in " + printedRepo(repo));
            }
        }
        Logging::debug("Downloading model " + found.front() + "...");
        // The snapshot uses whichever pattern produced exactly one folder, and the same stop token
        // that was given to the listing.
        const auto folder = hub.snapshot(repo, revision, {pattern}, [&](const platform::Progress& progress) {
            Logging::debug("Download progress: " + std::to_string(progress.completedUnitCount()) + " of " +
                           std::to_string(progress.totalUnitCount()));
            if (progressCallback) progressCallback(progress);
        }, stop);
        // The model lives in the matched folder inside the snapshot, so that subfolder is
        // returned.
        return folder / found.front();
    } catch (const WhisperError& error) {
        Logging::debug(error.message());
        throw;
    } catch (const std::exception& error) {
        Logging::debug(error.what());
        throw;
    }
}

void Dozoduz::setupModels(const std::optional<std::string>& model, const std::optional<std::filesystem::path>& downloadBase,
                          const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                          const std::optional<std::string>& modelFolder, bool download_, const std::string& remoteConfigName,
                          const std::string& endpoint) {
    // An explicit folder takes precedence over download settings and skips any network access.
    if (modelFolder) {
        setModelFolder(std::filesystem::path(*modelFolder));
        return;
    }
    // With downloading off and no folder given, the model folder is left unchanged.
    if (!download_) return;
    const std::string repository = modelRepo.value_or("vaderudizu/dozoduz-coreml");
    const std::string variant =
        model ? *model
              : recommendedRemoteModels(repository, downloadBase, modelToken, remoteConfigName, endpoint).defaultModel;
    try {
        // Download failures are rethrown as modelsUnavailable, with the original error text kept.
        setModelFolder(download(variant, downloadBase, useBackgroundDownloadSession(), repository, modelToken, endpoint));
    } catch (const std::exception& error) {
        throw WhisperError::modelsUnavailable(
            std::string("Model not found. Please check the model or repo name and try again.\nError: ") + error.what());
    }
}

}  // namespace dozoduz
