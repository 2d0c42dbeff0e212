/*
 * Resolves the LuxTts cache folder and downloads the variant's repository files only when some
 * required file is missing or incomplete; otherwise it returns the folder without downloading.
 */
#include "Dorive/TTS/LuxTts/LuxTtsResourceDownloader.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelCache.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/LuxTts/LuxTtsError.hpp"
#include "Dorive/TTS/Shared/TtsCacheDirectory.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

namespace dorive::LuxTtsResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& luxTtsDownloaderLogger() {
    static const AppLogger instance("LuxTtsResourceDownloader");
    return instance;
}

}  // namespace

fs::path ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                      const ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensureModelsRoot();
    const fs::path folder = root / folderName(Repo::luxtts);
    // A bundle interrupted mid-download counts as missing.
    if (ModelCache::incompleteFiles(folder, ModelNames::LuxTts::requiredFiles(variant)).empty()) {
        luxTtsDownloaderLogger().info("LuxTTS assets found in cache at " + folder.string());
        return folder;
    }
    luxTtsDownloaderLogger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::luxtts, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, stop);
    } catch (const platform::CancellationError&) {
        // Cancellation passes through unchanged, so callers can tell a stop request from a
        // failure; every other exception becomes downloadFailed carrying its message.
        throw;
    } catch (const std::exception& failure) {
        throw LuxTtsError::downloadFailed(failure.what());
    }
    // The files are not checked again after the download; a model file still missing surfaces
    // later as modelFileNotFound when the store loads it.
    return folder;
}

}  // namespace dorive::LuxTtsResourceDownloader
