/*
 * Registers the multilingual Nemotron family, fixed to the "auto" language set at 2240 ms. Load
 * fetches that variant, preloads its shared models and attaches them to one engine. Each
 * transcription resets the engine, sets the requested language or none, processes all samples and
 * finishes with token timings. Prefetch only fetches.
 */
#include "Dorive/ASR/Registry/SdkEngineFamilies.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/ModelNames.hpp"

namespace dorive::sdkfamilies {

namespace {

using MultilingualManager = StreamingNemotronMultilingualAsrManager;

// The "auto" family at 2240 ms from the SDK's models folder.
std::filesystem::path fetchMultilingualAuto(const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
    // Returns the variant's folder on disk, which load then preloads from.
    return MultilingualManager::downloadVariant("auto", 2240, std::nullopt, speechengines::forwarding(progress), stop);
}

}  // namespace

SpeechEngineFamily nemotronMultilingual() {
    SpeechEngineFamily family;
    family.name = "nemotronMultilingual";
    family.presentation = {"nemotron", "nvidia", true};
    family.folder = [](std::string_view) {
        // Built from the same "auto" language and 2240 ms chunk that fetchMultilingualAuto
        // requests, placed under the repository folder.
        return MLModelConfigurationUtils::defaultModelsDirectory(Repo::nemotronMultilingual) /
               (MultilingualManager::languageDirectory("auto") + "/2240ms");
    };
    family.isInstalled = [folder = family.folder](std::string_view variant) {
        namespace names = ModelNames::NemotronMultilingualStreaming;
        // Three files must exist: encoder, tokenizer and metadata.
        return speechengines::allExist(folder(variant), {names::encoderFile, names::tokenizer, names::metadata});
    };
    // Preloaded and attached to one engine, which keeps its own references to the shared models.
    family.load = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        const auto shared = MultilingualManager::preloadShared(fetchMultilingualAuto(progress, stop));
        auto engine = std::make_shared<MultilingualManager>();
        engine->loadFromShared(shared);
        return speechengines::loadedWith<MultilingualManager>(
            std::move(engine),
            [](MultilingualManager& engine, std::span<const float> samples, const std::optional<std::string>& language) {
                // Reset first so nothing from the previous dictation carries over; the language is
                // then set on every call, including to none.
                engine.reset();
                engine.setLanguage(language);
                // The span is handed to process directly, with no audio buffer wrapping and no
                // padding.
                engine.process(samples);
                auto finished = engine.finishWithTokenTimings();
                return EngineTranscript{std::move(finished.text), std::move(finished.timings), std::nullopt};
            });
    };
    family.prefetch = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        fetchMultilingualAuto(progress, stop);
    };
    return family;
}

}  // namespace dorive::sdkfamilies
