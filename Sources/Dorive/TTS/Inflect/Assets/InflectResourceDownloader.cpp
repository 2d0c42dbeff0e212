/*
 * Resolves the folder of one Inflect variant and runs a hub download only when a required file is
 * missing or incomplete. The only state is a logger created on first use.
 */
#include "Dorive/TTS/Inflect/Assets/InflectResourceDownloader.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelCache.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/TTS/Inflect/InflectError.hpp"
#include "Dorive/TTS/Shared/TtsCacheDirectory.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

namespace dorive::InflectResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& inflectDownloaderLogger() {
    static const AppLogger instance("InflectResourceDownloader");
    return instance;
}

}  // namespace

// The default root is created when no directory is given. The same folder path is returned whether
// it was found or downloaded, and its files are not checked again after a download.
fs::path ensureModels(InflectVariant variant, const std::optional<fs::path>& directory,
                      const ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensureModelsRoot();
    const Repo repo = variant == InflectVariant::micro ? Repo::inflectMicro : Repo::inflectNano;
    const fs::path folder = root / folderName(repo);
    const std::string raw(rawValue(variant));
    // A bundle interrupted mid-download counts as missing.
    if (ModelCache::incompleteFiles(folder, ModelNames::Inflect::requiredModels()).empty()) {
        inflectDownloaderLogger().info("Inflect " + raw + " models found in cache at " + folder.string());
        return folder;
    }
    inflectDownloaderLogger().info("Downloading Inflect " + raw + " CoreML models from HuggingFace\u2026");
    // Cancellation passes through unchanged, so callers can tell a stop from a failure. Any other
    // std::exception becomes downloadFailed carrying its what() text. Exceptions not derived from
    // std::exception pass through as they are.
    try {
        ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        throw InflectError::downloadFailed(failure.what());
    }
    return folder;
}

}  // namespace dorive::InflectResourceDownloader
