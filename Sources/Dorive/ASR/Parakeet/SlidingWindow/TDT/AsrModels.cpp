/*
 * Loads a Parakeet TDT model set into an AsrModels value. load is the core: it resolves the
 * repository folder beside the given directory and loads the front end, decoder and joint through
 * the model hub, which also fetches missing files. For tdtCtc110m it then looks for an optional
 * CTC head, and it reads the vocabulary JSON last. loadFromCache, loadWithAutoRecovery and
 * downloadAndLoad only choose a directory, version and precision before calling load, and
 * downloadAndLoad calls download first. A missing required model or vocabulary throws
 * AsrModelsError, while a missing CTC head is only logged.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelsLogger.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Files/Files.hpp"

#include <cstdlib>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace {

// One front-end stage to load: the model file and the compute units it gets, which can differ per
// stage.
struct ModelSpec {
    std::string fileName;
    MLComputeUnits computeUnits;
};

// One model through the hub (which downloads what the repository lacks and recovers a damaged cache once).
std::shared_ptr<MLModel> loadThroughHub(Repo repo, const std::string& fileName, const fs::path& parent,
                                        MLComputeUnits units, const std::optional<std::string>& variant,
                                        const ProgressHandler& progressHandler, std::stop_token stop) {
    // The hub is asked for a single file, and its result map is keyed by file name.
    auto loaded = ModelHub::loadModels(repo, {fileName}, parent, units, variant, DownloadConfig::defaultConfig(),
                                       progressHandler, stop);
    // A name absent from the result becomes nullptr, so each caller decides whether that model is
    // required.
    const auto found = loaded.find(fileName);
    return found == loaded.end() ? nullptr : found->second;
}

}  // namespace

// Example: "/m/parakeet-v3/" normalizes with an empty filename, is trimmed to "/m/parakeet-v3" and
// gives "/m"; "/m/parakeet-v3" gives "/m" directly.
fs::path repositoryParent(const fs::path& directory) {
    fs::path normal = directory.lexically_normal();
    // Without this step a trailing separator would make parent_path return the argument itself, so
    // the repository folder would be looked for inside it.
    if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
    return normal.parent_path();
}

std::string computeUnitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached only for raw values outside the four enumerators, which are printed as a number.
    return "unknown(" + std::to_string(platform::ml::rawValue(units)) + ")";
}

const std::set<std::string>& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

MLModelConfiguration AsrModels::defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration configuration;
    // getenv returns non-null whenever CI is set, even to an empty string, so any value forces
    // CPU-only.
    configuration.computeUnits = std::getenv("CI") ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

// Default-constructed options, with no fields changed.
platform::ml::MLPredictionOptions AsrModels::optimizedPredictionOptions() { return {}; }

AsrModels AsrModels::load(const fs::path& from, const std::optional<MLModelConfiguration>& givenConfiguration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<MLComputeUnits> encoderComputeUnits, const ProgressHandler& progressHandler,
                          std::stop_token stop) {
    asrModelsLogger().info("Loading ASR models from: " + from.string());
    // An absent configuration falls back to defaultConfiguration, whose units then apply to every
    // stage without its own override.
    const MLModelConfiguration configuration = givenConfiguration.value_or(defaultConfiguration());
    const fs::path parent = repositoryParent(from);
    const Repo repo = repository(version);
    // The variant is set only for v3 and is passed to every hub call of this load, including the
    // decoder and joint, not just the encoder.
    const std::optional<std::string> variant =
        version == AsrModelVersion::v3 ? std::optional(rawValue(encoderPrecision)) : std::nullopt;
    const AsrModelFiles files = AsrModelFiles::of(version, encoderPrecision);

    // tdtCtc110m has one fused preprocessor on the configuration's units. Every other version pins
    // its preprocessor to the CPU and runs the encoder on encoderComputeUnits when given,
    // otherwise on the configuration's units.
    std::vector<ModelSpec> frontEnd;
    if (version == AsrModelVersion::tdtCtc110m) {
        frontEnd.push_back({files.preprocessor, configuration.computeUnits});
    } else {
        frontEnd.push_back({files.preprocessor, MLComputeUnits::cpuOnly});
        frontEnd.push_back({*files.encoder, encoderComputeUnits.value_or(configuration.computeUnits)});
    }
    AsrModels models;
    for (const auto& stage : frontEnd) {
        auto model = loadThroughHub(repo, stage.fileName, parent, stage.computeUnits, variant, progressHandler, stop);
        // A null model is skipped here; the checks after the loop decide which absence is fatal.
        if (!model) continue;
        asrModelsLogger().info("Loaded " + stage.fileName +
                               " with compute units: " + computeUnitsName(stage.computeUnits));
        (stage.fileName == files.preprocessor ? models.preprocessor : models.encoder) = std::move(model);
    }
    if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    if (version != AsrModelVersion::tdtCtc110m && !models.encoder) {
        throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
    }

    // The decoder and joint always use the configuration's units; the encoder override does not
    // reach them.
    models.decoder = loadThroughHub(repo, files.decoder, parent, configuration.computeUnits, variant, progressHandler, stop);
    if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");

    models.joint = loadThroughHub(repo, files.joint, parent, configuration.computeUnits, variant, progressHandler, stop);
    if (!models.joint) {
        std::string detail = "Failed to load joint model " + files.joint;
        if (version == AsrModelVersion::v3) detail += " (required for v3; delete the models directory to force a fresh download)";
        throw AsrModelsError::loadingFailed(detail);
    }
    asrModelsLogger().info("Loaded " + files.joint);

    // The CTC head is tried first as a local file in the parakeetTdtCtc110m folder. If that file
    // is missing or fails to load, it is fetched through the hub from a separate repository with
    // no variant.
    if (version == AsrModelVersion::tdtCtc110m) {
        const fs::path local = parent / folderName(Repo::parakeetTdtCtc110m) / ModelNames::ASR::ctcHeadFile;
        std::error_code error;
        // The error_code overload never throws, so a failed existence check counts as a missing
        // file.
        if (fs::exists(local, error)) {
            try {
                MLModelConfiguration headConfiguration;
                headConfiguration.computeUnits = configuration.computeUnits;
                // A direct load that does not go through the hub, so a damaged local head is not
                // repaired here; the hub is used next instead.
                models.ctcHead = MLModel::load(local, headConfiguration);
                asrModelsLogger().info("[Beta] Loaded CTC head model from local directory");
            } catch (const std::exception&) {
                asrModelsLogger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!models.ctcHead) {
            try {
                models.ctcHead = loadThroughHub(Repo::parakeetCtc110m, ModelNames::ASR::ctcHeadFile, parent,
                                                configuration.computeUnits, std::nullopt, progressHandler, stop);
                if (models.ctcHead) asrModelsLogger().info("[Beta] Loaded CTC head model from HF repo");
            } catch (const std::exception& failure) {
                // The head is optional: the set works without it.
                asrModelsLogger().warning(std::string("CTC head model not available: ") + failure.what());
            }
        }
    }

    // The vocabulary is read after every model has loaded, from the same repository folder beside
    // `from`.
    models.vocabulary = loadVocabulary(from, version);
    models.configuration = configuration;
    models.version = version;
    asrModelsLogger().info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

// Resolves the vocabulary beside `from` and parses it. A missing file throws modelNotFound with
// its name and path, a read or parse exception throws loadingFailed, and a parse that returns no
// value throws the unexpected-format error.
Vocabulary AsrModels::loadVocabulary(const fs::path& from, AsrModelVersion version) {
    // The default precision is fine here because precision chooses only the v3 encoder, not the
    // vocabulary name.
    const std::string name = AsrModelFiles::of(version).vocabulary;
    const fs::path path = repositoryParent(from) / folderName(repository(version)) / name;
    std::error_code error;
    if (!fs::exists(path, error)) {
        asrModelsLogger().warning("Vocabulary file not found at " + path.string() +
                                  ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(name, path);
    }
    std::optional<Vocabulary> vocabulary;
    try {
        // readText is inside the try, so read failures are reported the same way as parse
        // failures.
        vocabulary = parseVocabularyJson(platform::files::readText(path));
    } catch (const std::exception& failure) {
        asrModelsLogger().error("Failed to load or parse vocabulary file at " + path.string() + ": " + failure.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
    if (!vocabulary) throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    asrModelsLogger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " +
                           path.string());
    return std::move(*vocabulary);
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                   const ProgressHandler& progressHandler, std::stop_token stop) {
    // Always the int8 encoder, from the version's default models directory.
    return load(MLModelConfigurationUtils::defaultModelsDirectory(repository(version)), configuration, version,
                ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler, stop);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& from,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const ProgressHandler& progressHandler, std::stop_token stop) {
    // Always v3 with the int8 encoder; an absent path uses the default v3 directory.
    return load(from.value_or(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3)), configuration,
                AsrModelVersion::v3, ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler, stop);
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const ProgressHandler& progressHandler, std::stop_token stop) {
    // download is called without force, so it returns at once when every file and the vocabulary
    // are already present. load then reads from the folder it returns.
    const fs::path folder = download(to, false, version, encoderPrecision, progressHandler, stop);
    return load(folder, configuration, version, encoderPrecision, encoderComputeUnits, progressHandler, stop);
}

}  // namespace dorive
