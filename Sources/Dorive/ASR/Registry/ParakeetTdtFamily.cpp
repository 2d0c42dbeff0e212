/*
 * Registers the Parakeet TDT family, whose variant string names a model version: v2, v3,
 * tdtCtc110m or tdtJa. The version picks both the repository folder and the encoder precision.
 * Load downloads any missing files and loads the set into an AsrManager with the default
 * configuration. Each transcription then decodes from a fresh decoder state with an optional
 * language hint. Prefetch runs the same download and load and discards the result.
 */
#include "Dorive/ASR/Registry/SdkEngineFamilies.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Dorive/Shared/TokenLanguageFilter.hpp"

#include <stdexcept>

namespace dorive::sdkfamilies {

namespace {

using speechengines::forwarding;

// Exact string comparison against each version's case name, so "v3" gives v3 while "V3" or ""
// throws invalid_argument.
AsrModelVersion tdtVersion(std::string_view variant) {
    for (const auto version : {AsrModelVersion::v2, AsrModelVersion::v3, AsrModelVersion::tdtCtc110m,
                               AsrModelVersion::tdtJa}) {
        if (caseName(version) == variant) return version;
    }
    throw std::invalid_argument("no Parakeet TDT version " + std::string(variant));
}

// The v3 model runs with its second-generation int8 encoder; the other versions have one encoder.
ParakeetEncoderPrecision tdtPrecision(AsrModelVersion version) {
    return version == AsrModelVersion::v3 ? ParakeetEncoderPrecision::int8V2 : ParakeetEncoderPrecision::int8;
}

// Downloads the version's set when it is not on disk yet, then loads it.
AsrModels fetchTdtModels(AsrModelVersion version, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
    const auto precision = tdtPrecision(version);
    const auto folder = AsrModels::download(std::nullopt, false, version, precision, forwarding(progress), stop);
    // Loads with the same version and precision as the download, so the loaded set is the one just
    // fetched.
    return AsrModels::load(folder, std::nullopt, version, precision, std::nullopt, forwarding(progress), stop);
}

}  // namespace

SpeechEngineFamily parakeetTdt() {
    SpeechEngineFamily family;
    family.name = "tdt";
    family.presentation = {"parakeet", "nvidia", true};
    family.folder = [](std::string_view variant) {
        return MLModelConfigurationUtils::defaultModelsDirectory(repository(tdtVersion(variant)));
    };
    family.isInstalled = [folder = family.folder](std::string_view variant) {
        return speechengines::answeredOrAbsent([&] {
            const auto version = tdtVersion(variant);
            return AsrModels::modelsExist(folder(variant), version, tdtPrecision(version));
        });
    };
    family.load = [](std::string_view variant, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        auto engine = std::make_shared<AsrManager>(ASRConfig::defaultConfig(),
                                                   fetchTdtModels(tdtVersion(variant), progress, stop));
        return speechengines::loadedWith<AsrManager>(std::move(engine), [](AsrManager& manager,
                                                                           std::span<const float> samples,
                                                                           const std::optional<std::string>& language) {
            // A new decoder state per transcription, sized by the manager's layer count, so no
            // decoder context carries over between dictations.
            TdtDecoderState state(manager.decoderLayerCount());
            // An unrecognized language code becomes nullopt, meaning no language hint, rather than
            // an error.
            const auto spoken = language ? languageFromRawValue(*language) : std::nullopt;
            // transcribe takes a vector, so the span's samples are copied here.
            auto result = manager.transcribe(std::vector<float>(samples.begin(), samples.end()), state, spoken);
            return EngineTranscript{std::move(result.text), std::move(result.tokenTimings), std::nullopt};
        });
    };
    // Loading once compiles; the set is dropped.
    family.prefetch = [](std::string_view variant, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        fetchTdtModels(tdtVersion(variant), progress, stop);
    };
    return family;
}

}  // namespace dorive::sdkfamilies
