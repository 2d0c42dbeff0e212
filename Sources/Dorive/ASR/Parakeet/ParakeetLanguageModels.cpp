/*
 * Fetches, checks and loads a per-language Parakeet model set described by a
 * ParakeetLanguageModelConfig. download decides whether the repository folder must be filled: it
 * returns early when modelsExist finds every file, and wipes the folder first when forced. It then
 * hands the file list to ModelHub. load asks the hub for the same models and reads the vocabulary
 * from the folder itself. downloadAndLoad runs the two in that order, with no forced refresh and
 * only the chosen encoder. Both hub calls are given the parent of the folder, where the hub keeps
 * the repository's own folder.
 */
#include "Dorive/ASR/Parakeet/ParakeetLanguageModels.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Platform/Files/Existence.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Files/Files.hpp"

#include <vector>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

AppLogger languageModelLogger(const ParakeetLanguageModelConfig& config) { return AppLogger(config.logCategory); }

// Without variants, or when int8 is asked for, this is the plain encoder name; otherwise it is the
// fp32 name, falling back to the plain name when the config gives none. E.g. with variants on,
// useInt8Encoder false and fp32EncoderFileName unset, encoderFileName is returned.
std::string chosenEncoder(const ParakeetLanguageModelConfig& config, bool useInt8Encoder) {
    if (!config.hasEncoderVariants || useInt8Encoder) return config.encoderFileName;
    return config.fp32EncoderFileName.value_or(config.encoderFileName);
}

}  // namespace

MLModelConfiguration ParakeetLanguageModels::defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

fs::path ParakeetLanguageModels::defaultCacheDirectory(const ParakeetLanguageModelConfig& config) {
    return MLModelConfigurationUtils::defaultModelsDirectory(config.repo);
}

ParakeetLanguageModels ParakeetLanguageModels::load(const ParakeetLanguageModelConfig& config, const fs::path& from,
                                                    bool useInt8Encoder,
                                                    const std::optional<MLModelConfiguration>& givenConfiguration,
                                                    const ProgressHandler& progressHandler, std::stop_token stop) {
    const AppLogger log = languageModelLogger(config);
    log.info("Loading " + config.displayName + " models from: " + from.string());
    // A caller's configuration replaces the default wholly, and its computeUnits also steer the
    // hub's loading below.
    const MLModelConfiguration configuration = givenConfiguration.value_or(defaultConfiguration());
    const std::string encoderFile = chosenEncoder(config, useInt8Encoder);
    // The joint is appended only for families that have one, so the hub is never asked for a file
    // the family lacks.
    std::vector<std::string> names{config.preprocessorFileName, encoderFile, config.decoderFileName};
    if (config.jointFileName) names.push_back(*config.jointFileName);

    auto loaded = ModelHub::loadModels(config.repo, names, repositoryParent(from), configuration.computeUnits,
                                       std::nullopt, DownloadConfig::defaultConfig(), progressHandler, stop);
    // A name absent from the hub's result becomes null, so a missing model surfaces as the
    // AsrModelsError below rather than as a map lookup failure.
    const auto take = [&](const std::string& name) {
        const auto found = loaded.find(name);
        return found == loaded.end() ? nullptr : found->second;
    };
    ParakeetLanguageModels models;
    models.preprocessor = take(config.preprocessorFileName);
    models.encoder = take(encoderFile);
    models.decoder = take(config.decoderFileName);
    // The three core models are checked together before the joint, so a missing joint gets its own
    // message.
    if (!models.preprocessor || !models.encoder || !models.decoder) {
        throw AsrModelsError::loadingFailed("Failed to load " + config.displayName +
                                            " models (preprocessor, encoder, or decoder missing)");
    }
    if (config.jointFileName) {
        models.joint = take(*config.jointFileName);
        if (!models.joint) throw AsrModelsError::loadingFailed("Failed to load " + config.displayName + " joint model");
    }
    // This label is for the log only: "default" without variants, otherwise chosen by
    // useInt8Encoder.
    const std::string label = !config.hasEncoderVariants ? "default" : useInt8Encoder ? "int8" : "fp32";
    log.info("Loaded preprocessor, encoder (" + label + "), decoder" + (models.joint ? ", and joint" : ""));
    // The vocabulary comes from the given folder itself, not its parent, and is read only after
    // every model is in hand, so a bad vocabulary throws after the loading work is done.
    models.vocabulary = loadVocabulary(config, from);
    log.info("Successfully loaded " + config.displayName + " models with " + std::to_string(models.vocabulary.size()) +
             " tokens");
    // The configuration actually used, given or default, is kept so callers can see what the
    // models were loaded with.
    models.configuration = configuration;
    models.blankId = config.blankId;
    return models;
}

// The missing-file error names the file as vocab.json and carries the full path.
Vocabulary ParakeetLanguageModels::loadVocabulary(const ParakeetLanguageModelConfig& config, const fs::path& from) {
    const fs::path file = from / config.vocabularyFileName;
    if (!platform::files::itemExists(file)) throw AsrModelsError::modelNotFound("vocab.json", file);
    const std::string text = platform::files::readText(file);
    std::optional<Vocabulary> vocabulary;
    // Any exception from parseVocabularyJson is folded into an empty optional, so a parse error
    // and an empty result both end in the one loadingFailed below.
    try {
        vocabulary = parseVocabularyJson(text);
    } catch (const std::exception&) {
        vocabulary.reset();
    }
    if (!vocabulary) throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
    languageModelLogger(config).info("Loaded " + config.displayName + " vocabulary with " +
                                     std::to_string(vocabulary->size()) + " tokens from " + file.string());
    return std::move(*vocabulary);
}

fs::path ParakeetLanguageModels::download(const ParakeetLanguageModelConfig& config, const std::optional<fs::path>& to,
                                          bool useInt8Encoder, bool downloadBothEncoders, bool force,
                                          const ProgressHandler& progressHandler, std::stop_token stop) {
    const AppLogger log = languageModelLogger(config);
    // Without a target folder, the config's default models directory is used.
    const fs::path folder = to.value_or(defaultCacheDirectory(config));
    log.info("Preparing " + config.displayName + " models at: " + folder.string());
    // force takes precedence over the existence check: even a complete set is deleted and fetched
    // again.
    if (force) {
        // The hub fills the repository's own folder beside the given one: that is the folder to start afresh.
        const fs::path repositoryFolder = repositoryParent(folder) / folderName(config.repo);
        std::error_code error;
        // The error_code overloads are used, so a failing exists check just skips the removal;
        // only a failed removal throws.
        if (fs::exists(repositoryFolder, error)) {
            fs::remove_all(repositoryFolder, error);
            if (error) throw platform::files::FileError("remove folder", repositoryFolder, error.message());
        }
    } else if (modelsExist(config, folder)) {
        log.info(config.displayName + " models already present at: " + folder.string());
        return folder;
    }
    const std::string encoderFile = chosenEncoder(config, useInt8Encoder);
    std::vector<std::string> names{config.preprocessorFileName, config.decoderFileName, encoderFile};
    // The extra encoder is the one not chosen: the fp32 file when useInt8Encoder is true,
    // otherwise the plain one. It needs variants, the flag and an fp32 name all present.
    if (config.hasEncoderVariants && downloadBothEncoders && config.fp32EncoderFileName) {
        names.push_back(useInt8Encoder ? *config.fp32EncoderFileName : config.encoderFileName);
    }
    if (config.jointFileName) names.push_back(*config.jointFileName);
    // The result is discarded because the call runs only to put the files in place; compute units
    // are fixed here rather than taken from a configuration.
    ModelHub::loadModels(config.repo, names, repositoryParent(folder), MLComputeUnits::cpuAndNeuralEngine, std::nullopt,
                         DownloadConfig::defaultConfig(), progressHandler, stop);
    log.info("Successfully downloaded " + config.displayName + " models");
    return folder;
}

// With variants and an fp32 name, either encoder file is enough; e.g. a folder holding only the
// fp32 encoder still counts as complete. Otherwise the plain encoder is required. The vocabulary
// is checked last.
bool ParakeetLanguageModels::modelsExist(const ParakeetLanguageModelConfig& config, const fs::path& at) {
    if (!platform::files::itemExists(at / config.preprocessorFileName) || !platform::files::itemExists(at / config.decoderFileName)) return false;
    if (config.hasEncoderVariants && config.fp32EncoderFileName) {
        if (!platform::files::itemExists(at / config.encoderFileName) && !platform::files::itemExists(at / *config.fp32EncoderFileName)) return false;
    } else if (!platform::files::itemExists(at / config.encoderFileName)) {
        return false;
    }
    if (config.jointFileName && !platform::files::itemExists(at / *config.jointFileName)) return false;
    return platform::files::itemExists(at / config.vocabularyFileName);
}

ParakeetLanguageModels ParakeetLanguageModels::downloadAndLoad(const ParakeetLanguageModelConfig& config,
                                                               const std::optional<fs::path>& to, bool useInt8Encoder,
                                                               const std::optional<MLModelConfiguration>& configuration,
                                                               const ProgressHandler& progressHandler,
                                                               std::stop_token stop) {
    // This path is never forced and never fetches the second encoder, so an existing complete
    // folder is loaded as it is.
    const fs::path folder = download(config, to, useInt8Encoder, false, false, progressHandler, stop);
    return load(config, folder, useInt8Encoder, configuration, progressHandler, stop);
}

}  // namespace dorive
