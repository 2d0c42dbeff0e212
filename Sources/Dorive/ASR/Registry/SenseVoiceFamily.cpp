/*
 * Registers the SenseVoice family at int8 encoder precision in its repository folder. Load hands
 * downloading and loading to SenseVoiceManager::load and wraps the result as a text-only engine.
 * Prefetch only downloads the int8 files and loads nothing.
 */
#include "Dorive/ASR/Registry/SdkEngineFamilies.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"

#include "Dorive/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "Dorive/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"

namespace dorive::sdkfamilies {

SpeechEngineFamily senseVoice() {
    SpeechEngineFamily family;
    family.name = "senseVoice";
    family.presentation = {"other", "modelscope", false};
    // The variant is ignored; the family has one folder and one engine.
    family.folder = [](std::string_view) {
        return MLModelConfigurationUtils::defaultModelsDirectory(Repo::senseVoiceSmall);
    };
    family.isInstalled = [folder = family.folder](std::string_view variant) {
        // Checks only the int8 set, the same precision that load and prefetch use.
        return speechengines::answeredOrAbsent(
            [&] { return SenseVoiceModels::modelsExist(folder(variant), SenseVoiceEncoderPrecision::int8); });
    };
    family.load = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        return speechengines::loadedTextOnly<SenseVoiceManager>(
            SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8, speechengines::forwarding(progress), stop));
    };
    family.prefetch = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, false, speechengines::forwarding(progress), stop);
    };
    return family;
}

}  // namespace dorive::sdkfamilies
