// The variant folders of the multilingual model: which family a language belongs to, fetching a variant into
// the local cache (and repairing a damaged vocabulary), and loading its models once for several engines.

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Platform/Files/Existence.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Files/JsonFile.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Function-local static, so the logger is built once on first use and every function in this file
// shares it; C++ makes that first construction thread-safe.
const AppLogger& typeLogger() {
    static const AppLogger logger{"NemotronMultilingualStreaming"};
    return logger;
}

// The files a loader cannot do without: the vocabulary and a compiled encoder with its graph. A folder that
// has only its metadata is an interrupted download.
bool hasEssentials(const fs::path& folder) {
    // Both graph forms need coremldata.bin beside them, but either model.onnx or model.mil is
    // enough. Note that metadata.json is not checked here; the caller tests it separately.
    const fs::path encoder = folder / "encoder.mlmodelc";
    return platform::files::entryExists(folder / "tokenizer.json") && platform::files::entryExists(encoder / "coremldata.bin") &&
           (platform::files::entryExists(encoder / "model.onnx") || platform::files::entryExists(encoder / "model.mil"));
}

void hubDownload(const std::string& subdirectory, const fs::path& root, const ProgressHandler& progressHandler,
                 std::stop_token stop) {
    // The predicate matches any path containing ".mlpackage" anywhere, so files inside a package
    // folder match as well as the folder itself. This is the filter behind the ".mlmodelc only"
    // log in downloadVariant. A throw from the hub reaches the caller unchanged.
    ModelHub::downloadSubdirectory(
        Repo::nemotronMultilingual, subdirectory, root, DownloadConfig::defaultConfig(), progressHandler,
        [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; }, std::nullopt, stop);
}

// compiled is true only when an existing .mlmodelc was loaded and false when a package had to be
// compiled first; preloadShared uses it just to choose its log line.
struct FoundModel {
    std::shared_ptr<MLModel> model;
    bool compiled = false;
};

// The compiled bundle, else the package compiled to a temporary place (kept out of the folder), else nothing.
std::optional<FoundModel> loadSharedOptional(const fs::path& directory, const std::string& base,
                                             const MLModelConfiguration& configuration) {
    // The bundle wins whenever both forms exist, so a stale .mlpackage next to a fresh .mlmodelc
    // is never compiled.
    if (platform::files::entryExists(directory / (base + ".mlmodelc"))) {
        return FoundModel{MLModel::load(directory / (base + ".mlmodelc"), configuration), true};
    }
    if (platform::files::entryExists(directory / (base + ".mlpackage"))) {
        // The package is compiled on every call that reaches here, so a folder with only packages
        // pays the compile cost on each preload.
        return FoundModel{MLModel::load(MLModel::compileModel(directory / (base + ".mlpackage")), configuration), false};
    }
    return std::nullopt;
}

}  // namespace

// The code is lowercased and matched by prefix only. "en-US" and "pt_BR" map to "latin", while
// "ja" and an empty code fall through to "multilingual".
std::string StreamingNemotronMultilingualAsrManager::languageDirectory(const std::string& languageCode) {
    std::string lower(languageCode);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::array<std::string_view, 6> latin{"en", "es", "fr", "it", "pt", "de"};
    for (const auto prefix : latin) {
        if (lower.starts_with(prefix)) return "latin";
    }
    return "multilingual";
}

// metadata.json's blankIdx is the only id allowed to map to "<blank>". With blankIdx 1024, the
// entries "1024":"<blank>" and "5":"<blank>" give a parsed id of 5, which differs from 1024, so
// the result is true. Keys that do not parse as ids are skipped. Any exception gives false, so
// callers treat an unreadable file as "not known corrupt" and keep it.
bool StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath,
                                                                            const fs::path& metadataPath) {
    try {
        const auto blank = NemotronMultilingualStreamingConfig::fromFile(metadataPath).blankIdx;
        const auto document = platform::readJsonFile(tokenizerPath);
        if (!document.is_object()) return false;
        bool corrupt = false;
        for (const auto& [key, value] : document.items()) {
            // One non-string value ends the scan with false, even if a bad "<blank>" entry was
            // already seen.
            if (!value.is_string()) return false;
            if (value.get<std::string>() != "<blank>") continue;
            const auto id = Tokenizer::parseId(key);
            if (id && *id != blank) corrupt = true;
        }
        return corrupt;
    } catch (const std::exception&) {
        return false;
    }
}

// The subdirectory is family plus chunk size. For example, "fr-CA" with 160 gives "latin/160ms"
// under root. A cached folder is reused only when metadata.json and the essentials are all
// present. Otherwise the whole subdirectory is fetched.
fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(const std::string& languageCode, std::int64_t chunkMs,
                                                                  const std::optional<fs::path>& to,
                                                                  const ProgressHandler& progressHandler,
                                                                  std::stop_token stop) {
    const std::string subdirectory = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path root = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory()) / folderName(Repo::nemotronMultilingual);
    const fs::path folder = root / subdirectory;
    const auto& logger = typeLogger();
    if (platform::files::entryExists(folder / "metadata.json") && hasEssentials(folder)) {
        const fs::path tokenizer = folder / "tokenizer.json";
        if (!tokenizerHasCorruptBlankEntry(tokenizer, folder / "metadata.json")) {
            logger.info("Using cached multilingual variant at " + folder.string());
            return folder;
        }
        logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                       " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
        const fs::path aside = folder / "tokenizer.json.corrupt";
        std::error_code ignored;
        // Clears any leftover copy from an earlier repair so the aside name is free before the
        // tokenizer is moved there.
        fs::remove(aside, ignored);
        platform::files::moveItem(tokenizer, aside);
        try {
            // The tokenizer has been moved away, so the cached folder no longer has one when this
            // download starts.
            hubDownload(subdirectory, root, progressHandler, stop);
        } catch (const std::exception& failure) {
            // The old copy is restored only when the failed download left no tokenizer, so a newly
            // fetched file is never overwritten. The folder is returned even though its tokenizer
            // is still the corrupt one.
            if (!platform::files::entryExists(tokenizer)) fs::rename(aside, tokenizer, ignored);
            logger.warning(std::string("Could not re-download tokenizer.json (") + failure.what() +
                           "); keeping the cached copy");
            return folder;
        }
        // The aside copy is dropped only after a download that did not throw.
        fs::remove(aside, ignored);
        logger.info("Repaired tokenizer.json for " + subdirectory);
        return folder;
    }
    logger.info("Downloading multilingual variant " + subdirectory + " (.mlmodelc only)...");
    // Nothing here catches a failure, and the folder is not checked again afterwards. A download
    // that finishes without the essentials only fails later, when preloadShared tries to load it.
    hubDownload(subdirectory, root, progressHandler, stop);
    return folder;
}

// The order is: configuration, metadata validation, mandatory encoder, optional decode models, and
// finally the tokenizer. Any missing requirement throws ASRError::processingFailed before a
// partial set is returned.
SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& folder, const std::optional<MLModelConfiguration>& configuration) {
    const auto& logger = typeLogger();
    SharedNemotronMultilingualModels shared;
    // When no configuration is given, the models run on CPU and Neural Engine.
    shared.mlConfiguration = configuration ? *configuration
                                           : MLModelConfigurationUtils::defaultConfiguration(
                                                 platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
    const fs::path metadata = folder / "metadata.json";
    if (!platform::files::entryExists(metadata)) throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    shared.config = NemotronMultilingualStreamingConfig::fromFile(metadata);
    if (const auto reason = shared.config.unusableReason()) {
        throw ASRError::processingFailed("Unusable multilingual metadata.json: " + *reason);
    }
    logger.info("Loaded multilingual config: " + std::to_string(shared.config.chunkMs) + "ms chunks, vocab=" +
                std::to_string(shared.config.vocabSize) + ", " + std::to_string(shared.config.numPrompts) + " prompts");

    const auto encoder = loadSharedOptional(folder, "encoder", shared.mlConfiguration);
    if (!encoder) {
        throw ASRError::processingFailed("Neither encoder.mlmodelc nor encoder.mlpackage found in " + folder.string());
    }
    shared.encoder = encoder->model;
    // A non-empty state description marks the encoder as stateful; that state is not allocated
    // here.
    shared.encoderIsStateful = !shared.encoder->modelDescription().stateDescriptionsByName.empty();
    if (shared.encoderIsStateful) logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");

    // This configuration, named after an environment variable, is used only for
    // joint_noencproj_batched. Every other model loads with shared.mlConfiguration.
    const auto batchedConfiguration = computeUnitOverride("DORIVE_JOINT_BATCHED_CU", shared.mlConfiguration, logger);
    // Returns an empty pointer when neither form of the model exists, so a missing optional asset
    // is not an error at this point.
    const auto optional = [&](const std::string& base, const MLModelConfiguration& modelConfiguration) {
        auto found = loadSharedOptional(folder, base, modelConfiguration);
        if (!found) return std::shared_ptr<MLModel>();
        logger.info(found->compiled ? "Loaded shared " + base + ".mlmodelc" : "Compiled + loaded shared " + base + ".mlpackage");
        return found->model;
    };
    shared.decoder = optional("decoder", shared.mlConfiguration);
    shared.joint = optional("joint", shared.mlConfiguration);
    // At most one fused model is loaded, in the order decoder_joint_argmax, then
    // decoder_joint_noencproj, then decoder_joint. The bare decoder and joint are tried
    // regardless.
    shared.decoderJointArgmax = optional("decoder_joint_argmax", shared.mlConfiguration);
    if (!shared.decoderJointArgmax) shared.decoderJointNoEncProj = optional("decoder_joint_noencproj", shared.mlConfiguration);
    if (!shared.decoderJointArgmax && !shared.decoderJointNoEncProj) {
        shared.decoderJoint = optional("decoder_joint", shared.mlConfiguration);
    }
    shared.jointNoEncProjBatched = optional("joint_noencproj_batched", batchedConfiguration);

    // A usable folder needs any one fused model, or else both bare models. A decoder without a
    // joint counts as no bare path.
    const bool fused = shared.decoderJointArgmax || shared.decoderJointNoEncProj || shared.decoderJoint;
    const bool bare = shared.decoder && shared.joint;
    if (!fused && !bare) {
        throw ASRError::processingFailed("No decode path in " + folder.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    }
    // Even when a fused model exists, the batched joint is rejected without both bare models.
    if (shared.jointNoEncProjBatched && !bare) {
        throw ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
            "Either add them or remove the smart-spec asset.");
    }
    // This is informational only; the fused path was already checked above.
    if (!shared.jointNoEncProjBatched && !shared.decoder && !shared.joint) {
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    }
    // The tokenizer is built from the same folder with the language-tag ids from metadata, and it
    // is held const so every consumer can share it.
    shared.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json",
                                                                             shared.config.langTagTokenIds);
    logger.info("Shared models preload complete \u2014 ready for N consumers");
    return shared;
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    const std::string& languageCode, std::int64_t chunkMs, const std::optional<fs::path>& to,
    const std::optional<MLModelConfiguration>& configuration, const ProgressHandler& progressHandler,
    std::stop_token stop) {
    // The folder returned by downloadVariant goes straight to preloadShared. After a failed
    // tokenizer repair, that folder still holds the cached tokenizer.
    return preloadShared(downloadVariant(languageCode, chunkMs, to, progressHandler, stop), configuration);
}

void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
    // Every field below changes under mutex_, so another call on this engine cannot see a
    // half-switched set of models.
    std::lock_guard lock(mutex_);
    // The configuration is checked again because the shared bundle may have been assembled outside
    // preloadShared.
    if (const auto reason = shared.config.unusableReason()) {
        throw ASRError::processingFailed("Unusable multilingual metadata.json: " + *reason);
    }
    mlConfiguration_ = shared.mlConfiguration;
    config_ = shared.config;
    // Decoding restarts from the blank token and the default prompt of the new configuration.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
    melExtractor_.emplace(config_.melFeatures);
    prefetchMelExtractor_.emplace(config_.melFeatures);
    // The old models are cleared before the shared pointers are copied in. The engines then hold
    // the same model instances rather than copies.
    clearModels();
    encoder_ = shared.encoder;
    decoder_ = shared.decoder;
    joint_ = shared.joint;
    decoderJoint_ = shared.decoderJoint;
    decoderJointArgmax_ = shared.decoderJointArgmax;
    decoderJointNoEncProj_ = shared.decoderJointNoEncProj;
    jointNoEncProjBatched_ = shared.jointNoEncProjBatched;
    tokenizer_ = shared.tokenizer;
    // If the batched model's width cannot be read, the previous jointNoEncProjBatchedK_ is kept.
    if (jointNoEncProjBatched_) jointNoEncProjBatchedK_ = batchedWindowWidth(*jointNoEncProjBatched_).value_or(jointNoEncProjBatchedK_);
    // No folder of an earlier load may lend a model to these ones, and a bias read with another vocabulary
    // would favour the wrong ids.
    modelDirectory_.reset();
    rebuildVocabularyBiasLocked();
    resetStatesLocked();  // also makes this engine's own encoder state
    // Buffers are attached last, after the configuration, the models and the freshly reset states
    // are all in place.
    attachStepBuffersAndOptions();
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

}  // namespace dorive
