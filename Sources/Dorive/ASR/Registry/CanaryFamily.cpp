/*
 * Registers the Canary engine family with int4 models in one repository folder. Load downloads and
 * loads a single model set that every transcription shares. Each transcription then builds a
 * short-lived CanaryManager whose prompt carries the requested language. Prefetch only downloads;
 * it loads nothing.
 */
#include "Dorive/ASR/Registry/SdkEngineFamilies.hpp"
#include "Dorive/ASR/Registry/SpeechEngineSupport.hpp"

#include "Dorive/ASR/Canary/CanaryConfig.hpp"
#include "Dorive/ASR/Canary/CanaryManager.hpp"
#include "Dorive/ASR/Canary/CanaryModels.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Log/Log.hpp"

#include <limits>

namespace dorive::sdkfamilies {

namespace {

// The English transcription prompt with its two language slots set to the language's tag ("<|ru|>") when the
// vocabulary has one; otherwise (logged for the caller, whose log speaks Russian) the English prompt.
std::vector<std::int32_t> canaryPrompt(const std::optional<std::string>& language, const CanaryModels& models,
                                       const platform::Logger& log) {
    auto prompt = CanaryConfig::promptEnTranscribePnc();
    // Slots 4 and 5 are overwritten below, so a prompt shorter than six tokens is returned
    // unchanged, as is the prompt when no language is asked for.
    if (!language || prompt.size() < 6) return prompt;
    const std::string tag = "<|" + *language + "|>";
    if (models.tokenizer) {
        // Linear scan for a piece that equals the tag exactly. With no tokenizer, the scan is
        // skipped and the English fallback below is taken.
        for (const auto& [id, piece] : models.tokenizer->vocabulary()) {
            if (piece != tag) continue;
            // An id outside the int32 range ends the search and falls through to the English
            // prompt, since the prompt holds 32-bit tokens.
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) break;
            // Both language slots get the same id: for tag "<|de|>" with id 42, prompt[4] and
            // prompt[5] both become 42.
            prompt[4] = prompt[5] = static_cast<std::int32_t>(id);
            return prompt;
        }
    }
    log.error("Canary: нет языкового токена " + tag + ", остаюсь на английском");
    return prompt;
}

}  // namespace

SpeechEngineFamily canary(const platform::Logger& log) {
    SpeechEngineFamily family;
    family.name = "canary";
    family.presentation = {"other", "nvidia", false};
    // The variant is ignored; the family has a single folder.
    family.folder = [](std::string_view) { return MLModelConfigurationUtils::defaultModelsDirectory(Repo::canary1bV2); };
    // Captures a copy of the folder function, so the check does not depend on this local family
    // object living on.
    family.isInstalled = [folder = family.folder](std::string_view variant) {
        return speechengines::answeredOrAbsent(
            [&] { return CanaryModels::modelsExist(folder(variant), CanaryPrecision::int4); });
    };
    // The model set is shared; the engine, which holds one prompt, is built for every dictation.
    family.load = [&log](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        auto models = std::make_shared<const CanaryModels>(
            CanaryModels::downloadAndLoad(CanaryPrecision::int4, speechengines::forwarding(progress), stop));
        // The transcribe lambda captures log by reference, so the Logger passed to canary() must
        // outlive every engine this load returns.
        return speechengines::loadedWith<const CanaryModels>(
            std::move(models),
            [&log](const CanaryModels& models, std::span<const float> samples,
                   const std::optional<std::string>& language) {
                // A fresh manager per call keeps one dictation's language prompt from reaching the
                // next.
                CanaryManager engine(models, canaryPrompt(language, models, log));
                // Only text comes back; both timing fields stay empty.
                return EngineTranscript{engine.transcribe(samples), std::nullopt, std::nullopt};
            });
    };
    family.prefetch = [](std::string_view, const SpeechEngineFamily::Progress& progress, std::stop_token stop) {
        // Only fetches the int4 files, so nothing is loaded or compiled here.
        CanaryModels::download(CanaryPrecision::int4, false, speechengines::forwarding(progress), stop);
    };
    return family;
}

}  // namespace dorive::sdkfamilies
