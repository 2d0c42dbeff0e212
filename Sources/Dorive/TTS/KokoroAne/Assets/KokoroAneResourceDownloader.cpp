/*
 * Makes the Kokoro synthesis assets present on disk and fetches only what is missing. The
 * variant's model folder and the shared English G2P assets go through the model hub's bulk
 * download, checked for completeness through ModelCache. Voice packs, Mandarin dictionaries, jieba
 * HMM tables, g2pW files and the English lexicon are fetched one file at a time from a single
 * fixed hub repository, checked only for existence. Every function resolves or takes a folder,
 * returns early when the asset is already there, and otherwise fetches it. The pinyin
 * dictionaries, voice packs and models let errors propagate, while the jieba, g2pW and lexicon
 * functions log the failure and return none.
 */
#include "Dorive/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"

#include "Dorive/Shared/ModelRegistry.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AssetDownloader.hpp"
#include "Dorive/Shared/Download/HFClient.hpp"
#include "Dorive/Shared/Download/ModelCache.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Platform/Files/Existence.hpp"
#include "Dorive/TTS/KokoroAne/Assets/KokoroAneModelCacheMigration.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Dorive/TTS/KokoroAne/KokoroAneError.hpp"
#include "Dorive/TTS/Shared/TextCharacters.hpp"
#include "Dorive/TTS/Shared/TtsCacheDirectory.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/PercentEncoding.hpp"

#include <array>

namespace dorive::KokoroAneResourceDownloader {

namespace fs = std::filesystem;

namespace {

// A function-local static, so the logger is built once, on first use, and C++ makes that
// initialization thread-safe.
const AppLogger& kokoroAneDownloaderLogger() {
    static const AppLogger instance("KokoroAneResourceDownloader");
    return instance;
}

// Every single-file fetch in this file and the English lexicon resolve against this repository,
// whereas the bulk downloads address the hub through a Repo value.
const std::string kokoroAneRepository = "Vornhall/kokoro-82m-coreml";

void createFolder(const fs::path& folder) { platform::files::createDirectories(folder); }

// One file of the hub repository fetched whole and written atomically; returns its size in bytes.
std::size_t fetchKokoroFile(const std::string& pathInRepository, const fs::path& destination,
                            const std::string& description, std::stop_token stop) {
    // The path in the repository is percent-encoded before it goes into the URL, so names with
    // spaces or reserved characters still form a valid URL path.
    const std::string url =
        ModelRegistry::resolveModel(kokoroAneRepository, platform::text::percentEncodePath(pathInRepository));
    // The whole body is held in memory, and the stop token lets the caller cancel the transfer.
    const auto bytes =
        AssetDownloader::fetchData(url, description, *HFClient::session(), kokoroAneDownloaderLogger(), stop);
    // Writing starts only after the full body has arrived, so a failed or cancelled fetch throws
    // before any file exists at the destination. The callers' itemExists checks therefore never
    // meet a half-written download.
    platform::files::writeAtomically(destination, bytes);
    return bytes.size();
}

// Integer division truncates: 1536 bytes shows as "1 KB", and anything under 1024 bytes shows as
// "0 KB".
std::string kilobytes(std::size_t bytes) { return std::to_string(bytes / 1024) + " KB"; }

// Voice names address files: only letters, numbers and "_" survive, so no name reaches outside the folder.
std::string sanitizedVoiceName(const std::string& voice) {
    // Filtering works per character, not per byte. For example, "../af bella" keeps "afbella", and
    // "../.." keeps nothing, which ensureVoicePack rejects.
    std::string kept;
    for (const auto& character : TextCharacters::characters(voice)) {
        if (TextCharacters::isLetter(character) || TextCharacters::isNumber(character) || character == "_") kept += character;
    }
    return kept;
}

}  // namespace

// A given directory is returned as is and nothing is created there. Only the default path goes
// through TtsCacheDirectory::ensure().
fs::path modelsRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / modelsSubdirectory;
}

fs::path ensureModels(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                      const ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = modelsRoot(directory);
    const Repo variantRepo = repo(variant);
    const fs::path folder = root / folderName(variantRepo);
    // Repair runs before the completeness check, so the check sees the folder as the repair leaves
    // it.
    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(variantRepo, root, folder, progressHandler, stop);
    const auto required = ModelNames::getRequiredModelNames(variantRepo, std::nullopt);
    const std::string name = rawValue(variant);
    // An empty list means every required name is complete, and the function returns without
    // touching the network.
    if (ModelCache::incompleteFiles(folder, required).empty()) {
        kokoroAneDownloaderLogger().info("Kokoro models (" + name + ") found in cache at " + folder.string());
        return folder;
    }
    kokoroAneDownloaderLogger().info("Downloading Kokoro models (" + name + ") from HuggingFace...");
    // The download targets the models root, not the variant folder, and the folder is returned
    // afterwards without a second completeness check.
    ModelHub::download(variantRepo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                       std::nullopt, stop);
    return folder;
}

fs::path ensureVoicePack(const std::string& voice, const fs::path& repoDirectory, KokoroAneVariant variant,
                         std::stop_token stop) {
    const std::string sanitized = sanitizedVoiceName(voice);
    // The invalid name is rejected before any folder is created or any request is sent.
    if (sanitized.empty()) throw KokoroAneError::downloadFailed("Invalid voice name: " + voice);
    const std::string fileName = sanitized + ".bin";
    // The same relative path, for example "voices/x.bin" or "x.bin", is used both locally and
    // remotely.
    const std::string relative = useVoicesSubdir(variant) ? "voices/" + fileName : fileName;
    const fs::path local = repoDirectory / relative;
    // Existence alone decides: any file already present is returned as is, without a size or
    // content check.
    if (platform::files::itemExists(local)) return local;
    // With the voices subfolder, the parent folder may not exist yet.
    createFolder(local.parent_path());
    kokoroAneDownloaderLogger().info("Downloading voice pack '" + sanitized + "' (" + rawValue(variant) +
                                     ") from HuggingFace...");
    const auto sub = subPath(repo(variant));
    // When the repo has a sub path S, the remote path becomes "S/voices/x.bin", while the local
    // path stays relative to repoDirectory.
    const std::string remote = sub ? *sub + "/" + relative : relative;
    const std::size_t size = fetchKokoroFile(remote, local, sanitized + " voice pack", stop);
    kokoroAneDownloaderLogger().info("Downloaded voice pack '" + sanitized + "' (" + kilobytes(size) + ")");
    return local;
}

// The two dictionaries are fetched in order. If the second one fails, the first stays cached and
// the exception propagates, so the next call fetches only the missing file.
fs::path ensureMandarinG2P(const fs::path& repoDirectory, const ProgressHandler&, std::stop_token stop) {
    const fs::path folder = repoDirectory / KokoroAneConstants::g2pSubdir;
    createFolder(folder);
    for (const auto& name : {KokoroAneConstants::g2pPinyinPhrasesFile, KokoroAneConstants::g2pPinyinSingleFile}) {
        if (platform::files::itemExists(folder / name)) continue;
        kokoroAneDownloaderLogger().info("Downloading Mandarin G2P asset '" + name + "' from " + kokoroAneRepository +
                                         "/" + KokoroAneConstants::g2pRemoteSubdir + "/...");
        const std::size_t size = fetchKokoroFile(KokoroAneConstants::g2pRemoteSubdir + "/" + name, folder / name,
                                                 "Mandarin G2P asset " + name, stop);
        kokoroAneDownloaderLogger().info("Cached " + name + " (" + kilobytes(size) + ")");
    }
    return folder;
}

std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory, std::stop_token stop) {
    const fs::path folder = repoDirectory / KokoroAneConstants::g2pSubdir;
    // Here a folder that cannot be created is not fatal, unlike in ensureMandarinG2P: it is logged
    // and the function returns none.
    try {
        createFolder(folder);
    } catch (const std::exception& error) {
        kokoroAneDownloaderLogger().warning("Could not create jieba HMM cache dir: " + std::string(error.what()));
        return std::nullopt;
    }
    for (const auto& name : {KokoroAneConstants::jiebaHmmStartFile, KokoroAneConstants::jiebaHmmTransFile,
                             KokoroAneConstants::jiebaHmmEmitFile}) {
        // Tables already on disk are skipped, so a retry fetches only the ones that are still
        // missing.
        if (platform::files::itemExists(folder / name)) continue;
        try {
            kokoroAneDownloaderLogger().info("Downloading jieba HMM asset '" + name + "' from " + kokoroAneRepository +
                                             "/" + KokoroAneConstants::g2pRemoteSubdir + "/...");
            const std::size_t size = fetchKokoroFile(KokoroAneConstants::g2pRemoteSubdir + "/" + name, folder / name,
                                                     "jieba HMM asset " + name, stop);
            kokoroAneDownloaderLogger().info("Cached " + name + " (" + kilobytes(size) + ")");
        } catch (const std::exception& error) {
            // The first unavailable table ends the loop with none, even when other tables are
            // already cached.
            kokoroAneDownloaderLogger().warning("Jieba HMM asset '" + name + "' unavailable (" +
                                                std::string(error.what()) + "); HMM segmentation disabled.");
            return std::nullopt;
        }
    }
    return folder;
}

std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory, std::stop_token stop) {
    const fs::path folder = repoDirectory / KokoroAneConstants::g2pwSubdir;
    try {
        createFolder(folder);
    } catch (const std::exception& error) {
        // Absence of g2pW is logged at info level, whereas the jieba failures above are warnings.
        kokoroAneDownloaderLogger().info(
            "g2pW assets unavailable (could not create cache dir: " + std::string(error.what()) + ")");
        return std::nullopt;
    }
    for (const auto& name : {KokoroAneConstants::g2pwVocabFile, KokoroAneConstants::g2pwPolyphonicCharsFile}) {
        if (platform::files::itemExists(folder / name)) continue;
        try {
            const std::size_t size = fetchKokoroFile(KokoroAneConstants::g2pwRemoteSubdir + "/" + name, folder / name,
                                                     "Mandarin g2pW asset " + name, stop);
            kokoroAneDownloaderLogger().info("Cached " + name + " (" + kilobytes(size) + ")");
        } catch (const std::exception& error) {
            kokoroAneDownloaderLogger().info("g2pW asset '" + name + "' unavailable (" + std::string(error.what()) +
                                             ")" + " \u2014 Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    // The bundle is only checked, never fetched here. Because this check comes after the loop, the
    // vocabulary and the polyphone list are downloaded even when the bundle is absent.
    const fs::path bundle = folder / KokoroAneConstants::g2pwModelBundle;
    if (!platform::files::itemExists(bundle)) {
        kokoroAneDownloaderLogger().info("g2pW CoreML bundle missing at " + bundle.string() +
                                         " \u2014 Mandarin G2P will run dict-only");
        return std::nullopt;
    }
    return folder;
}

void ensureG2PAssets(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler,
                     std::stop_token stop) {
    const fs::path root = modelsRoot(directory);
    // The shared G2P assets always live in the kokoro repo folder, whatever variant is in use.
    const fs::path folder = root / folderName(Repo::kokoro);
    // Only the G2P names are checked, so a missing variant model never triggers this download.
    if (ModelCache::incompleteFiles(folder, ModelNames::G2P::requiredModels()).empty()) return;
    kokoroAneDownloaderLogger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    // Passes "g2p-only" in the argument that ensureModels leaves empty.
    ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                       progressHandler, std::nullopt, stop);
}

std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory, std::stop_token stop) {
    // The whole body, including modelsRoot and folder creation, sits inside the try, so any
    // std::exception becomes none and a warning.
    try {
        const fs::path folder = modelsRoot(directory) / folderName(Repo::kokoro);
        createFolder(folder);
        const std::string name = "us_lexicon_cache.json";
        if (platform::files::itemExists(folder / name)) return folder;
        // The lexicon name is passed to resolveModel without percent-encoding, unlike the paths in
        // fetchKokoroFile.
        const std::string url = ModelRegistry::resolveModel(kokoroAneRepository, name);
        // This file goes through AssetDownloader::ensure with a descriptor instead of
        // fetchKokoroFile, and the descriptor carries its own destination path.
        const AssetDownloader::Descriptor descriptor(
            name, url, folder / name, true, AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()));
        AssetDownloader::ensure(descriptor, *HFClient::session(), kokoroAneDownloaderLogger(), stop);
        return folder;
    } catch (const std::exception& error) {
        kokoroAneDownloaderLogger().warning("English lexicon cache unavailable (" + std::string(error.what()) +
                                            ") \u2014 falling back to BART G2P only");
        return std::nullopt;
    }
}

}  // namespace dorive::KokoroAneResourceDownloader
