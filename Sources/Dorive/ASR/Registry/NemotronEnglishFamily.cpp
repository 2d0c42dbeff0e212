/*
 * Registers the English Nemotron streaming family at the 2240 ms chunk size. Each load creates one
 * engine and loads its models. Each transcription resets that engine, feeds the whole recording as
 * a single buffer, and finishes to collect text with token timings. Prefetch runs the same load
 * and drops the engine.
 */
#include "Dorive/ASR/Registry/SdkEngineFamilies.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"

namespace dorive::sdkfamilies {

namespace {

std::shared_ptr<StreamingNemotronAsrManager> loadNemotronEnglishEngine(const SpeechEngineFamily::Progress& progress,
                                                                      std::stop_token stop) {
    // Default configuration with 2240 ms chunks.
    auto engine = std::make_shared<StreamingNemotronAsrManager>(std::nullopt, NemotronChunkSize::ms2240);
    engine->loadModels(std::nullopt, std::nullopt, speechengines::forwarding(progress), stop);
    return engine;
}

}  // namespace

SpeechEngineFamily nemotronEnglish() {
    SpeechEngineFamily family;
    family.name = "nemotronEnglish";
    family.presentation = {"nemotron", "nvidia", true};
    family.folder = [](std::string_view) {
        return MLModelConfigurationUtils::defaultModelsDirectory(Repo::nemotronStreaming2240);
    };
    family.isInstalled = [folder = family.folder](std::string_view variant) {
        namespace names = ModelNames::NemotronStreaming;
        // Four files must exist: int8 encoder, decoder, joint and tokenizer; any missing one means
        // not installed.
        return speechengines::allExist(folder(variant),
                                       {names::encoderInt8File, names::decoderFile, names::jointFile, names::tokenizer});
    };
    family.load = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        return speechengines::loadedWith<StreamingNemotronAsrManager>(
            loadNemotronEnglishEngine(progress, stop),
            [](StreamingNemotronAsrManager& engine, std::span<const float> samples, const std::optional<std::string>&) {
                // The engine is reused across dictations, so its streaming state is cleared before
                // each one.
                engine.reset();
                // The whole recording goes in one process call, with the buffer length equal to
                // the sample count and no padding.
                engine.process(speechengines::audioBuffer(samples, samples.size()));
                // Text and timings come from this one finish call, so they describe the same
                // decoding.
                auto finished = engine.finishWithTokenTimings();
                return EngineTranscript{std::move(finished.text), std::move(finished.timings), std::nullopt};
            });
    };
    family.prefetch = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        loadNemotronEnglishEngine(progress, stop);
    };
    return family;
}

}  // namespace dorive::sdkfamilies
