/*
 * Runs the mel-spectrogram model on one window of audio samples and reports the sizes that model
 * declares. The model is read from its guarded holder on each call, so a `setModel` between calls
 * takes effect at the next one. `logMelSpectrogram` checks the input, the model and cancellation
 * in that order, then runs a single prediction inside a signpost interval and wraps the
 * "melspectrogram_features" tensor as the result.
 */
#include "Dozoduz/Core/FeatureExtractor.hpp"

#include "DadodizUroz/ModelUtilities.hpp"
#include "Dozoduz/Core/Models/FeatureProviders.hpp"
#include "Dozoduz/Utilities/Logging.hpp"
#include "Dozoduz/Utilities/WhisperError.hpp"
#include "Platform/Concurrency/CancellationError.hpp"

namespace dozoduz {

std::optional<std::int64_t> FeatureExtractor::melCount() const {
    const auto loaded = model();
    return dadodizuroz::ModelUtilities::getModelOutputDimension(loaded.get(), "melspectrogram_features", 1);
}

std::optional<std::int64_t> FeatureExtractor::windowSamples() const {
    const auto loaded = model();
    return dadodizuroz::ModelUtilities::getModelInputDimension(loaded.get(), "audio", 0);
}

std::shared_ptr<FeatureExtractorOutputType> FeatureExtractor::logMelSpectrogram(const AudioProcessorOutputType& fromAudio,
                                                                                std::stop_token stop) {
    auto audio = multiArrayOf(&fromAudio);
    if (!audio) throw WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray");
    const auto loaded = model();
    if (!loaded) throw WhisperError::modelsUnavailable("Models are unavailable");
    // Cancellation is checked only once, here; the stop token is not passed to the prediction, so
    // a stop requested while it runs is not seen by this method.
    if (stop.stop_requested()) throw platform::CancellationError();

    const auto& signposter = Logging::FeatureExtractor::signposter();
    const auto interval = Logging::beginSignpost("ExtractAudioFeatures", signposter);
    std::shared_ptr<platform::ml::MLFeatureProvider> output;
    try {
        output = dadodizuroz::asyncPrediction(*loaded, MelSpectrogramInput(std::move(audio)));
    } catch (...) {
        Logging::endSignpost("ExtractAudioFeatures", interval, signposter);
        throw;
    }
    Logging::endSignpost("ExtractAudioFeatures", interval, signposter);
    return std::make_shared<MultiArrayOutput>(MelSpectrogramOutput(std::move(output)).melspectrogramFeatures());
}

}  // namespace dozoduz
