/*
 * Fetches model sets, checks that their files are present, and validates them by loading. download
 * resolves the target and either wipes the repository folder (when forced) or returns early when
 * modelsExist finds everything. It then fetches through the hub by test-loading each model in
 * downloadList order and fetches the vocabulary directly if the hub left none. modelsExist
 * compares the folder with the version's required file set plus the vocabulary, and its path-only
 * overload infers the version from the path's text. isModelValid loads each model of the default
 * folder on the CPU.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelsLogger.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelRegistry.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Text/Unicode.hpp"

#include <utility>
#include <vector>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace {

// The models each download test-loads, in order, with their compute units.
std::vector<std::pair<std::string, MLComputeUnits>> downloadList(AsrModelVersion version,
                                                                 ParakeetEncoderPrecision precision) {
    // The units come from defaultConfiguration, not from any caller configuration. The split
    // preprocessor is pinned to the CPU here just as in load.
    const auto units = AsrModels::defaultConfiguration().computeUnits;
    const AsrModelFiles files = AsrModelFiles::of(version, precision);
    if (version == AsrModelVersion::tdtCtc110m) return {{files.preprocessor, units}, {files.decoder, units}, {files.joint, units}};
    return {{files.preprocessor, MLComputeUnits::cpuOnly}, {*files.encoder, units}, {files.decoder, units}, {files.joint, units}};
}

// The file set whose presence counts as "downloaded" for each version.
std::set<std::string> asrRequiredFiles(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    switch (version) {
        case AsrModelVersion::v2: return ModelNames::ASR::requiredModels();
        case AsrModelVersion::v3: return ModelNames::ASR::requiredModelsV3(precision);
        case AsrModelVersion::tdtCtc110m: return ModelNames::ASR::requiredModelsFused();
        case AsrModelVersion::tdtJa: return ModelNames::TDTJa::requiredModels();
    }
    // Reached only for raw values outside the enumerators; they get the v2 set.
    return ModelNames::ASR::requiredModels();
}

}  // namespace

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repository(version));
}

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision, const ProgressHandler& progressHandler,
                             std::stop_token stop) {
    // An absent target uses the version's default cache directory, which is also the folder that
    // gets returned.
    const fs::path target = to.value_or(defaultCacheDirectory(version));
    asrModelsLogger().info("Downloading ASR models to: " + target.string());
    const fs::path parent = repositoryParent(target);
    const Repo repo = repository(version);
    const std::optional<std::string> variant =
        version == AsrModelVersion::v3 ? std::optional(rawValue(encoderPrecision)) : std::nullopt;

    if (force) {
        // The hub fills the repository's own folder beside the target, so that is the folder to start afresh; a
        // target of another name is the caller's and stays (removing it would fetch nothing new).
        const fs::path repositoryFolder = parent / folderName(repo);
        std::error_code error;
        if (fs::exists(repositoryFolder, error)) {
            // remove_all reports failure through `error`, so it is turned into a FileError here. A
            // failed existence check above just skips the removal.
            fs::remove_all(repositoryFolder, error);
            if (error) throw platform::files::FileError("remove folder", repositoryFolder, error.message());
        }
    } else if (modelsExist(target, version, encoderPrecision)) {
        asrModelsLogger().info("ASR models already present at: " + target.string());
        return target;
    }

    // The hub's loaded models are discarded; only the files it leaves on disk matter, since load
    // reloads them later.
    for (const auto& [fileName, units] : downloadList(version, encoderPrecision)) {
        ModelHub::loadModels(repo, {fileName}, parent, units, variant, DownloadConfig::defaultConfig(), progressHandler,
                             stop);
    }
    // The hub may not place the vocabulary, so it is checked separately against the same target.
    ensureVocabularyDownloaded(version, target, stop);
    asrModelsLogger().info("Successfully downloaded ASR models");
    return target;
}

// Returns at once if the vocabulary exists. Otherwise it resolves its URL through the registry,
// fetches it, creates the folder and writes the file atomically, so a failed write does not leave
// a partial vocabulary.
void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, const fs::path& targetDir, std::stop_token stop) {
    const std::string name = AsrModelFiles::of(version).vocabulary;
    const Repo repo = repository(version);
    const fs::path path = repositoryParent(targetDir) / folderName(repo) / name;
    std::error_code error;
    if (fs::exists(path, error)) return;
    asrModelsLogger().info("Vocabulary " + name + " missing after model download; fetching directly");
    const std::string url = ModelRegistry::resolveModel(rawValue(repo), name);
    const auto data = ModelHub::fetchFile(url, name, 4, 1.0, stop);
    fs::create_directories(path.parent_path(), error);
    if (error) throw platform::files::FileError("create folder", path.parent_path(), error.message());
    platform::files::writeAtomically(path, data);
    // Integer division, so for example 1500 bytes is logged as 1 KB.
    asrModelsLogger().info("Downloaded vocabulary " + name + " (" + std::to_string(data.size() / 1024) + " KB)");
}

// Every existence check uses the error_code overload, so a check that fails counts as absent. It
// returns false at the first missing file and checks the vocabulary last.
bool AsrModels::modelsExist(const fs::path& at, AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const fs::path folder = repositoryParent(at) / folderName(repository(version));
    std::error_code error;
    for (const auto& name : asrRequiredFiles(version, encoderPrecision)) {
        if (!fs::exists(folder / name, error)) return false;
    }
    return fs::exists(folder / AsrModelFiles::of(version).vocabulary, error);
}

// The version is the first table entry whose token occurs in the lowercased path. For example,
// "/Models/Parakeet-TDT-0.6B-V2/" selects v2, and a path with no token selects v3. Precision is
// always int8.
bool AsrModels::modelsExist(const fs::path& at) {
    const std::string lower = platform::text::lowercased(at.string());
    static const std::pair<AsrModelVersion, const char*> tokens[] = {
        {AsrModelVersion::tdtCtc110m, "parakeet-tdt-ctc-110m"},
        {AsrModelVersion::v2, "parakeet-tdt-0.6b-v2"},
        {AsrModelVersion::v3, "parakeet-tdt-0.6b-v3"},
        {AsrModelVersion::tdtJa, "parakeet-ja"},
    };
    AsrModelVersion version = AsrModelVersion::v3;
    for (const auto& [candidate, token] : tokens) {
        if (lower.find(token) != std::string::npos) {
            version = candidate;
            break;
        }
    }
    return modelsExist(at, version, ParakeetEncoderPrecision::int8);
}

// Works only on the default cache directory. It first checks that the files are present, then
// loads each model on the CPU and discards it, so this is a slow check. The first failure is
// logged with its label and ends the check.
bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const fs::path directory = defaultCacheDirectory(version);
    if (!modelsExist(directory, version, encoderPrecision)) {
        asrModelsLogger().info("Model validation failed: model files not found");
        return false;
    }
    const fs::path folder = repositoryParent(directory) / folderName(repository(version));
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    const AsrModelFiles files = AsrModelFiles::of(version, encoderPrecision);
    std::vector<std::pair<std::string, std::string>> checks{{"Preprocessor", files.preprocessor}};
    // The encoder is checked only when the version's file set has one.
    if (files.encoder) checks.emplace_back("Encoder", *files.encoder);
    checks.emplace_back("Decoder", files.decoder);
    checks.emplace_back("Joint", files.joint);
    for (const auto& [label, file] : checks) {
        try {
            platform::ml::MLModel::load(folder / file, configuration);
        } catch (const std::exception& failure) {
            asrModelsLogger().error("Model validation failed: " + label + " - " + failure.what());
            return false;
        }
    }
    return true;
}

}  // namespace dorive
