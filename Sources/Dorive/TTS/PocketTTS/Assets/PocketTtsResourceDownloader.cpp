/*
 * Puts PocketTTS language packs, voices and side files from the hub into a local folder and
 * returns where they are. Single small files go through fetchPocketTtsFile, which accepts any file
 * already on disk, honours offline mode and writes atomically. Model bundles go through ModelHub,
 * with a completeness check and, in downloadWithOneRepair, one clear-and-retry. ensureModels is
 * the main entry: a complete cached pack only gets side files backfilled, while a missing or
 * partial one is downloaded with shouldSkipAsset filtering the file list. ensureVoice expects the
 * language root that ensureModels returned.
 */
#include "Dorive/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AssetDownloader.hpp"
#include "Dorive/Shared/Download/HFClient.hpp"
#include "Dorive/Shared/Download/ModelCache.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/Download/RetryPolicy.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/Shared/ModelRegistry.hpp"
#include "Dorive/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Dorive/TTS/PocketTTS/PocketTTSError.hpp"
#include "Dorive/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Dorive/TTS/Shared/TtsCacheDirectory.hpp"
#include "Platform/Files/Files.hpp"

namespace dorive {

namespace fs = std::filesystem;
namespace MN = ModelNames::PocketTTS;

namespace {

// Function-local static, so the logger is built on first use rather than during static
// initialisation, and every helper here shares it.
const AppLogger& pocketTtsDownloaderLogger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

// Hub repository that each single-file fetch resolves against; bundle downloads name it through
// Repo::pocketTts instead.
const std::string pocketTtsRepository = "Vornhall/pocket-tts-coreml";

// Uses the platform's localized description when the exception carries one, and what() for any
// other exception.
std::string errorText(const std::exception& error) {
    if (const auto* localized = dynamic_cast<const platform::LocalizedError*>(&error)) return localized->localizedDescription();
    return error.what();
}

// One small file from the hub into place, unless it is there already. Offline mode is honoured like every
// other hub access.
void fetchPocketTtsFile(const fs::path& target, const std::string& hubPath, const std::string& description,
                        const std::optional<fs::path>& createFolder, const std::string& announcement,
                        const std::function<std::string(std::size_t)>& successLine, std::stop_token stop) {
    // Existence alone counts as done: a file already in place is never fetched again, whatever its
    // size, so a cached pack only pays network cost for files it lacks.
    if (fs::exists(target)) return;
    // Tested after the existence check so cached files still work offline; a missing file then
    // fails with networkDisabled before any folder is created.
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download of " + description);
    if (createFolder) platform::files::createDirectories(*createFolder);
    const std::string url = ModelRegistry::resolveModel(pocketTtsRepository, hubPath);
    if (!announcement.empty()) pocketTtsDownloaderLogger().info(announcement);
    const auto bytes =
        AssetDownloader::fetchData(url, description, *HFClient::session(), pocketTtsDownloaderLogger(), stop);
    // Written atomically so an interrupted fetch cannot leave a partial file that the existence
    // check above would later accept as complete.
    platform::files::writeAtomically(target, bytes);
    if (successLine) pocketTtsDownloaderLogger().info(successLine(bytes.size()));
}

// Backfills the start-of-voice constant into constants_bin and lets any failure reach the caller,
// which decides whether it matters.
void ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot, std::stop_token stop) {
    const std::string raw = rawValue(language);
    fetchPocketTtsFile(
        languageRoot / MN::constantsBinDir / "bos_before_voice.bin",
        repoSubdirectory(language) + "/constants_bin/bos_before_voice.bin", "bos_before_voice.bin (" + raw + ")",
        languageRoot / MN::constantsBinDir, "Backfilling bos_before_voice.bin for cached " + raw + " pack...",
        [](std::size_t size) { return "Wrote bos_before_voice.bin (" + std::to_string(size) + " bytes)"; }, stop);
}

// Any failure, offline mode included, is only logged at debug level, because some packs have no
// such file.
void ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& languageRoot, std::stop_token stop) {
    const std::string raw = rawValue(language);
    try {
        fetchPocketTtsFile(
            languageRoot / MN::constantsBinDir / MN::speakerProjWeightFile,
            repoSubdirectory(language) + "/" + MN::constantsBinDir + "/" + MN::speakerProjWeightFile,
            MN::speakerProjWeightFile + " (" + raw + ")", languageRoot / MN::constantsBinDir, "",
            [raw](std::size_t size) {
                return "Backfilled speaker_proj_weight.bin for " + raw + " (" + std::to_string(size) + " bytes)";
            },
            stop);
    } catch (const std::exception& error) {
        pocketTtsDownloaderLogger().debug("No speaker_proj_weight.bin for " + raw + " (" + errorText(error) +
                                          "); voice cloning there is unaffected or unsupported.");
    }
}

// Fetches encoder_recover_pinv.bin into the repository root, which all languages share. A failure
// is logged as a warning rather than thrown, so model loading continues without the file.
void tryEnsureEncoderRecoverPinv(const fs::path& repoDir, std::stop_token stop) {
    try {
        fetchPocketTtsFile(
            repoDir / MN::encoderRecoverPinvFile, MN::encoderRecoverPinvFile, MN::encoderRecoverPinvFile, repoDir,
            "Fetching encoder_recover_pinv.bin (voice-clone reprojection)...",
            [](std::size_t size) { return "Wrote encoder_recover_pinv.bin (" + std::to_string(size) + " bytes)"; },
            stop);
    } catch (const std::exception& error) {
        pocketTtsDownloaderLogger().warning(
            "Failed to fetch encoder_recover_pinv.bin: " + errorText(error) +
            ". Non-English live voice cloning will not re-project correctly until it is available; other "
            "paths are unaffected.");
    }
}

// A bundle counts as complete when ModelCache reports no incomplete file for it below folder.
bool isComplete(const fs::path& folder, const std::string& bundle) {
    return ModelCache::incompleteFiles(folder, {bundle}).empty();
}

// Downloads hubPath with the default config, no progress handler and no skip filter, so every file
// under it is fetched.
void downloadBundle(const std::string& hubPath, const fs::path& repoDir, std::stop_token stop) {
    ModelHub::downloadSubdirectory(Repo::pocketTts, hubPath, repoDir, DownloadConfig::defaultConfig(), {}, {}, std::nullopt,
                                   stop);
}

// Announces and downloads the bundle `folder`/`bundle` into repoDir; true when it is complete afterwards. A
// leftover the hub cannot complete (a stray partial file) would keep the bundle incomplete for good, so an
// incomplete bundle is cleared and downloaded once more.
bool downloadWithOneRepair(const fs::path& folder, const std::string& bundle, const std::string& hubPath,
                           const fs::path& repoDir, const std::string& announcement, const std::string& repairWarning,
                           std::stop_token stop) {
    platform::files::createDirectories(repoDir);
    pocketTtsDownloaderLogger().info(announcement);
    downloadBundle(hubPath, repoDir, stop);
    // The first pass usually resumes or finishes the bundle; only a result that is still
    // incomplete triggers the repair below.
    if (isComplete(folder, bundle)) return true;
    pocketTtsDownloaderLogger().warning(repairWarning);
    std::error_code ignored;
    // Removal errors are ignored: the second download then runs against whatever remains, and the
    // final check decides.
    fs::remove_all(folder / bundle, ignored);
    downloadBundle(hubPath, repoDir, stop);
    // A second failure is reported as false and not retried, leaving the caller to choose between
    // throwing and falling back.
    return isComplete(folder, bundle);
}

}  // namespace

// Returns the shared encoder path at the repository root, the same path whether it was cached or
// freshly downloaded.
fs::path PocketTtsResourceDownloader::ensureMimiEncoder(const std::optional<fs::path>& directory, std::stop_token stop) {
    const fs::path repoDir = repoDirectory(directory);
    const fs::path encoder = repoDir / MN::mimiEncoderFile;
    // Present means complete: an interrupted download is fetched again rather than loaded.
    if (isComplete(repoDir, MN::mimiEncoderFile)) {
        pocketTtsDownloaderLogger().info("Mimi encoder found in cache");
        return encoder;
    }
    // Here the bundle's folder is the repository root itself, and its hub path is just the bundle
    // name.
    if (!downloadWithOneRepair(repoDir, MN::mimiEncoderFile, MN::mimiEncoderFile, repoDir,
                               "Downloading Mimi encoder for voice cloning...",
                               "Mimi encoder bundle is incomplete after download; clearing and re-downloading once...", stop)) {
        throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
    }
    return encoder;
}

std::optional<fs::path> PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage language,
                                                                         const std::optional<fs::path>& directory,
                                                                         std::stop_token stop) {
    const std::string raw = rawValue(language);
    try {
        // Everything, including resolving the cache directory, sits inside the try, so any failure
        // other than cancellation becomes a fallback.
        const fs::path repoDir = repoDirectory(directory);
        const fs::path languageRoot = repoDir / repoSubdirectory(language);
        // The hub path mirrors the local layout (language subfolder, then bundle name), while the
        // download target stays repoDir so that the subfolder is recreated below it.
        const std::string hubPath = repoSubdirectory(language) + "/" + MN::mimiEncoderV3File;
        const fs::path encoder = languageRoot / MN::mimiEncoderV3File;
        if (isComplete(languageRoot, MN::mimiEncoderV3File)) return encoder;
        if (downloadWithOneRepair(languageRoot, MN::mimiEncoderV3File, hubPath, repoDir,
                                  "Downloading per-language Mimi encoder for " + raw + " voice cloning...",
                                  "Per-language Mimi encoder bundle for " + raw +
                                      " is corrupt after resume; clearing and re-downloading once...",
                                  stop)) {
            return encoder;
        }
        pocketTtsDownloaderLogger().warning("Per-language Mimi encoder unavailable or incomplete for " + raw +
                                            "; falling back to the shared encoder + reprojection.");
        return std::nullopt;
    } catch (const std::exception& error) {
        // Cancellation propagates, so a stopped caller does not carry on along the fallback path.
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        pocketTtsDownloaderLogger().warning("Failed to fetch per-language Mimi encoder for " + raw + ": " +
                                            errorText(error) + ". Falling back to the shared encoder + reprojection.");
        return std::nullopt;
    }
}

fs::path PocketTtsResourceDownloader::repoDirectory(const std::optional<fs::path>& directory) {
    // With no directory given, the shared speech cache folder that TtsCacheDirectory::ensure
    // provides is used.
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensure();
    std::string name = dorive::name(Repo::pocketTts);
    // Removes every "-coreml" occurrence (7 characters each) from the repository name; for
    // example, a name "x-coreml" gives the folder "x".
    for (std::size_t at = name.find("-coreml"); at != std::string::npos; at = name.find("-coreml")) name.erase(at, 7);
    return root / PocketTtsConstants::defaultModelsSubdirectory / name;
}

bool PocketTtsResourceDownloader::shouldSkipAsset(std::string_view hubPath, const std::set<std::string>& required) {
    std::vector<std::string> components;
    // Splits on '/' and drops empty pieces, so "a//b/" yields "a" and "b". The <= bound lets the
    // piece after the last slash be taken; a trailing slash moves start past the end and ends the
    // loop.
    for (std::size_t start = 0; start <= hubPath.size();) {
        std::size_t end = hubPath.find('/', start);
        if (end == std::string_view::npos) end = hubPath.size();
        if (end > start) components.emplace_back(hubPath.substr(start, end - start));
        start = end + 1;
    }
    const std::string last = components.empty() ? std::string() : components.back();
    // macOS folder metadata and verify.wav are skipped by an exact match on the last component.
    if (last == ".DS_Store" || last == "verify.wav") return true;
    // Source model packages are left out, whether the path names the package itself or a file
    // inside it.
    if (last.ends_with(".mlpackage")) return true;
    if (hubPath.find(".mlpackage/") != std::string_view::npos) return true;
    // Only the first .mlmodelc component decides. A compiled bundle outside `required` is skipped
    // with all its files: "de/a.mlmodelc/model.mil" is skipped unless required holds "a.mlmodelc".
    // A required bundle stops the loop and falls through to the next rule.
    for (const auto& component : components) {
        if (component.ends_with(".mlmodelc")) {
            if (!required.contains(component)) return true;
            break;
        }
    }
    // Matches exactly, so a "constants" folder is left out while "constants_bin", where voices and
    // side constants live, is kept.
    for (const auto& component : components) {
        if (component == "constants") return true;
    }
    return false;
}

fs::path PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                   const ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path repoDir = repoDirectory(directory);
    const std::string subfolder = repoSubdirectory(language);
    const fs::path languageRoot = repoDir / subfolder;
    const std::string raw = rawValue(language);
    const auto required = MN::requiredModels(precision, placement);
    // Packs with a 24-layer transformer also receive speaker_proj_weight.bin and
    // encoder_recover_pinv.bin below.
    const bool largePack = transformerLayers(language) == 24;

    // Present means complete: an interrupted bundle download is fetched again, not loaded.
    if (ModelCache::incompleteFiles(languageRoot, required).empty()) {
        pocketTtsDownloaderLogger().info("PocketTTS " + raw + " (" + caseName(precision) + ") models found in cache");
        // A cached pack is given files that later pack versions added. A failed backfill here only
        // warns, and the cached root is still returned.
        try {
            ensureBosBeforeVoice(language, languageRoot, stop);
        } catch (const std::exception& error) {
            pocketTtsDownloaderLogger().warning(
                "Failed to backfill bos_before_voice.bin for " + raw + ": " + errorText(error) +
                ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot voices "
                "are unaffected.");
        }
        // Both helpers catch and log their own std::exception failures, so a cached large pack is
        // still returned when they fail.
        if (largePack) {
            ensureSpeakerProjWeight(language, languageRoot, stop);
            tryEnsureEncoderRecoverPinv(repoDir, stop);
        }
        return languageRoot;
    }

    pocketTtsDownloaderLogger().info("Downloading PocketTTS " + raw + " (" + caseName(precision) +
                                     ") language pack from HuggingFace (" + subfolder + ")...");
    // The whole language subfolder is fetched with the caller's progress handler. shouldSkipAsset
    // drops bundles outside `required`, so the other precision is not fetched here, though any
    // copy already on disk is left in place.
    ModelHub::downloadSubdirectory(
        Repo::pocketTts, subfolder, repoDir, DownloadConfig::defaultConfig(), progressHandler,
        [&required](const std::string& path) { return shouldSkipAsset(path, required); }, std::nullopt, stop);
    // The state model for the aneState placement is checked after the download because the hub may
    // not hold it; if it is absent, modelNotFound names the expected install path.
    if (placement == PocketTtsModelPlacement::aneState && !fs::exists(languageRoot / MN::pocketStateFile)) {
        throw PocketTTSError::modelNotFound(
            "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. Build the "
            "stateful multifunction model yourself and install it at " +
            (languageRoot / MN::pocketStateFile).string() + ".");
    }
    // Only this file needs a separate fetch after a fresh download, because it lies in the
    // repository root, outside the language subfolder.
    if (largePack) tryEnsureEncoderRecoverPinv(repoDir, stop);
    return languageRoot;
}

PocketTtsVoiceData PocketTtsResourceDownloader::ensureVoice(std::string_view voice, PocketTtsLanguage language,
                                                           const fs::path& languageRoot, std::stop_token stop) {
    // The name is sanitized first, and an empty result throws before any path is built from it.
    const std::string clean = PocketTtsConstantsLoader::sanitizedVoiceName(voice);
    if (clean.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + std::string(voice));
    const std::string raw = rawValue(language);
    const std::string file = clean + ".safetensors";
    // No folder is created for the voice file, so constants_bin has to exist already, as a
    // downloaded pack provides it.
    fetchPocketTtsFile(
        languageRoot / MN::constantsBinDir / file, repoSubdirectory(language) + "/constants_bin/" + file,
        clean + " voice prompt (" + raw + ")", std::nullopt,
        "Downloading voice '" + clean + "' for " + raw + " from HuggingFace (" + file + ")...",
        [clean](std::size_t size) {
            // Size shown in whole kilobytes by integer division: 2,500,000 bytes prints 2441 KB.
            return "Downloaded voice '" + clean + "' (" + std::to_string(size / 1024) + " KB)";
        },
        stop);
    // Loads from disk in both cases, whether the file was just fetched or already cached.
    return PocketTtsConstantsLoader::loadVoice(voice, languageRoot);
}

}  // namespace dorive
