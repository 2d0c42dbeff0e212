#pragma once

#include "DadodizUroz/ConcurrencyUtilities.hpp"
#include "Dozoduz/Core/Models/PipelineComponents.hpp"
#include "Dozoduz/Core/Models/WhisperMLModel.hpp"

namespace dozoduz {

// The log-mel model ("MelSpectrogram"): one window of samples in, its log-mel features out, untouched.
class FeatureExtractor : public FeatureExtracting, public WhisperMLModel {
public:
    FeatureExtractor() = default;

    std::shared_ptr<platform::ml::MLModel> model() const override { return model_.wrappedValue(); }
    void setModel(std::shared_ptr<platform::ml::MLModel> model) override { model_.setWrappedValue(std::move(model)); }

    // Mel bands (dimension 1 of "melspectrogram_features") and window length (dimension 0 of "audio"), read
    // from the loaded model on every access; nothing without a model or such a feature.
    std::optional<std::int64_t> melCount() const override;
    std::optional<std::int64_t> windowSamples() const override;

    // Throws WhisperError: audioProcessingFailed for an input that is not a multi-array (checked first),
    // modelsUnavailable without a model; platform::CancellationError when stopped before the prediction.
    std::shared_ptr<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType& fromAudio,
                                                                  std::stop_token stop = {}) override;

private:
    dadodizuroz::Protected<std::shared_ptr<platform::ml::MLModel>> model_;
};

}  // namespace dozoduz
