/*
 * Makes sure the Supertonic-3 files sit in a cache folder, fetching from the model hub only what
 * is absent. ensureModels tests the whole required set for a variant and downloads it in one hub
 * call. downloadVoiceStyle tests a single voice file and fetches it from the voice_styles
 * subdirectory, and loadVoiceStyle chains that fetch to parsing. Both fetches pass through one
 * wrapper, so hub failures surface as downloadFailed while a cancellation passes through
 * unchanged.
 */
#include "Dorive/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelCache.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/Shared/TtsCacheDirectory.hpp"
#include "Dorive/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

#include <functional>

namespace dorive::Supertonic3ResourceDownloader {

namespace fs = std::filesystem;

namespace {

// One logger for the whole namespace, built on first use; a function-local static is initialised
// once, even when the first calls are concurrent.
const AppLogger& supertonic3DownloaderLogger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

// The given directory wins, and the default root is only created when no directory is given,
// because only the chosen branch of the conditional runs.
fs::path supertonic3RepositoryFolder(const std::optional<fs::path>& directory) {
    return (directory ? *directory : defaultCacheRoot()) / folderName(Repo::supertonic3);
}

// Runs a fetch, turning its failure (a stop excepted) into downloadFailed with the prefix before its text.
void fetchingAsSupertonic3Error(const std::string& prefix, const std::function<void()>& fetch) {
    // Only std::exception failures are rewrapped. The cancellation is rethrown first as it is, so
    // callers still see a stop rather than a download failure; anything not derived from
    // std::exception passes out unchanged.
    try {
        fetch();
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        throw Supertonic3Error::downloadFailed(prefix + failure.what());
    }
}

}  // namespace

fs::path defaultCacheRoot() { return TtsCacheDirectory::ensureModelsRoot(); }

fs::path ensureModels(const std::optional<fs::path>& directory, const std::optional<std::string>& veVariant,
                      const ProgressHandler& progressHandler, std::stop_token stop) {
    // The hub receives the root, and the returned path is the repository's folder under it; unlike
    // downloadVoiceStyle, no existence test follows the download.
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path folder = root / folderName(Repo::supertonic3);
    // A bundle interrupted mid-download counts as missing.
    if (ModelCache::incompleteFiles(folder, ModelNames::Supertonic3::requiredFiles(veVariant)).empty()) {
        supertonic3DownloaderLogger().info("Supertonic-3 assets found in cache at " + folder.string());
        return folder;
    }
    supertonic3DownloaderLogger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    fetchingAsSupertonic3Error("", [&] {
        ModelHub::download(Repo::supertonic3, root, veVariant, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, stop);
    });
    return folder;
}

fs::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                            const ProgressHandler& progressHandler, std::stop_token stop) {
    const std::string id = Supertonic3Voices::rawValue(voice);
    const std::string wanted = Supertonic3Voices::fileName(voice);
    const fs::path folder = supertonic3RepositoryFolder(directory);
    const fs::path file = folder / wanted;
    std::error_code error;
    // The error_code overload does not throw: an existence test that fails counts as absent and
    // leads to a download.
    if (fs::exists(file, error)) {
        supertonic3DownloaderLogger().info("Supertonic-3 voice " + id + " found in cache");
        return file;
    }
    supertonic3DownloaderLogger().info("Downloading Supertonic-3 voice " + id + " from HuggingFace\u2026");
    fetchingAsSupertonic3Error("voice " + id + ": ", [&] {
        // The whole voice_styles subdirectory is offered to the hub, with a predicate that is true
        // for every path except this voice's file.
        ModelHub::downloadSubdirectory(
            Repo::supertonic3, "voice_styles", folder, DownloadConfig::defaultConfig(), progressHandler,
            [&](const std::string& path) { return path != wanted; }, std::nullopt, stop);
    });
    // Tested again so that a fetch which leaves no file still ends in downloadFailed rather than a
    // path to nothing.
    if (!fs::exists(file, error)) throw Supertonic3Error::downloadFailed("voice " + id + " missing after download");
    return file;
}

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                     const ProgressHandler& progressHandler, std::stop_token stop) {
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler, stop));
}

}  // namespace dorive::Supertonic3ResourceDownloader
