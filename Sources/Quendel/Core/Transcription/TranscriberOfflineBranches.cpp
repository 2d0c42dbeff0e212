/*
 * Builds, fetches and runs the offline speech engines, with up to three functions per engine. A
 * load downloads the files when needed and returns a ready, shared engine or model set. A
 * prefetch, where one is defined, only puts the files on disk. A transcribe turns a span of
 * samples into RecognizedText. Progress goes through forwarding, and each download and load takes
 * the caller's stop token. Only the TDT and unified branches return timed words; the others give
 * text with an empty word list. Canary shares one model set and builds its engine per call, and
 * Cohere bundles a pipeline with its models in a CohereBranch.
 */
#include "Quendel/Core/Transcription/TranscriberBranches.hpp"

#include "Quendel/Core/Support/Log.hpp"

#include "Dorive/ASR/Canary/CanaryConfig.hpp"
#include "Dorive/ASR/Canary/CanaryManager.hpp"
#include "Dorive/ASR/Canary/CanaryModels.hpp"
#include "Dorive/ASR/Paraformer/ParaformerManager.hpp"
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Dorive/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "Dorive/ASR/Shared/OfflineModelSet.hpp"
#include "Dorive/Shared/Download/ModelHub.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"

#include <limits>
#include <vector>

namespace quendel::branches {

namespace {

// The v3 model runs with its second-generation int8 encoder; the other versions have one encoder.
dorive::ParakeetEncoderPrecision tdtPrecision(speechsdk::AsrModelVersion version) {
    return version == speechsdk::AsrModelVersion::v3 ? dorive::ParakeetEncoderPrecision::int8V2
                                                     : dorive::ParakeetEncoderPrecision::int8;
}

// Downloads the version's set when it is not on disk yet, then loads it.
dorive::AsrModels fetchTdtModels(speechsdk::AsrModelVersion version, const Progress& progress, std::stop_token stop) {
    // Both calls below get the same version and precision, so the load reads the set the download
    // has just placed in folder.
    const auto precision = tdtPrecision(version);
    // The folder returned by download, not a path built here, is what load is given.
    const auto folder = dorive::AsrModels::download(std::nullopt, false, version, precision, forwarding(progress), stop);
    return dorive::AsrModels::load(folder, std::nullopt, version, precision, std::nullopt, forwarding(progress), stop);
}

}  // namespace

std::shared_ptr<dorive::AsrManager> loadTdt(speechsdk::AsrModelVersion version, const Progress& progress,
                                            std::stop_token stop) {
    // The engine is built with the library's default configuration only after the models are
    // fetched, so an exception from the download or load leaves no engine behind.
    return std::make_shared<dorive::AsrManager>(dorive::ASRConfig::defaultConfig(),
                                                fetchTdtModels(version, progress, stop));
}

void prefetchTdt(speechsdk::AsrModelVersion version, const Progress& progress, std::stop_token stop) {
    fetchTdtModels(version, progress, stop);  // loading once compiles; the set is dropped
}

RecognizedText transcribeTdt(dorive::AsrManager& engine, std::span<const float> samples, const Language& language) {
    // A fresh decoder state, sized to the engine's decoder layer count, is made on every call, so
    // nothing decoded in one dictation carries into the next.
    dorive::TdtDecoderState state(engine.decoderLayerCount());
    // No language gives std::nullopt; otherwise the code goes through languageFromRawValue and the
    // result is passed on as the spoken language.
    const auto spoken = language ? dorive::languageFromRawValue(*language) : std::nullopt;
    // The engine takes its own vector, so the samples are copied here.
    const auto result = engine.transcribe(std::vector<float>(samples.begin(), samples.end()), state, spoken);
    // The words come from the engine's token timings through Transcriber::words.
    return {result.text, Transcriber::words(result.tokenTimings)};
}

// The unified engine in offline use: 15 s windows of the 70/13/13 geometry, int8 encoder.
std::shared_ptr<dorive::UnifiedAsrManager> loadUnified(const Progress& progress, std::stop_token stop) {
    auto engine = std::make_shared<dorive::UnifiedAsrManager>(std::nullopt, dorive::UnifiedConfig::withContext(13, 13),
                                                              dorive::UnifiedEncoderPrecision::int8);
    engine->loadModels(std::nullopt, std::nullopt, forwarding(progress), stop);
    return engine;
}

RecognizedText transcribeUnified(dorive::UnifiedAsrManager& engine, std::span<const float> samples) {
    // transcribeWithTimings reads the span directly, so nothing is copied here, and its token
    // timings become the words.
    const auto result = engine.transcribeWithTimings(samples);
    return {result.text, Transcriber::words(result.tokenTimings)};
}

std::shared_ptr<dorive::ParaformerManager> loadParaformer(const Progress& progress, std::stop_token stop) {
    // The int8 precision matches prefetchParaformer, so a prefetch puts on disk the same set a
    // later load uses.
    return dorive::ParaformerManager::load(dorive::ParaformerPrecision::int8, forwarding(progress), stop);
}

void prefetchParaformer(const Progress& progress, std::stop_token stop) {
    dorive::ParaformerModels::download(dorive::ParaformerPrecision::int8, false, forwarding(progress), stop);
}

RecognizedText transcribeParaformer(dorive::ParaformerManager& engine, std::span<const float> samples) {
    // The engine yields only text, so this branch gives no word timings.
    return {engine.transcribe(samples), {}};
}

std::shared_ptr<const dorive::CanaryModels> loadCanary(const Progress& progress, std::stop_token stop) {
    // The set returned by downloadAndLoad is held in a shared const object that every
    // transcribeCanary call reads without changing it.
    return std::make_shared<const dorive::CanaryModels>(
        dorive::CanaryModels::downloadAndLoad(dorive::CanaryPrecision::int4, forwarding(progress), stop));
}

void prefetchCanary(const Progress& progress, std::stop_token stop) {
    // Uses the same int4 precision as loadCanary, so the prefetched files are the ones the load
    // needs.
    dorive::CanaryModels::download(dorive::CanaryPrecision::int4, false, forwarding(progress), stop);
}

std::vector<std::int32_t> canaryPrompt(const Language& language, const dorive::CanaryModels& models) {
    // Every prompt starts from promptEnTranscribePnc; at most slots 4 and 5 are replaced.
    auto prompt = dorive::CanaryConfig::promptEnTranscribePnc();
    // With no language, or a prompt of fewer than six tokens (so indices 4 and 5 would not exist),
    // the base prompt is returned untouched and nothing is logged.
    if (!language || prompt.size() < 6) return prompt;
    // For example, a language of "de" is looked up as the vocabulary piece "<|de|>".
    const std::string tag = "<|" + *language + "|>";
    if (models.tokenizer) {
        // The vocabulary is scanned for the first piece equal to the tag; a missing tokenizer
        // skips the scan and goes straight to the log below.
        for (const auto& [id, piece] : models.tokenizer->vocabulary()) {
            if (piece != tag) continue;
            // An id that does not fit in int32 ends the scan without touching the prompt, so the
            // English prompt is kept.
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) break;
            // Both slots get the same id, and the first matching piece wins.
            prompt[4] = prompt[5] = static_cast<std::int32_t>(id);
            return prompt;
        }
    }
    // Reached when there is no tokenizer, no piece matches, or the id is out of range; the
    // dictation still runs, with the unchanged prompt.
    Log::logger().error("Canary: нет языкового токена " + tag + ", остаюсь на английском");
    return prompt;
}

// The model set is shared; the engine, which holds one prompt, is built for every dictation.
RecognizedText transcribeCanary(const dorive::CanaryModels& models, std::span<const float> samples,
                                const Language& language) {
    // The prompt is resolved on each call, so the vocabulary scan runs on every dictation.
    dorive::CanaryManager engine(models, canaryPrompt(language, models));
    return {engine.transcribe(samples), {}};
}

std::shared_ptr<dorive::SenseVoiceManager> loadSenseVoice(const Progress& progress, std::stop_token stop) {
    // int8 is the precision prefetchSenseVoice downloads too.
    return dorive::SenseVoiceManager::load(dorive::SenseVoiceEncoderPrecision::int8, forwarding(progress), stop);
}

void prefetchSenseVoice(const Progress& progress, std::stop_token stop) {
    dorive::SenseVoiceModels::download(dorive::SenseVoiceEncoderPrecision::int8, false, forwarding(progress), stop);
}

RecognizedText transcribeSenseVoice(dorive::SenseVoiceManager& engine, std::span<const float> samples) {
    return {engine.transcribe(samples), {}};
}

namespace {

// The repository lands in its own folder under the models root. A complete folder is used as it is, so an
// installed model loads without the network.
std::filesystem::path fetchCohere(const Progress& progress, std::stop_token stop) {
    constexpr auto repo = dorive::Repo::cohereTranscribeCoreml;
    const auto folder = dorive::MLModelConfigurationUtils::defaultModelsDirectory(repo);
    // Only the names in requiredModels are checked; if any is missing, a download is started
    // through ModelHub.
    if (dorive::OfflineModelSet::filesComplete(folder, dorive::ModelNames::CohereTranscribe::requiredModels())) {
        return folder;
    }
    dorive::ModelHub::download(repo, dorive::MLModelConfigurationUtils::defaultModelsDirectory(), std::nullopt, {},
                               dorive::DownloadConfig::defaultConfig(), forwarding(progress), std::nullopt, stop);
    // The folder is returned after the download without a second completeness check.
    return folder;
}

}  // namespace

std::shared_ptr<const CohereBranch> loadCohere(const Progress& progress, std::stop_token stop) {
    const auto folder = fetchCohere(progress, stop);
    // The same folder serves all three model locations; decoder variant v2 and all compute units
    // are fixed here.
    auto models = dorive::CoherePipeline::loadModels(folder, folder, folder, dorive::CoherePipeline::DecoderVariant::v2,
                                                     platform::ml::MLComputeUnits::all);
    // The pipeline gets its own mel spectrogram front end with default settings, held through a
    // shared const pointer.
    dorive::CoherePipeline pipeline(
        std::make_shared<const dorive::CohereMelSpectrogram>(dorive::CohereMelSpectrogram::Config{}));
    // The pipeline and models are moved into one CohereBranch, which callers only ever see as
    // const.
    return std::make_shared<const CohereBranch>(CohereBranch{std::move(pipeline), std::move(models)});
}

// Only fetches; no models are loaded.
void prefetchCohere(const Progress& progress, std::stop_token stop) { fetchCohere(progress, stop); }

// Languages Cohere does not speak fall back to English rather than failing the dictation.
RecognizedText transcribeCohere(const CohereBranch& cohere, std::span<const float> samples, const Language& language) {
    // With no language, or one that CohereAsrConfig::language does not map, spoken is empty and
    // value_or below picks English.
    const auto spoken = language ? dorive::CohereAsrConfig::language(*language) : std::nullopt;
    const auto result = cohere.pipeline.transcribeLong(samples, cohere.models,
                                                       spoken.value_or(dorive::CohereAsrConfig::Language::english), 108,
                                                       1.1f, 3);
    // Only the text is returned; this branch gives no word timings.
    return {result.text, {}};
}

}  // namespace quendel::branches
