#pragma once

#include "Dorive/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Dorive/Diarizer/LS-EEND/LSEENDState.hpp"
#include "Dorive/Shared/Download/DownloadTypes.hpp"
#include "Dorive/Shared/ModelNames.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLPredictionOptions.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace dorive {

// What one LS-EEND call reads and writes: the chunk's features and decoder mask, the probability buffer and the
// recurrent state, whose tensors are bound as the model's output backings so that each call advances the state
// in place. Reused for every chunk; the caller must not refill it while a call on it runs.
class LSEENDInput : public platform::ml::MLFeatureProvider {
public:
    // Allocates the buffers; with no state, a fresh zero one. Allocation errors pass through.
    explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    const LSEENDState& state() const { return state_; }
    // Replaces the state the model reads and writes (its tensors become the output backings).
    void setState(LSEENDState state);
    std::int64_t warmupFrames() const { return warmupFrames_; }
    void setWarmupFrames(std::int64_t frames) { warmupFrames_ = frames; }
    const std::shared_ptr<platform::ml::MLMultiArray>& melFeatures() const { return melFeatures_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& decoderMask() const { return decoderMask_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& outputProbs() const { return outputProbs_; }
    const platform::ml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }

    // Copies the mask, then the features, into the input (LSEENDError invalidInputSize "Input size mismatch:
    // new=<given> expected=<required>" when a count differs; the mask is then already copied if only the
    // features mismatch). Without warmupFrames, the number of zero mask entries.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<std::int64_t> warmupFrames = std::nullopt);
    // The six state tensors become zero.
    void resetState() { state_.reset(); }

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& featureName) const override;

private:
    void refreshOutputBackings();

    LSEENDState state_;
    std::shared_ptr<platform::ml::MLMultiArray> melFeatures_;
    std::shared_ptr<platform::ml::MLMultiArray> decoderMask_;
    std::shared_ptr<platform::ml::MLMultiArray> outputProbs_;
    platform::ml::MLPredictionOptions predictionOptions_;
    std::int64_t warmupFrames_ = 0;
};

// A loaded LS-EEND bundle with the geometry it declares. One call at a time (a lock covers each call).
class LSEENDModel {
public:
    // Loads a compiled bundle with the compute units and reads its "config" metadata document. LSEENDError
    // initializationFailed "No `config` found in model metadata" without it; the document's decoding errors
    // and the runtime's loading errors pass through.
    LSEENDModel(const std::filesystem::path& modelURL, platform::ml::MLComputeUnits computeUnits);

    // The bundle of a variant and step size, downloaded from the hub first when it is not in the cache folder
    // (cacheDirectory, else the SDK's models folder). The progress handler is accepted and not called.
    static std::shared_ptr<LSEENDModel> loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                            ModelNames::LSEEND::StepSize stepSize,
                                                            const std::optional<std::filesystem::path>& cacheDirectory,
                                                            platform::ml::MLComputeUnits computeUnits,
                                                            const ProgressHandler& progressHandler = {});

    const LSEENDMetadata& metadata() const { return metadata_; }
    const std::shared_ptr<platform::ml::MLModel>& model() const { return model_; }

    // One call: (chunkSize - warmupFrames) x maxSpeakers probabilities, frame-major, the warm-up frames
    // dropped; the state advances in place even when nothing is returned. LSEENDError inferenceFailed when the
    // probability buffer is not contiguous in its innermost dimension; the runtime's errors pass through.
    std::vector<float> predict(LSEENDInput& input) const;

private:
    LSEENDMetadata metadata_;
    std::shared_ptr<platform::ml::MLModel> model_;
    mutable std::mutex lock_;
};

}  // namespace dorive
