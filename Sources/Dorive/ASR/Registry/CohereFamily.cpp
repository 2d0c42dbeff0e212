/*
 * Registers the Cohere transcription family, whose files live in one repository folder. Both load
 * and prefetch go through fetchCohere, which skips the network when every required model is
 * already present. Load builds the models and a pipeline with a default mel front end once. Each
 * transcription runs the long-form pipeline on that shared pair, in the requested language or
 * English.
 */
#include "Dorive/ASR/Registry/SdkEngineFamilies.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"

#include "Dorive/ASR/Cohere/CoherePipeline.hpp"
#include "Dorive/ASR/Shared/OfflineModelSet.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"

namespace dorive::sdkfamilies {

namespace {

// The pipeline with its front end, and the models it runs.
struct LoadedCohere {
    // Pipeline and models are kept together in one const object, so the loaded engine owns both
    // for as long as it lives.
    CoherePipeline pipeline;
    CoherePipeline::LoadedModels models;
};

// The repository lands in its own folder under the models root. A complete folder is used as it is, so an
// installed model loads without the network.
std::filesystem::path fetchCohere(const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
    constexpr auto repo = Repo::cohereTranscribeCoreml;
    const auto folder = MLModelConfigurationUtils::defaultModelsDirectory(repo);
    // Complete means every name in requiredModels is present; otherwise the download below runs.
    if (OfflineModelSet::filesComplete(folder, ModelNames::CohereTranscribe::requiredModels())) return folder;
    // The download targets the models root, while the function returns the repository folder
    // computed above.
    ModelHub::download(repo, MLModelConfigurationUtils::defaultModelsDirectory(), std::nullopt, {},
                       DownloadConfig::defaultConfig(), speechengines::forwarding(progress), std::nullopt, stop);
    return folder;
}

}  // namespace

SpeechEngineFamily cohere() {
    SpeechEngineFamily family;
    family.name = "cohere";
    family.presentation = {"other", "cohere", false};
    family.folder = [](std::string_view) {
        return MLModelConfigurationUtils::defaultModelsDirectory(Repo::cohereTranscribeCoreml);
    };
    family.isInstalled = [folder = family.folder](std::string_view variant) {
        const auto& required = ModelNames::CohereTranscribe::requiredModels();
        // Every required model name must exist in the folder; requiredModels is copied into
        // string_views for allExist.
        return speechengines::allExist(folder(variant), std::vector<std::string_view>(required.begin(), required.end()));
    };
    family.load = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        const auto folder = fetchCohere(progress, stop);
        // The same folder is given for all three model locations, and all compute units are
        // allowed.
        auto models = CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2,
                                                 platform::ml::MLComputeUnits::all);
        // The mel front end is built with its default configuration.
        CoherePipeline pipeline(std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config{}));
        // Languages Cohere does not speak fall back to English rather than failing the dictation.
        return speechengines::loadedWith<const LoadedCohere>(
            std::make_shared<const LoadedCohere>(LoadedCohere{std::move(pipeline), std::move(models)}),
            [](const LoadedCohere& cohere, std::span<const float> samples, const std::optional<std::string>& language) {
                const auto spoken = language ? CohereAsrConfig::language(*language) : std::nullopt;
                // 108, 1.1f and 3 are fixed transcribeLong arguments, identical on every call;
                // only the result's text is kept.
                auto result = cohere.pipeline.transcribeLong(samples, cohere.models,
                                                             spoken.value_or(CohereAsrConfig::Language::english), 108,
                                                             1.1f, 3);
                return EngineTranscript{std::move(result.text), std::nullopt, std::nullopt};
            });
    };
    family.prefetch = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        // The returned folder is discarded, since prefetch only needs the files on disk.
        fetchCohere(progress, stop);
    };
    return family;
}

}  // namespace dorive::sdkfamilies
