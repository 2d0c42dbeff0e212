#pragma once

#include "DadodizUroz/ConcurrencyUtilities.hpp"
#include "Dozoduz/Core/Models/PipelineComponents.hpp"
#include "Dozoduz/Core/Models/WhisperMLModel.hpp"

namespace dozoduz {

// The audio encoder model ("AudioEncoder"): one window's log-mel features in, its embeddings out, untouched.
class AudioEncoder : public AudioEncoding, public WhisperMLModel {
public:
    AudioEncoder() = default;

    std::shared_ptr<platform::ml::MLModel> model() const override { return model_.wrappedValue(); }
    void setModel(std::shared_ptr<platform::ml::MLModel> model) override { model_.setWrappedValue(std::move(model)); }

    // Dimensions 1 and 3 of "encoder_output_embeds" ([batch, width, 1, frames]), read on every access.
    std::optional<std::int64_t> embedSize() const override;
    std::optional<std::int64_t> sequenceLength() const;

    // Throws WhisperError (audioProcessingFailed) for features that are not a multi-array, then as the
    // multi-array form.
    std::shared_ptr<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType& features,
                                                           std::stop_token stop = {}) override;
    // Throws WhisperError (modelsUnavailable) without a model; platform::CancellationError when stopped.
    std::shared_ptr<platform::ml::MLMultiArray> encodeFeatures(std::shared_ptr<platform::ml::MLMultiArray> features,
                                                               std::stop_token stop = {});

private:
    dadodizuroz::Protected<std::shared_ptr<platform::ml::MLModel>> model_;
};

}  // namespace dozoduz
