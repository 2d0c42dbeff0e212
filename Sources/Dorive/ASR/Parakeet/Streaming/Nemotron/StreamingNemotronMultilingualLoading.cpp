// Loading the multilingual engine: bundles found in compiled form or compiled once into the variant folder,
// compute units per model from the environment, reused output arrays, the step buffers, and the warm-up.

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "Dorive/ASR/Parakeet/Streaming/ModelTensors.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronJointProjection.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Dorive/Shared/ByteCase.hpp"
#include "Platform/Files/Existence.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace dorive {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

namespace {

// Allocates a new array of the given shape and type. It serves output backings, step buffers and
// warm-up inputs.
std::shared_ptr<MLMultiArray> zeroedArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

}  // namespace

// ---- bundles, compute units, options ----

fs::path StreamingNemotronMultilingualAsrManager::locateModelBundle(const fs::path& directory, const std::string& compiled,
                                                                    const std::string& uncompiled) {
    // Lookup order: the compiled bundle; then the package, failing if it is absent; then a cached
    // compile named after the compiled name's stem; and only then a fresh compile.
    const fs::path compiledUrl = directory / compiled;
    if (platform::files::entryExists(compiledUrl)) return compiledUrl;
    const fs::path packageUrl = directory / uncompiled;
    if (!platform::files::entryExists(packageUrl)) {
        throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " + directory.string());
    }
    // The cache name comes from the stem, so "encoder.mlmodelc" maps to "encoder.mlmodelc" in the
    // same folder.
    const fs::path cacheUrl = directory / (fs::path(compiled).stem().string() + ".mlmodelc");
    if (platform::files::entryExists(cacheUrl)) return cacheUrl;
    logger_.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
    // A compile failure is outside the try below, so it propagates to the loader.
    const fs::path temporary = MLModel::compileModel(packageUrl);
    try {
        std::error_code error;
        // Any existing entry at the cache path is removed first, so the move below does not land
        // on an older bundle.
        if (platform::files::entryExists(cacheUrl)) {
            fs::remove_all(cacheUrl, error);
            if (error) throw platform::files::FileError("remove", cacheUrl, error.message());
        }
        // The temporary folder may be another file system; a copy keeps the next load from compiling again.
        platform::files::moveItem(temporary, cacheUrl);
        std::error_code ignored;
        fs::remove(temporary.parent_path(), ignored);  // the compiler's own folder, when empty
        return cacheUrl;
    } catch (const std::exception& failure) {
        logger_.warning(std::string("Could not cache compiled model next to .mlpackage (") + failure.what() +
                        "); using temp path.");
        return temporary;
    }
}

// Returns nullopt only when neither name exists. Once either exists, errors from
// locateModelBundle, including compile errors, propagate.
std::optional<fs::path> StreamingNemotronMultilingualAsrManager::locateOptionalModelBundle(const fs::path& directory,
                                                                                          const std::string& compiled,
                                                                                          const std::string& uncompiled) {
    if (!platform::files::entryExists(directory / compiled) && !platform::files::entryExists(directory / uncompiled)) return std::nullopt;
    return locateModelBundle(directory, compiled, uncompiled);
}

// Reads the named environment variable and maps it to a compute-unit setting. An unset or unknown
// value returns base unchanged.
MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(const std::string& name,
                                                                                 const MLModelConfiguration& base,
                                                                                 const AppLogger& logger) {
    const char* raw = std::getenv(name.c_str());
    if (!raw) return base;
    std::string value(raw);
    // Matching ignores case, so "cpu_and_ne" selects cpuAndNeuralEngine.
    for (auto& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::map<std::string, MLComputeUnits> table{{"CPU", MLComputeUnits::cpuOnly},
                                                             {"CPU_ONLY", MLComputeUnits::cpuOnly},
                                                             {"CPU_AND_GPU", MLComputeUnits::cpuAndGPU},
                                                             {"CPU_AND_NE", MLComputeUnits::cpuAndNeuralEngine},
                                                             {"ALL", MLComputeUnits::all}};
    const auto found = table.find(value);
    if (found == table.end()) {
        logger.warning("Unknown value for " + name + ": " + value + "; ignoring");
        return base;
    }
    // On a match the result is a default configuration with only computeUnits set. No other
    // setting of base is carried over.
    MLModelConfiguration configuration;
    configuration.computeUnits = found->second;
    // The log shows the enum's numeric value, not its name.
    logger.info(name + "=" + value + " \u2192 MLComputeUnits." + std::to_string(static_cast<int>(found->second)));
    return configuration;
}

// Builds prediction options that back each fixed-shape output with a preallocated array. A null
// model, or a model with no backable output, yields nullopt, and callers then use default options.
std::optional<platform::ml::MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const MLModel* model) {
    if (!model) return std::nullopt;
    // Outputs fed back as the next call's inputs must be fresh arrays, or that call would write what it reads.
    static const std::set<std::string> loopbackOutputNames{"h_out",          "c_out",         "cache_channel_out",
                                                           "cache_time_out", "cache_len_out", "mel_cache_out"};
    platform::ml::MLPredictionOptions options;
    for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) {
        if (loopbackOutputNames.contains(name) || !description.multiArrayConstraint) continue;
        const auto& shape = description.multiArrayConstraint->shape;
        // Outputs whose shape is empty or has a dimension below 1 have no fixed size to
        // preallocate, so they are left unbacked.
        if (shape.empty() || std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d < 1; })) continue;
        try {
            options.outputBackings[name] = zeroedArray(shape, description.multiArrayConstraint->dataType);
        } catch (const std::exception&) {
            // No backing: the output is a fresh array on every call.
        }
    }
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

// K is dimension 1 of the batched joint's encoder_proj input. A missing input, a missing
// constraint, a rank below 2 or a width below 1 yields nullopt, which keeps the default K.
std::optional<std::int64_t> StreamingNemotronMultilingualAsrManager::batchedWindowWidth(const MLModel& jointBatched) {
    const auto& inputs = jointBatched.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("encoder_proj");
    if (found == inputs.end() || !found->second.multiArrayConstraint) return std::nullopt;
    const auto& shape = found->second.multiArrayConstraint->shape;
    if (shape.size() < 2 || shape[1] < 1) return std::nullopt;
    return shape[1];
}

// ---- loading from a folder ----

void StreamingNemotronMultilingualAsrManager::clearModels() {
    // A reload must not keep a model or a model state of the earlier folder.
    encoder_.reset();
    encoderState_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    decoderJointArgmax_.reset();
    decoderJointNoEncProj_.reset();
    jointNoEncProjBatched_.reset();
    // Restores the default of 8, so a folder whose batched joint has no readable width still gets
    // a window width.
    jointNoEncProjBatchedK_ = 8;
    // Results the earlier folder's encoder prefetched are dropped with the models.
    prefetchedEncoded_.reset();
    prefetchedEncoderProj_.reset();
}

// Takes mutex_ and delegates. loadModelsLocked expects the caller to already hold it.
void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    loadModelsLocked(folder);
}

void StreamingNemotronMultilingualAsrManager::loadModelsLocked(const fs::path& folder) {
    logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    // The directory is recorded before the metadata checks, so it changes even when this load
    // throws.
    modelDirectory_ = folder;
    const fs::path metadata = folder / "metadata.json";
    if (!platform::files::entryExists(metadata)) {
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    }
    // Metadata is parsed and validated before clearModels, so a folder with bad metadata throws
    // without unloading the current models.
    auto loaded = NemotronMultilingualStreamingConfig::fromFile(metadata);
    if (const auto reason = loaded.unusableReason()) {
        throw ASRError::processingFailed("Unusable multilingual metadata.json: " + *reason);
    }
    clearModels();
    config_ = std::move(loaded);
    // Decoding restarts from the blank token under the new vocabulary.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
    logger_.info("Loaded multilingual config: " + std::to_string(config_.chunkMs) + "ms chunks, vocab=" +
                 std::to_string(config_.vocabSize) + ", " + std::to_string(config_.numPrompts) +
                 " prompts, default=" + std::to_string(config_.defaultPromptId));
    // The prefetch task gets its own extractor so it never shares one with the chunk being decoded
    // on the caller's thread.
    melExtractor_.emplace(config_.melFeatures);
    prefetchMelExtractor_.emplace(config_.melFeatures);

    // The encoder is required: locateModelBundle throws when neither bundle exists.
    encoder_ = MLModel::load(locateModelBundle(folder, "encoder.mlmodelc", "encoder.mlpackage"),
                             computeUnitOverride("DORIVE_ENCODER_CU", mlConfiguration_, logger_));
    // When the encoder declares model state, its channel and time caches live in encoderState_.
    // The pipeline then passes only cache_len and skips the prefetch.
    if (!encoder_->modelDescription().stateDescriptionsByName.empty()) {
        encoderState_ = encoder_->makeState();
        logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
    }
    // Returns nullptr when neither bundle of a name exists, so every model after the encoder is
    // optional here.
    const auto optional = [&](const std::string& base, const MLModelConfiguration& configuration) {
        const auto url = locateOptionalModelBundle(folder, base + ".mlmodelc", base + ".mlpackage");
        return url ? MLModel::load(*url, configuration) : nullptr;
    };
    decoder_ = optional("decoder", computeUnitOverride("DORIVE_DECODER_CU", mlConfiguration_, logger_));
    joint_ = optional("joint", computeUnitOverride("DORIVE_JOINT_CU", mlConfiguration_, logger_));
    // At most one fused per-frame model is loaded, in priority order argmax, noencproj, merged.
    // The bare decoder and joint are loaded regardless.
    decoderJointArgmax_ = optional("decoder_joint_argmax",
                                   computeUnitOverride("DORIVE_DECODERJOINT_CU", mlConfiguration_, logger_));
    if (decoderJointArgmax_) logger_.info("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path");
    if (!decoderJointArgmax_) {
        // The noencproj and merged models use mlConfiguration_ directly, with no environment
        // override.
        decoderJointNoEncProj_ = optional("decoder_joint_noencproj", mlConfiguration_);
        if (decoderJointNoEncProj_) logger_.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
    }
    if (!decoderJointArgmax_ && !decoderJointNoEncProj_) {
        decoderJoint_ = optional("decoder_joint", mlConfiguration_);
        if (decoderJoint_) logger_.info("Loaded decoder_joint \u2014 using merged inner-loop path");
    }
    // Loaded whatever fused model was chosen. The speculative path needs it together with the bare
    // decoder.
    jointNoEncProjBatched_ = optional("joint_noencproj_batched",
                                      computeUnitOverride("DORIVE_JOINT_BATCHED_CU", mlConfiguration_, logger_));
    if (jointNoEncProjBatched_) {
        logger_.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");
        if (const auto k = batchedWindowWidth(*jointNoEncProjBatched_)) {
            jointNoEncProjBatchedK_ = *k;
            logger_.info("Smart-spec K = " + std::to_string(*k) + " (from joint_noencproj_batched encoder_proj input shape)");
        }
    }
    // This block only logs. The pipeline reads the same variable on every chunk to decide, and an
    // unset variable leaves the path on whenever the assets are present.
    const char* speculative = std::getenv("DORIVE_ENABLE_SMART_SPECULATIVE");
    const std::string chosen = speculative ? lowercasedBytes(speculative) : std::string();
    if (speculative && (chosen == "0" || chosen == "false" || chosen == "no")) {
        logger_.info(std::string("Smart-spec: explicitly disabled via DORIVE_ENABLE_SMART_SPECULATIVE=") + speculative);
    } else if (!jointNoEncProjBatched_) {
        const std::string line = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        // Missing assets log a warning only when the variable was set explicitly.
        speculative ? logger_.warning(line) : logger_.info(line);
    } else {
        logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(jointNoEncProjBatchedK_) + ")");
    }

    // The tokenizer receives the language-tag ids so it can report a detected language instead of
    // text for them.
    tokenizer_ = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", config_.langTagTokenIds);
    // Terms set before this load (or an earlier one) are read with this folder's vocabulary.
    rebuildVocabularyBiasLocked();
    // The states must exist before warmupModels, which returns early without caches and h/c. The
    // options and buffers are attached first so the batched joint's warm-up uses the options real
    // calls use.
    resetStatesLocked();
    attachStepBuffersAndOptions();
    warmupModels();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

// Gives each loaded model its own options, nullopt for absent models. It then allocates the
// per-frame buffers: encoder step [1, D, 1], projected step [1, 1, 640], token [1, 1] int32, and
// token length [1] holding 1.
void StreamingNemotronMultilingualAsrManager::attachStepBuffersAndOptions() {
    encoderPredictionOptions_ = makePredictionOptions(encoder_.get());
    decoderPredictionOptions_ = makePredictionOptions(decoder_.get());
    jointPredictionOptions_ = makePredictionOptions(joint_.get());
    decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_.get());
    decoderJointArgmaxPredictionOptions_ = makePredictionOptions(decoderJointArgmax_.get());
    decoderJointNoEncProjPredictionOptions_ = makePredictionOptions(decoderJointNoEncProj_.get());
    jointNoEncProjBatchedPredictionOptions_ = makePredictionOptions(jointNoEncProjBatched_.get());
    encoderStepBuf_ = zeroedArray({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32);
    encoderProjStepBuf_ = zeroedArray({1, 1, nemotronJointProjectionWidth}, MLMultiArrayDataType::float32);
    tokenInputBuf_ = zeroedArray({1, 1}, MLMultiArrayDataType::int32);
    tokenLenBuf_ = ModelTensors::int32Array(1, {1});
}

// One prediction per model on dummy inputs, so the first chunk of a stream is not the first prediction. Results
// and failures are dropped; the stream's caches and state are passed in but never replaced.
void StreamingNemotronMultilingualAsrManager::warmupModels() {
    // Warm-up needs the stream caches and the decoder state, so without them it does nothing.
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_) return;
    // Only std::exception is swallowed. Any other throw still ends the load.
    const auto attempt = [](const auto& run) {
        try {
            run();
        } catch (const std::exception&) {
            // A model that refuses dummy input is found out by the first chunk instead.
        }
    };
    attempt([&] {
        // The encoder is warmed with a full-length window of the current prompt and the live
        // caches, without prediction options or encoder state.
        encoder_->prediction(platform::ml::MLDictionaryFeatureProvider(Inputs{
            {"mel", zeroedArray({1, config_.melFeatures, config_.totalMelFrames}, MLMultiArrayDataType::float32)},
            {"mel_length", ModelTensors::int32Array(static_cast<std::int32_t>(config_.totalMelFrames), {1})},
            {"cache_channel", cacheChannel_},
            {"cache_time", cacheTime_},
            {"cache_len", cacheLen_},
            {"prompt_id", ModelTensors::int32Array(currentPromptId_, {1})}}));
    });
    // The per-frame warm-ups start from the blank token and a single frame built by zeroedArray.
    const Inputs step{{"token", ModelTensors::int32Array(static_cast<std::int32_t>(config_.blankIdx), {1, 1})},
                      {"token_length", ModelTensors::int32Array(1, {1})},
                      {"h_in", hState_},
                      {"c_in", cState_}};
    const auto frame = zeroedArray({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32);
    auto withFrame = step;
    withFrame["encoder"] = frame;
    // At most one per-frame arrangement is warmed, tried in the order argmax, merged, then bare
    // decoder plus joint.
    if (decoderJointArgmax_) {
        attempt([&] { decoderJointArgmax_->prediction(platform::ml::MLDictionaryFeatureProvider(withFrame)); });
    } else if (decoderJoint_) {
        attempt([&] { decoderJoint_->prediction(platform::ml::MLDictionaryFeatureProvider(withFrame)); });
    } else if (decoder_ && joint_) {
        attempt([&] { decoder_->prediction(platform::ml::MLDictionaryFeatureProvider(step)); });
        attempt([&] {
            joint_->prediction(platform::ml::MLDictionaryFeatureProvider(
                Inputs{{"encoder", frame},
                       {"decoder", zeroedArray({1, nemotronJointProjectionWidth, 1}, MLMultiArrayDataType::float32)}}));
        });
    }
    // The batched joint is warmed with its stored options, because runSpeculativeBlankDecode calls
    // it with those same options.
    if (jointNoEncProjBatched_) {
        attempt([&] {
            const platform::ml::MLPredictionOptions none;
            jointNoEncProjBatched_->prediction(
                platform::ml::MLDictionaryFeatureProvider(Inputs{
                    {"encoder_proj", zeroedArray({1, jointNoEncProjBatchedK_, nemotronJointProjectionWidth},
                                                 MLMultiArrayDataType::float32)},
                    {"decoder", zeroedArray({1, nemotronJointProjectionWidth, 1}, MLMultiArrayDataType::float32)}}),
                jointNoEncProjBatchedPredictionOptions_ ? *jointNoEncProjBatchedPredictionOptions_ : none);
        });
    }
    logger_.info("Model warm-up complete");
}

}  // namespace dorive
