/*
 * Runs one LS-EEND chunk through the platform model. LSEENDInput holds one reusable pair of input
 * arrays (mel features and valid mask) and the recurrent state. Its output backings point the
 * model's "_new" state outputs at the same state tensors it feeds as inputs, so each prediction
 * reads and then advances the state in place. LSEENDModel loads a compiled bundle and decodes its
 * "config" metadata. Its predict runs the model under a lock and copies out the probabilities of
 * the frames after warm-up. loadFromHuggingFace finds the bundle in the cache, downloading it when
 * missing.
 */
#include "Dorive/Diarizer/LS-EEND/LSEENDModel.hpp"

#include "Dorive/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Dorive/Shared/ANEMemoryUtils.hpp"
#include "Dorive/Shared/AppLogger.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"

#include <algorithm>
#include <cstring>

namespace dorive {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

const AppLogger& lseendModelLogger() {
    // Created once, on first use.
    static const AppLogger shared("LS-EEND Model");
    return shared;
}

void copyIntoInput(std::span<const float> values, MLMultiArray& array) {
    // The span must match the array's element count exactly; the copy treats the array as
    // contiguous float32.
    if (static_cast<std::int64_t>(values.size()) != array.count()) {
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                            " expected=" + std::to_string(array.count()));
    }
    if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(float));
}

}  // namespace

// ---- LSEENDInput ----

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)),
      melFeatures_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, metadata.melFrames(), metadata.nMels},
                                                  MLMultiArrayDataType::float32)),
      decoderMask_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{metadata.chunkSize},
                                                  MLMultiArrayDataType::float32)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MLMultiArrayDataType::float32, false)) {
    // Runs after state_ is built, so the backings point at this input's own state tensors.
    refreshOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    // Without this, the outputs would still be written into the replaced state's tensors.
    refreshOutputBackings();
}

void LSEENDInput::refreshOutputBackings() {
    // Each "_new" output is written into the tensor that featureValue serves under the same name
    // without "_new".
    predictionOptions_.outputBackings = {
        {"probs", outputProbs_},
        {"enc_kv_new", state_.encRetKv},
        {"enc_scale_new", state_.encRetScale},
        {"enc_conv_cache_new", state_.encConvCache},
        {"cnn_window_new", state_.cnnWindow},
        {"dec_kv_new", state_.decRetKv},
        {"dec_scale_new", state_.decRetScale},
    };
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmupFrames) {
    // The mask is copied before the mel. If the mel size is wrong, the mask has already been
    // overwritten when invalidInputSize is thrown.
    copyIntoInput(decoderMask, *decoderMask_);
    copyIntoInput(melFeatures, *melFeatures_);
    if (warmupFrames) {
        warmupFrames_ = *warmupFrames;
    } else {
        warmupFrames_ = 0;
        // Without an explicit count, zeros in the mask are counted: a mask of 0, 0, 1, … gives 2.
        for (float value : decoderMask) warmupFrames_ += value == 0.0f ? 1 : 0;
    }
}

std::set<std::string> LSEENDInput::featureNames() const {
    return {"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

// Unknown names give nothing.
std::optional<MLFeatureValue> LSEENDInput::featureValue(const std::string& featureName) const {
    if (featureName == "features") return MLFeatureValue(melFeatures_);
    if (featureName == "valid_mask") return MLFeatureValue(decoderMask_);
    if (featureName == "enc_kv") return MLFeatureValue(state_.encRetKv);
    if (featureName == "enc_scale") return MLFeatureValue(state_.encRetScale);
    if (featureName == "enc_conv_cache") return MLFeatureValue(state_.encConvCache);
    if (featureName == "cnn_window") return MLFeatureValue(state_.cnnWindow);
    if (featureName == "dec_kv") return MLFeatureValue(state_.decRetKv);
    if (featureName == "dec_scale") return MLFeatureValue(state_.decRetScale);
    return std::nullopt;
}

// ---- LSEENDModel ----

LSEENDModel::LSEENDModel(const std::filesystem::path& modelURL, platform::ml::MLComputeUnits computeUnits) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    model_ = platform::ml::MLModel::load(modelURL, configuration);
    const auto& metadata = model_->modelDescription().metadata.creatorDefined;
    const auto config = metadata.find("config");
    // A bundle without a "config" entry fails as initializationFailed; a malformed one fails in
    // decode with its JSON or validation error.
    if (config == metadata.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
    metadata_ = LSEENDMetadata::decode(config->second);
}

// The progress handler is accepted but not used.
std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<std::filesystem::path>& cacheDirectory,
                                                              platform::ml::MLComputeUnits computeUnits,
                                                              const ProgressHandler&) {
    const auto base = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    std::filesystem::create_directories(base);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const auto localFolder = base / folderName(repo);
    const std::string file = ModelNames::LSEEND::fileName(variant, stepSize);
    const auto sub = subPath(repo);
    const std::string relative = sub ? *sub + "/" + file : file;
    const auto bundle = localFolder / relative;
    // With an error code, exists does not throw; a failed check counts as missing.
    std::error_code error;
    if (!std::filesystem::exists(bundle, error)) {
        lseendModelLogger().info("Models not found in cache at " + bundle.string() + "; downloading " + relative +
                                 "\u2026");
        // Downloads only when the bundle is absent, then checks again, so a download that leaves
        // no bundle throws initializationFailed.
        ModelHub::downloadSubdirectory(repo, relative, localFolder, DownloadConfig::defaultConfig());
    }
    if (!std::filesystem::exists(bundle, error)) {
        throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + bundle.string() +
                                                ". " + "Expected HF path: " + file);
    }
    return std::make_shared<LSEENDModel>(bundle, computeUnits);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
    // Serialises predictions on this model, since every call writes into its input's shared output
    // arrays.
    std::lock_guard guard(lock_);
    model_->prediction(input, input.predictionOptions());
    // Warm-up is clamped to [0, chunkSize], so v is the count of valid frames.
    const std::int64_t w = std::clamp<std::int64_t>(input.warmupFrames(), 0, metadata_.chunkSize);
    const std::int64_t v = metadata_.chunkSize - w;
    const std::int64_t s = metadata_.maxSpeakers;
    // No valid frames or no speaker slots give an empty result.
    if (v < 1 || s < 1) return {};
    const auto& probs = *input.outputProbs();
    const auto& strides = probs.strides();
    // Each frame's speaker values must be contiguous for the per-row copy.
    if (strides.empty() || strides.back() != 1) {
        throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " +
                                           platform::ml::shapeDescription(strides) + ".");
    }
    // The row stride may exceed the speaker count. For example, chunkSize 8, warm-up 2,
    // maxSpeakers 4 and strides {32, 4, 1} copy rows 2 to 7 into 24 floats.
    const std::int64_t r = strides.size() > 1 ? strides[1] : s;
    const float* data = probs.data<float>();
    std::vector<float> out(static_cast<std::size_t>(v * s));
    for (std::int64_t i = 0; i < v; ++i) {
        std::memcpy(out.data() + i * s, data + (w + i) * r, static_cast<std::size_t>(s) * sizeof(float));
    }
    return out;
}

}  // namespace dorive
