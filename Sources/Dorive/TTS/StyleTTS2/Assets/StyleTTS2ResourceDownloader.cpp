/*
 * Each ensure function first checks its cache folder, with ModelCache::incompleteFiles or a plain
 * existence test, and returns without fetching when nothing is missing. Otherwise it logs and runs
 * the ModelHub or AssetDownloader fetch inside fetchingAsStyleTTS2Error, so callers see a
 * StyleTTS2Error, a stop, or a non-std exception rather than a raw std::exception. The default
 * models use the caller's folder when one is given; the G2P assets and the lexicon always use the
 * default root. ensureBucket works the models root back out of the repository folder it receives,
 * so it needs the folder ensureDefaultModels returned.
 */
#include "Dorive/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"

#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/AssetDownloader.hpp"
#include "Dorive/Shared/Download/HFClient.hpp"
#include "Dorive/Shared/Download/ModelCache.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/Shared/ModelRegistry.hpp"
#include "Dorive/TTS/Shared/LexiconAssetCache.hpp"
#include "Dorive/TTS/Shared/TtsCacheDirectory.hpp"
#include "Dorive/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Files/Files.hpp"

#include <functional>

namespace dorive::StyleTTS2ResourceDownloader {

namespace fs = std::filesystem;

namespace {

// A function-local static, built once on first use; the language makes that first construction
// safe when threads race.
const AppLogger& styleTts2DownloaderLogger() {
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

const std::string lexiconRepository = "Vornhall/kokoro-82m-coreml";

// An empty optional falls back to the default root, which TtsCacheDirectory creates when it is
// missing.
fs::path modelsRoot(const std::optional<fs::path>& directory) { return directory ? *directory : defaultCacheRoot(); }

// Complete means no file was reported incomplete, so an empty FileSet always counts as complete.
bool complete(const fs::path& folder, const FileSet& files) { return ModelCache::incompleteFiles(folder, files).empty(); }

// Runs a fetch, turning its failure (a stop excepted) into downloadFailed with the prefix before the failure's text.
void fetchingAsStyleTTS2Error(const std::string& prefix, const std::function<void()>& fetch) {
    try {
        fetch();
    } catch (const platform::CancellationError&) {
        // These two clauses come before the std::exception clause so a stop or an already specific
        // error propagates unchanged instead of being rewrapped; anything not derived from
        // std::exception passes through untouched.
        throw;
    } catch (const StyleTTS2Error&) {
        throw;
    } catch (const std::exception& failure) {
        throw StyleTTS2Error::downloadFailed(prefix + failure.what());
    }
}

}  // namespace

fs::path defaultCacheRoot() { return TtsCacheDirectory::ensureModelsRoot(); }

fs::path ensureDefaultModels(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler,
                             std::stop_token stop) {
    const fs::path root = modelsRoot(directory);
    const fs::path folder = root / folderName(Repo::styletts2);
    // The required set is checked before any logging or network use, so a warm cache returns at
    // once.
    if (complete(folder, ModelNames::StyleTTS2::requiredModels())) {
        styleTts2DownloaderLogger().info("StyleTTS2 default models found in cache at " + folder.string());
        return folder;
    }
    styleTts2DownloaderLogger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    // An empty prefix leaves the failure's own text as the whole message.
    fetchingAsStyleTTS2Error("", [&] {
        // The whole repository is fetched into the root; the returned folder is the same computed
        // path, not re-checked after the download.
        ModelHub::download(Repo::styletts2, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, stop);
    });
    return folder;
}

void ensureBucket(int forT, const fs::path& in, std::stop_token stop) {
    const FileSet bucket = ModelNames::StyleTTS2::bucketModels(forT);
    // Only bucket sizes that have bundle files get past this check; any other T fails before the
    // cache is touched.
    if (bucket.empty()) throw StyleTTS2Error::noBucketAvailable(forT);
    const auto missing = ModelCache::incompleteFiles(in, bucket);
    if (missing.empty()) return;
    styleTts2DownloaderLogger().info("Fetching StyleTTS2 bucket T=" + std::to_string(forT) + " (" +
                                     std::to_string(missing.size()) + " bundles)");
    // The models root lies as many levels above the repository folder as the folder name has components.
    fs::path root = in;
    // Each non-empty component of the folder name strips one level, so with a one-component name,
    // in = /cache/Models/styletts2 gives root = /cache/Models. Empty components, such as the one a
    // trailing separator yields, are skipped.
    for (const auto& component : fs::path(folderName(Repo::styletts2))) {
        if (!component.empty()) root = root.parent_path();
    }
    fetchingAsStyleTTS2Error("bucket T=" + std::to_string(forT) + " \u2014 ", [&] {
        // Only the subset named for the bucket is requested, e.g. "t128" for T=128, and no
        // progress handler is passed.
        ModelHub::download(Repo::styletts2, root, "t" + std::to_string(forT), {}, DownloadConfig::defaultConfig(), {},
                           std::nullopt, stop);
    });
}

void ensureG2PAssets(const ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = defaultCacheRoot();
    // The completeness check and the fetch both use the default root, whatever folder the caller
    // gave for the other models.
    if (complete(root / folderName(Repo::kokoro), ModelNames::G2P::requiredModels())) return;
    styleTts2DownloaderLogger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
    fetchingAsStyleTTS2Error("kokoro G2P assets: ", [&] {
        ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                           progressHandler, std::nullopt, stop);
    });
}

fs::path ensureLexiconCache(std::stop_token stop) {
    const fs::path folder = defaultCacheRoot() / folderName(Repo::kokoro);
    // The folder is made first so the existence test and the downloader's destination both have a
    // parent directory.
    platform::files::createDirectories(folder);
    const std::string& name = LexiconAssetCache::fileName;
    std::error_code error;
    // With the error_code overload, a failed stat reports false and leads to a fetch instead of
    // throwing. Only existence is tested, not completeness.
    if (fs::exists(folder / name, error)) return folder;
    fetchingAsStyleTTS2Error(name + ": ", [&] {
        const AssetDownloader::Descriptor descriptor(name, ModelRegistry::resolveModel(lexiconRepository, name),
                                                     folder / name, true,
                                                     AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter()));
        AssetDownloader::ensure(descriptor, *HFClient::session(), styleTts2DownloaderLogger(), stop);
    });
    return folder;
}

}  // namespace dorive::StyleTTS2ResourceDownloader
