/*
 * Registers the Parakeet end-of-utterance streaming family at the 320 ms chunk size. Each load
 * builds one engine whose set is loaded beneath the models root. Each transcription resets the
 * engine, feeds the recording padded to whole windows, and turns the returned token start times
 * into token timings. Prefetch loads an engine and drops it.
 */
#include "Dorive/ASR/Registry/SdkEngineFamilies.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"

#include "Dorive/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"

namespace dorive::sdkfamilies {

namespace {

// The models root itself is the base folder, so the set lands in "parakeet-eou-streaming/320ms" beneath it.
std::shared_ptr<StreamingEouAsrManager> loadEouEngine(const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
    // Default model configuration with 320 ms chunks; 1280 and false are fixed constructor
    // arguments.
    auto engine = std::make_shared<StreamingEouAsrManager>(platform::ml::MLModelConfiguration{},
                                                           StreamingChunkSize::ms320, 1280, false);
    engine->loadModels(MLModelConfigurationUtils::defaultModelsDirectory(), std::nullopt,
                       speechengines::forwarding(progress), stop);
    return engine;
}

}  // namespace

// Rounds up to the next multiple of 10,080. For example, 0 stays 0, 10,080 stays 10,080, 10,081
// becomes 20,160, and 25,000 leaves rest 4,840 and becomes 30,240.
std::size_t eouPaddedCount(std::size_t count) {
    constexpr std::size_t window = 10080;
    const std::size_t rest = count % window;
    return rest == 0 ? count : count + (window - rest);
}

SpeechEngineFamily parakeetEou() {
    SpeechEngineFamily family;
    family.name = "eou";
    family.presentation = {"parakeet", "nvidia", true};
    family.folder = [](std::string_view) {
        return MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetEou320);
    };
    family.isInstalled = [folder = family.folder](std::string_view variant) {
        const auto& required = ModelNames::ParakeetEOU::requiredModels();
        return speechengines::allExist(folder(variant), std::vector<std::string_view>(required.begin(), required.end()));
    };
    family.load = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        return speechengines::loadedWith<StreamingEouAsrManager>(
            loadEouEngine(progress, stop),
            [](StreamingEouAsrManager& engine, std::span<const float> samples, const std::optional<std::string>&) {
                // The engine is reused across dictations, so its state is cleared first.
                engine.reset();
                // audioBuffer receives the padded length, so the part beyond samples.size() is the
                // zero padding.
                engine.process(speechengines::audioBuffer(samples, eouPaddedCount(samples.size())));
                // Text and words come from the same tokens, the final flush's included.
                auto finished = engine.finishWithTokenTimestamps();
                return EngineTranscript{
                    std::move(finished.text),
                    speechengines::tokenTimingsFromStartTimes(finished.rawTokenStrings, finished.tokenTimestampsMs),
                    std::nullopt};
            });
    };
    family.prefetch = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        loadEouEngine(progress, stop);
    };
    return family;
}

}  // namespace dorive::sdkfamilies
