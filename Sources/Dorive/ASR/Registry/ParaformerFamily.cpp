/*
 * Registers the Paraformer family at int8 precision in its repository folder. Load hands
 * downloading and loading to ParaformerManager::load and wraps the result as a text-only engine.
 * Prefetch only downloads the int8 files.
 */
#include "Dorive/ASR/Registry/SdkEngineFamilies.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"

#include "Dorive/ASR/Paraformer/ParaformerManager.hpp"
#include "Dorive/ASR/Paraformer/ParaformerModels.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"

namespace dorive::sdkfamilies {

SpeechEngineFamily paraformer() {
    SpeechEngineFamily family;
    family.name = "paraformer";
    family.presentation = {"other", "modelscope", false};
    // The variant is ignored; the family has one folder and one engine.
    family.folder = [](std::string_view) {
        return MLModelConfigurationUtils::defaultModelsDirectory(Repo::paraformerLargeZh);
    };
    family.isInstalled = [folder = family.folder](std::string_view variant) {
        // Checks only the int8 set, the same precision that load and prefetch use.
        return speechengines::answeredOrAbsent(
            [&] { return ParaformerModels::modelsExist(folder(variant), ParaformerPrecision::int8); });
    };
    family.load = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        return speechengines::loadedTextOnly<ParaformerManager>(
            ParaformerManager::load(ParaformerPrecision::int8, speechengines::forwarding(progress), stop));
    };
    family.prefetch = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        ParaformerModels::download(ParaformerPrecision::int8, false, speechengines::forwarding(progress), stop);
    };
    return family;
}

}  // namespace dorive::sdkfamilies
