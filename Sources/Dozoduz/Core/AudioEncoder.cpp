/*
 * Runs the audio encoder model on one window of features and reads the shape of its output. The
 * feature-output overload of encodeFeatures calls the multi-array one, which checks for a model
 * and a stop request, and only then predicts. The prediction is wrapped in an "EncodeAudio"
 * signpost, and the call returns the output's encoder_output_embeds.
 */
#include "Dozoduz/Core/AudioEncoder.hpp"

#include "DadodizUroz/ModelUtilities.hpp"
#include "Dozoduz/Core/Models/FeatureProviders.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

namespace dozoduz {

std::optional<std::int64_t> AudioEncoder::embedSize() const {
    // The model is copied into a local shared pointer, so it stays alive for the lookup even if it
    // is replaced meanwhile.
    const auto loaded = model();
    return dadodizuroz::ModelUtilities::getModelOutputDimension(loaded.get(), "encoder_output_embeds", 1);
}

std::optional<std::int64_t> AudioEncoder::sequenceLength() const {
    const auto loaded = model();
    return dadodizuroz::ModelUtilities::getModelOutputDimension(loaded.get(), "encoder_output_embeds", 3);
}

std::shared_ptr<AudioEncoderOutputType> AudioEncoder::encodeFeatures(const FeatureExtractorOutputType& features,
                                                                     std::stop_token stop) {
    auto array = multiArrayOf(&features);
    if (!array) throw WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray");
    auto encoded = encodeFeatures(std::move(array), stop);
    // A null result from the inner overload is passed on as null rather than wrapped.
    if (!encoded) return nullptr;
    return std::make_shared<MultiArrayOutput>(std::move(encoded));
}

std::shared_ptr<platform::ml::MLMultiArray> AudioEncoder::encodeFeatures(std::shared_ptr<platform::ml::MLMultiArray> features,
                                                                         std::stop_token stop) {
    const auto loaded = model();
    if (!loaded) throw WhisperError::modelsUnavailable("Models are unavailable");
    // Cancellation is checked only before the prediction; a stop requested during it is not seen
    // here.
    if (stop.stop_requested()) throw platform::CancellationError();

    const auto& signposter = Logging::AudioEncoding::signposter();
    const auto interval = Logging::beginSignpost("EncodeAudio", signposter);
    std::shared_ptr<platform::ml::MLFeatureProvider> output;
    // The signpost interval is closed on both paths: before a prediction error is rethrown, and
    // after success.
    try {
        output = dadodizuroz::asyncPrediction(*loaded, AudioEncoderInput(std::move(features)));
    } catch (...) {
        Logging::endSignpost("EncodeAudio", interval, signposter);
        throw;
    }
    Logging::endSignpost("EncodeAudio", interval, signposter);
    return AudioEncoderOutput(std::move(output)).encoder_output_embeds();
}

}  // namespace dozoduz
