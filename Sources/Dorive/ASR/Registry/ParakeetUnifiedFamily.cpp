/*
 * Registers the unified Parakeet family for offline use. Load builds one engine with 13/13 context
 * and an int8 encoder, then loads its models. Each transcription hands all samples to
 * transcribeWithTimings and keeps text and token timings. Installed means the repository folder
 * lists at least one compiled model.
 */
#include "Dorive/ASR/Registry/SdkEngineFamilies.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"

#include "Dorive/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"

namespace dorive::sdkfamilies {

namespace {

// The unified engine in offline use: 15 s windows of the 70/13/13 geometry, int8 encoder.
std::shared_ptr<UnifiedAsrManager> loadUnifiedEngine(const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
    auto engine = std::make_shared<UnifiedAsrManager>(std::nullopt, UnifiedConfig::withContext(13, 13),
                                                      UnifiedEncoderPrecision::int8);
    engine->loadModels(std::nullopt, std::nullopt, speechengines::forwarding(progress), stop);
    return engine;
}

// The set counts as there as soon as its folder lists a compiled model.
bool listsCompiledModel(const std::filesystem::path& folder) {
    // The error_code overload of the iterator constructor reports a missing or unreadable folder
    // as not installed instead of throwing.
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return false;
    for (const auto& item : entries) {
        // Only top-level entries are checked, and any single name ending in .mlmodelc is enough.
        if (item.path().filename().string().ends_with(".mlmodelc")) return true;
    }
    return false;
}

}  // namespace

SpeechEngineFamily parakeetUnified() {
    SpeechEngineFamily family;
    family.name = "unified";
    family.presentation = {"parakeet", "nvidia", true};
    family.folder = [](std::string_view) {
        return MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetUnified);
    };
    family.isInstalled = [folder = family.folder](std::string_view variant) {
        return listsCompiledModel(folder(variant));
    };
    family.load = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        return speechengines::loadedWith<UnifiedAsrManager>(
            loadUnifiedEngine(progress, stop),
            [](UnifiedAsrManager& engine, std::span<const float> samples, const std::optional<std::string>&) {
                // The language is ignored; the whole recording goes in one call, and only text and
                // token timings are kept.
                auto result = engine.transcribeWithTimings(samples);
                return EngineTranscript{std::move(result.text), std::move(result.tokenTimings), std::nullopt};
            });
    };
    // A throw-away engine: loading once compiles.
    family.prefetch = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        loadUnifiedEngine(progress, stop);
    };
    return family;
}

}  // namespace dorive::sdkfamilies
