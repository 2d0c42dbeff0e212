/*
 * Downloads a model repository from the hub into a local cache folder, loads models from it, and
 * recovers from a damaged cache. download lists the remote tree through repoIncludeRule and
 * fetches missing files one at a time into ".partial" files that are then renamed.
 * loadWithRecovery and loadModels follow the same steps: make sure files are present, load, let
 * classifyFirstFailure decide, purge the folder, fetch again, and load once more. If the second
 * load fails, logLoadFailureSizeDiagnosis logs its size diagnosis. downloadSubdirectory runs a
 * pool of workers that share an atomic index, a first-failure slot and a stop source. When the hub
 * client's offline switch is on, every entry point either throws or returns before any request.
 */
#include "Dorive/Shared/Download/ModelHub.hpp"

#include "Dorive/Shared/Download/FileDownloader.hpp"
#include "Dorive/Shared/Download/ModelCache.hpp"
#include "Dorive/Shared/Download/ProgressReporter.hpp"
#include "Dorive/Shared/Download/RetryPolicy.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelRegistry.hpp"
#include "Dorive/Shared/SystemInfo.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Format.hpp"
#include "Platform/Text/PercentEncoding.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace dorive {

namespace fs = std::filesystem;

namespace {

constexpr double authenticatedFetchTimeout = 1800;

// Returns the text after the last slash, so "a/b/c.json" gives "c.json". A name without a slash
// comes back whole.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Checks only the suffix, so a path inside a bundle such as "A.mlmodelc/x.bin" is not a bundle
// name. Callers also look for ".mlmodelc/" inside the path.
bool isBundleName(const std::string& name) { return name.ends_with(".mlmodelc") || name.ends_with(".mlpackage"); }

// ["a", "b"]
std::string arrayDescription(const std::vector<std::string>& names) {
    std::string text = "[";
    // An empty vector gives "[]". Quotes inside names are not escaped.
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", \"" : "\"") + names[i] + "\"";
    return text + "]";
}

// Operations that may make a session of their own end it on every way out; ours end with their owner.
struct SessionScope {
    HFClient::Session session;
    // The scope lives until the enclosing operation returns, so any fetch built from this session
    // stays usable for every listing and download in it.
    explicit SessionScope(const std::optional<HFClient::SessionConfiguration>& configuration)
        : session(HFClient::sessionFor(configuration)) {}
};

void reportProgress(const ProgressHandler& handler, double fraction, DownloadPhase phase) {
    if (handler) handler(DownloadProgress{fraction, std::move(phase)});
}

// Both std::set ranges are sorted, as set_difference requires. For example, wanted {a, b, c} with
// required {b} gives {a, c}.
std::set<std::string> additionalNames(const std::set<std::string>& wanted, const std::set<std::string>& required) {
    std::set<std::string> extra;
    std::set_difference(wanted.begin(), wanted.end(), required.begin(), required.end(),
                        std::inserter(extra, extra.end()));
    return extra;
}

// Decides what a failed first load means. Rethrows it when the cache must be kept (offline, cancelled,
// transient network failure); returns when the cache is to be purged and loaded once more.
void classifyFirstFailure(const std::exception_ptr& failure) {
    // The order of the checks matters. The offline switch is tested first, so even a cancellation
    // while offline is logged as an offline failure. The function returns normally only for a
    // failure that is not cancellation, not retryable and not offline, and that return is what
    // lets callers go on to purge.
    const std::string description = describeError(failure);
    const auto& logger = downloadLogger();
    if (HFClient::offlineMode()) {
        logger.warning("Offline mode: load failed and re-download blocked. " + description);
        std::rethrow_exception(failure);
    }
    if (RetryPolicy::isCancellation(failure)) {
        logger.info("Load cancelled; preserving model cache. " + description);
        std::rethrow_exception(failure);
    }
    if (RetryPolicy::isRetryable(failure)) {
        logger.warning("Load failed with transient network error; preserving model cache for resume. " + description);
        std::rethrow_exception(failure);
    }
    logger.warning("First load failed: " + description);
    logger.info("Deleting cache and re-downloading\u2026");
}

}  // namespace

// ---- the include rule ----

ModelHub::IncludeRule ModelHub::repoIncludeRule(const std::optional<std::string>& subPath,
                                                const std::vector<std::string>& patterns) {
    // Example with sub "s" and patterns ["s/A.mlmodelc/"]. Folder "s" passes because it equals the
    // sub-path. Folder "s/A.mlmodelc" passes because "s/A.mlmodelc/" starts with the pattern.
    // Folder "s/B.mlmodelc" is rejected. File "s/B.mlmodelc/x.bin" is also rejected, despite
    // ".bin", because bundle files need a pattern. File "s/config.json" passes on its suffix.
    return [subPath, patterns](const std::string& path, bool isDirectory) {
        // matches accepts an entry at or below a pattern. continues accepts a folder that is an
        // ancestor of a pattern: for folder "s" and pattern "s/A/", "s/A/" starts with "s/", so
        // the walk goes down toward the requested bundles.
        const auto matches = [&](const std::string& pattern) { return path.starts_with(pattern); };
        const auto continues = [&](const std::string& pattern) { return pattern.starts_with(path + "/"); };
        const auto any = [&](auto test) { return std::any_of(patterns.begin(), patterns.end(), test); };
        const bool bundle = isBundleName(path) || path.find(".mlmodelc/") != std::string::npos ||
                            path.find(".mlpackage/") != std::string::npos;
        if (isDirectory) {
            if (!subPath) return patterns.empty() || any(matches) || any(continues);
            // Without this branch, the sub-path test below would accept every bundle folder under
            // the sub-path, unrequested ones included.
            if (bundle && !patterns.empty()) {
                const std::string withSlash = path + "/";
                return any([&](const std::string& p) { return withSlash.starts_with(p); }) || any(continues);
            }
            return path == *subPath || path.starts_with(*subPath + "/") || any(matches) || any(continues);
        }
        if (!subPath) return patterns.empty() || any(matches) || path.ends_with(".json") || path.ends_with(".txt");
        // Files outside the sub-path are rejected here. Plain files kept at the repository root
        // are added by the separate root listing in download.
        if (!path.starts_with(*subPath + "/")) return false;
        if (bundle) return patterns.empty() || any(matches);
        return patterns.empty() || any(matches) || path.ends_with(".json") || path.ends_with(".model") ||
               path.ends_with(".bin");
    };
}

// ---- the repository download ----

void ModelHub::download(Repo repo, const fs::path& to, const std::optional<std::string>& variant,
                        const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
                        const ProgressHandler& progressHandler, const std::optional<SessionConfiguration>& configuration,
                        std::stop_token stop) {
    const std::string folder = folderName(repo);
    // The offline check comes before any logging, folder creation or listing.
    if (offlineMode()) throw DownloadError::networkDisabled("download(" + folder + ")");
    const auto& logger = downloadLogger();
    logger.info("Downloading " + folder + " from HuggingFace...");
    SessionScope scope(configuration);

    const fs::path repositoryFolder = to / folder;
    std::error_code error;
    fs::create_directories(repositoryFolder, error);
    if (error) throw platform::files::FileError("create folder", repositoryFolder, error.message());

    std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    const auto sub = subPath(repo);
    std::vector<std::string> patterns;
    // Each pattern ends in a slash, for example "s/A.mlmodelc/", so it matches only entries inside
    // that folder. A required plain file such as "tokenizer.json" never matches its own pattern
    // and is included only through the suffix rules or the root listing.
    for (const auto& name : required) patterns.push_back((sub ? *sub + "/" + name : name) + "/");

    reportProgress(progressHandler, 0, DownloadPhase::listing());
    // A single fetch, bound to the scoped session and the caller's stop token, serves both the
    // sub-path listing and the root listing.
    const auto fetch = HFTreeLister::fetch(scope.session, stop);
    std::vector<RemoteFile> files =
        HFTreeLister::listTree(remotePath(repo), sub.value_or(""), repoIncludeRule(sub, patterns), fetch);

    if (sub) {
        // Plain files that the hub keeps at the repository root instead of inside the sub-path folder.
        std::set<std::string> listedNames;
        for (const auto& file : files) listedNames.insert(lastComponent(file.path));
        std::set<std::string> missing;
        for (const auto& name : required) {
            // Bundles are skipped here, and names are compared by their last component only. A
            // listed file with the same base name in any folder therefore counts as found.
            if (!isBundleName(name) && !listedNames.contains(lastComponent(name))) missing.insert(lastComponent(name));
        }
        if (!missing.empty()) {
            const auto atRoot = HFTreeLister::listTree(
                remotePath(repo), "",
                [&](const std::string& path, bool isDirectory) {
                    // Only files whose base name is still missing are kept. Every folder is
                    // rejected, so the root listing stays flat.
                    return !isDirectory && missing.contains(lastComponent(path));
                },
                fetch);
            // The appended files keep their root paths, so the sub-path prefix is not stripped
            // below and they land directly in the repository folder.
            files.insert(files.end(), atRoot.begin(), atRoot.end());
        }
    }

    const int count = static_cast<int>(files.size());
    logger.info("Found " + std::to_string(count) + " files to download");
    const std::int64_t totalBytes = HFTreeLister::totalSize(files);
    std::int64_t completedBytes = 0;
    const ProgressReporter reporter{progressHandler, 0.5};

    for (int i = 0; i < count; ++i) {
        const RemoteFile& file = files[static_cast<std::size_t>(i)];
        std::string local = file.path;
        // Strips the sub-path, so "s/A.mlmodelc/x.bin" is stored as "A.mlmodelc/x.bin" under the
        // repository folder.
        if (sub && local.starts_with(*sub + "/")) local = local.substr(sub->size() + 1);
        // Skipped files add nothing to completedBytes, so the reported fraction can stay below
        // 0.5.
        if (!platform::files::isContainedRelativePath(local)) {
            logger.warning("Skipping listed file that would land outside " + folder + ": " + file.path);
            continue;
        }
        const fs::path destination = repositoryFolder / local;
        const auto live = reporter.liveBytesCallback(completedBytes, totalBytes, i, count);
        // An existing file counts as done without any size check. A truncated file stays in place
        // until the recovery purge. If exists fails with an error, it returns false and the file
        // is fetched.
        if (fs::exists(destination, error)) {
            // Negative listed sizes are clamped to zero, so they cannot lower the byte count.
            completedBytes += std::max<std::int64_t>(file.size, 0);
            continue;
        }
        ModelCache::createDirectoryRobustly(destination.parent_path());
        // Empty files are created directly, with no request.
        if (file.size == 0) {
            std::ofstream created(destination, std::ios::binary);
            continue;
        }
        // The hub path is percent-encoded before it is resolved to a URL, so spaces and reserved
        // characters survive.
        const std::string url = ModelRegistry::resolveModel(remotePath(repo), platform::text::percentEncodePath(file.path));
        const auto request = HFClient::makeRequest(url, config.timeout);
        // Writing to "<destination>.partial" means an interrupted fetch never leaves a file under
        // the final name. The existence check above therefore does not mistake it for a finished
        // file, and ModelCache reports leftover partial files inside bundles.
        fs::path partial = destination;
        partial += ".partial";
        const fs::path finished =
            FileDownloader::download(request, file.path, file.size, partial, live, 4, 1, config, configuration, stop);
        // The removal's error is not checked; error is overwritten by the result of the rename,
        // which is checked.
        fs::remove(destination, error);
        fs::rename(finished, destination, error);
        if (error) throw platform::files::FileError("move", finished, error.message());

        completedBytes += std::max<std::int64_t>(file.size, 0);
        // Logs every tenth file and the last one.
        if ((i + 1) % 10 == 0 || i == count - 1) {
            logger.info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
        }
        // By bytes when sizes are known: 30 of 120 bytes gives 0.25, reported as 0.125. With no
        // byte total, file 3 of 4 gives 0.75, reported as 0.375. The result is capped so it never
        // passes 0.5.
        const double fraction = totalBytes >= 1 ? static_cast<double>(completedBytes) / static_cast<double>(totalBytes)
                                                : static_cast<double>(i + 1) / count;
        reportProgress(progressHandler, 0.5 * std::min(1.0, fraction), DownloadPhase::downloading(i + 1, count));
    }

    // Checks only that every required name exists, not its size or contents.
    ModelCache::verifyModelsPresent(repositoryFolder, required);
    logger.info("Downloaded all required models for " + folder);
}

// ---- single files ----

std::vector<std::uint8_t> ModelHub::fetchFile(const std::string& url, const std::string& description, int maxAttempts,
                                              double minBackoff, std::stop_token stop) {
    if (offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    // Passes no session configuration, so the downloader's own default applies.
    return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, std::nullopt, stop);
}

ModelHub::FetchResult ModelHub::fetchWithAuth(const std::string& url, std::stop_token stop) {
    if (offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url + ")");
    // A single request on the shared session with the fixed authenticated timeout. It has no
    // retry, and the status is left to the caller.
    auto result = session()->data(HFClient::makeRequest(url, authenticatedFetchTimeout), stop);
    return FetchResult{std::move(result.body), std::move(result.response)};
}

// ---- loading with recovery ----

void ModelHub::loadWithRecoveryRunning(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                                       const std::optional<std::string>& variant, const DownloadConfig& config,
                                       const ProgressHandler& progressHandler, const std::function<void()>& load,
                                       std::stop_token stop) {
    const auto& logger = downloadLogger();
    SystemInfo::logOnce(logger);
    const std::string folder = folderName(repo);
    const fs::path repositoryFolder = directory / folder;
    // Names beyond the repository's own required set are passed to download as additional names,
    // so download fetches the union of both sets.
    const auto extra = additionalNames(requiredFiles, ModelNames::getRequiredModelNames(repo, variant));

    const auto ensurePresent = [&] {
        // Stricter than the existence check in loadModelsOnce. A bundle lacking "coremldata.bin"
        // or holding a leftover ".partial" also triggers a download.
        const auto incomplete = ModelCache::incompleteFiles(repositoryFolder, requiredFiles);
        if (incomplete.empty()) {
            logger.info("Found " + folder + " locally, no download needed");
            return;
        }
        if (offlineMode()) {
            logger.error("Offline mode: required models missing or incomplete at " + repositoryFolder.string() + ": " +
                         arrayDescription(incomplete));
            throw DownloadError::modelMissing(folder, incomplete);
        }
        logger.info("Models missing or incomplete in cache at " + repositoryFolder.string() + ": " +
                    arrayDescription(incomplete));
        // Downloads run on the default session here, not a caller-supplied configuration.
        download(repo, directory, variant, extra, config, progressHandler, std::nullopt, stop);
    };

    ensurePresent();
    try {
        load();
        return;
    } catch (...) {
        // Either rethrows, which leaves the function with the cache intact, or returns, which lets
        // control fall through to the purge below.
        classifyFirstFailure(std::current_exception());
    }
    // The purge never throws, so the second ensurePresent always runs and, with the folder gone,
    // downloads everything again.
    ModelCache::purgeCorruptedCache(repositoryFolder);
    ensurePresent();
    try {
        load();
    } catch (...) {
        const auto failure = std::current_exception();
        // A cancellation skips the diagnosis because the diagnosis issues a network listing. The
        // diagnosis never throws, so the rethrow always reports the second load's failure.
        if (!RetryPolicy::isCancellation(failure)) logLoadFailureSizeDiagnosis(repo, directory, requiredFiles);
        throw;
    }
}

ModelHub::LoadedModels ModelHub::loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                                const fs::path& directory, platform::ml::MLComputeUnits computeUnits,
                                                const std::optional<std::string>& variant, const DownloadConfig& config,
                                                const ProgressHandler& progressHandler, std::stop_token stop) {
    const auto& logger = downloadLogger();
    SystemInfo::logOnce(logger);
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) throw platform::files::FileError("create folder", directory, error.message());

    const std::string folder = folderName(repo);
    const fs::path repositoryFolder = directory / folder;
    const auto required = ModelNames::getRequiredModelNames(repo, variant);
    const std::set<std::string> requested(modelNames.begin(), modelNames.end());
    const auto extra = additionalNames(requested, required);
    std::set<std::string> all = required;
    all.insert(requested.begin(), requested.end());

    // Tests existence only. When everything is cached, progress jumps straight to 0.5, the point
    // where the download phase would have ended.
    if (ModelCache::missingModels(repositoryFolder, all).empty()) {
        logger.info("Found " + folder + " locally, no download needed");
        reportProgress(progressHandler, 0.5, DownloadPhase::downloading(0, 0));
    } else if (offlineMode()) {
        const auto missing = ModelCache::missingModels(repositoryFolder, all);
        logger.error("Offline mode: required models missing at " + repositoryFolder.string() + ": " +
                     arrayDescription(missing));
        throw DownloadError::modelMissing(folder, missing);
    } else {
        logger.info("Models not found in cache at " + repositoryFolder.string());
        download(repo, directory, variant, extra, config, progressHandler, std::nullopt, stop);
    }

    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    LoadedModels models;
    const auto count = static_cast<double>(modelNames.size());
    for (std::size_t i = 0; i < modelNames.size(); ++i) {
        const std::string& name = modelNames[i];
        const fs::path bundle = repositoryFolder / name;
        // The bundle layout is checked before each load, so a folder without "coremldata.bin"
        // fails with a clear error instead of inside the model loader.
        ModelCache::validateCompiledModelLayout(bundle, name);
        // For four models, the third (i = 2) reports 0.5 + 2 × 0.125 = 0.75. An empty name list
        // skips the loop, so count is never used as a divisor.
        reportProgress(progressHandler, 0.5 + static_cast<double>(i) * 0.5 / count, DownloadPhase::compiling(name));
        const auto start = std::chrono::steady_clock::now();
        auto model = platform::ml::MLModel::load(bundle, configuration);
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // A name listed twice is loaded twice, and the map keeps the later model.
        models[name] = std::move(model);
        logger.info("Compiled model " + name + " in " + platform::format("%.2f", elapsed) + " ms :: " +
                    SystemInfo::summary());
    }
    reportProgress(progressHandler, 1.0, DownloadPhase::compiling(""));
    return models;
}

ModelHub::LoadedModels ModelHub::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                            const fs::path& directory, platform::ml::MLComputeUnits computeUnits,
                                            const std::optional<std::string>& variant, const DownloadConfig& config,
                                            const ProgressHandler& progressHandler, std::stop_token stop) {
    SystemInfo::logOnce(downloadLogger());
    try {
        // The whole attempt is retried as one unit, including the presence check and any download.
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, stop);
    } catch (...) {
        classifyFirstFailure(std::current_exception());
    }
    // Only this repository's folder under the directory is deleted; other repositories in the same
    // directory stay.
    ModelCache::purgeCorruptedCache(directory / folderName(repo));
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, stop);
    } catch (...) {
        const auto failure = std::current_exception();
        if (!RetryPolicy::isCancellation(failure)) {
            // The diagnosis covers the repository's required names together with every requested
            // model name.
            auto required = ModelNames::getRequiredModelNames(repo, variant);
            required.insert(modelNames.begin(), modelNames.end());
            logLoadFailureSizeDiagnosis(repo, directory, required);
        }
        throw;
    }
}

void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory,
                                           const std::set<std::string>& requiredFiles) {
    // The diagnosis needs a hub listing, so it logs nothing at all while offline.
    if (offlineMode()) return;
    const auto& logger = downloadLogger();
    try {
        const std::string folder = folderName(repo);
        const auto sub = subPath(repo);
        std::vector<std::string> targets;
        // Targets carry the sub-path because hub paths include it.
        for (const auto& name : requiredFiles) targets.push_back(sub ? *sub + "/" + name : name);
        // Includes a file that is a target or lies inside one, and a folder that is an ancestor of
        // a target. For target "s/A.mlmodelc", folder "s" and file "s/A.mlmodelc/w/x.bin" both
        // pass.
        const auto include = [&](const std::string& path, bool isDirectory) {
            return std::any_of(targets.begin(), targets.end(), [&](const std::string& target) {
                if (path == target || path.starts_with(target + "/")) return true;
                return isDirectory && target.starts_with(path + "/");
            });
        };
        std::vector<RemoteFile> listed;
        try {
            listed = HFTreeLister::listTree(remotePath(repo), sub.value_or(""), include,
                                            HFTreeLister::fetch(HFClient::session()));
        } catch (...) {
            logger.warning("Load-failure size diagnosis unavailable: " + describeError(std::current_exception()));
            return;
        }
        // The sub-path is passed so that hub paths map onto the local layout, where download
        // stripped that prefix.
        const auto undersized = ModelCache::undersizedFiles(listed, directory / folder, sub);
        if (!undersized.empty()) {
            std::string joined;
            for (std::size_t i = 0; i < undersized.size(); ++i) joined += (i ? ", " : "") + undersized[i];
            logger.error("Load still failing and " + std::to_string(undersized.size()) + " " + folder +
                         " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
                         "clear it (ModelHub.clearCache) and re-download: " +
                         joined);
        } else {
            // The count is the number of files listed on the hub for the required names.
            logger.error("Load still failing but all " + std::to_string(listed.size()) + " required " + folder +
                         " files match their published HuggingFace sizes \u2014 the download is intact and "
                         "re-downloading cannot fix this. The model likely cannot run on this hardware/OS; try a "
                         "different precision or variant.");
        }
    } catch (...) {
        // A diagnosis never replaces the load failure it explains.
    }
}

void ModelHub::clearCache(Repo repo, const fs::path& directory) {
    std::error_code ignored;
    // Errors are ignored, so clearing a folder that does not exist does nothing.
    fs::remove_all(directory / folderName(repo), ignored);
}

void ModelHub::clearAllCaches() {
    std::error_code ignored;
    // Only these two fixed roots are removed. A cache kept in another directory needs clearCache
    // with that directory.
    fs::remove_all(platform::files::applicationSupportDirectory() / "Dorive" / "Models", ignored);
    fs::remove_all(platform::files::homeDirectory() / ".cache" / "dorive", ignored);
    downloadLogger().info("All model caches cleared");
}

// ---- the sub-folder download ----

void ModelHub::downloadSubdirectory(Repo repo, const std::string& subdirectory, const fs::path& to,
                                    const DownloadConfig& config, const ProgressHandler& progressHandler,
                                    const std::function<bool(const std::string&)>& shouldSkip,
                                    const std::optional<SessionConfiguration>& configuration, std::stop_token stop) {
    const std::string folder = folderName(repo);
    if (offlineMode()) throw DownloadError::networkDisabled("download(" + folder + "/" + subdirectory + ")");
    const auto& logger = downloadLogger();
    SessionScope scope(configuration);
    reportProgress(progressHandler, 0, DownloadPhase::listing());

    // Folders and files get the same test. Without a shouldSkip function, every entry is included.
    const auto include = [&](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); };
    const auto files = HFTreeLister::listTree(remotePath(repo), subdirectory, include, HFTreeLister::fetch(scope.session, stop));
    const int count = static_cast<int>(files.size());
    logger.info("Found " + std::to_string(count) + " files in " + subdirectory);
    const std::int64_t totalBytes = HFTreeLister::totalSize(files);
    // An empty listing reports completion at once, since no worker will run.
    reportProgress(progressHandler, count > 0 ? 0.0 : 1.0, DownloadPhase::downloading(0, count));

    ConcurrentProgress progress(ProgressReporter{progressHandler, 1.0}, totalBytes, count);
    std::mutex countMutex;
    int finished = 0;

    // A sliding window: each worker takes the next file not yet started until none is left or one failed.
    std::stop_source cancelAll;
    // Forwards the caller's stop into cancelAll. A worker's failure can then stop the others
    // through cancelAll without touching the caller's token.
    std::stop_callback forwardStop(stop, [&] { cancelAll.request_stop(); });
    std::atomic<int> next{0};
    std::mutex failureMutex;
    std::exception_ptr firstFailure;

    const auto work = [&] {
        for (;;) {
            if (cancelAll.stop_requested()) return;
            // fetch_add hands each index to exactly one worker. Once the index passes the last
            // file, the worker stops.
            const int i = next.fetch_add(1);
            if (i >= count) return;
            const RemoteFile& file = files[static_cast<std::size_t>(i)];
            try {
                // Paths here keep their full hub form, so files land at <to>/<hub path> and the
                // subdirectory prefix is not stripped.
                if (!platform::files::isContainedRelativePath(file.path)) {
                    throw DownloadError::invalidArtifact(file.path, "listed path leaves the target folder");
                }
                std::optional<ByteCallback> live;
                // Only files with a positive size get a live byte callback.
                if (file.size > 0) live = progress.liveBytesCallback(i);
                const auto outcome = FileDownloader::ensure(file, remotePath(repo), to / file.path, false, config,
                                                            configuration, live, cancelAll.get_token());
                // The byte count is updated before countMutex is taken, so the progress object
                // must handle calls from several workers at once.
                progress.completeFile(i, file.size);
                std::lock_guard lock(countMutex);
                ++finished;
                // finished also counts files that were already present, but only a fetched file
                // can trigger the log line. That line appears at every fifth finished file and at
                // the last.
                if (outcome != FileDownloader::Outcome::alreadyPresent && (finished % 5 == 0 || finished == count)) {
                    logger.info("Downloaded " + std::to_string(finished) + "/" + std::to_string(count) + " " +
                                subdirectory + " files");
                }
            } catch (...) {
                std::lock_guard lock(failureMutex);
                // Only the first failure is kept; later failures, often cancellations caused by
                // this one, are dropped.
                if (!firstFailure) firstFailure = std::current_exception();
                cancelAll.request_stop();
                return;
            }
        }
    };

    // The pool is never wider than the file count, and is at least one worker when files exist.
    // For 3 files with maxConcurrentFiles 8 the width is 3; a setting of 0 gives 1; no files gives
    // no workers.
    const int width = std::min(count, std::max(1, config.maxConcurrentFiles));
    {
        // Each jthread joins when the block ends, so every worker has finished before firstFailure
        // is read without its lock.
        std::vector<std::jthread> workers;
        for (int w = 0; w < width; ++w) workers.emplace_back(work);
    }
    // A recorded failure takes precedence over cancellation. A worker that only saw cancelAll
    // returns without recording anything, so the stop is reported separately below.
    if (firstFailure) std::rethrow_exception(firstFailure);
    if (stop.stop_requested()) throw platform::CancellationError();
    logger.info("Downloaded " + subdirectory + " from " + folder);
}

}  // namespace dorive
