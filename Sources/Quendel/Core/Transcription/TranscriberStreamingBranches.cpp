#include "Quendel/Core/Transcription/TranscriberBranches.hpp"

#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Dorive/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <vector>

namespace quendel {

namespace branches {

namespace {

// One mono 16 kHz float buffer holding a copy of the samples.
platform::audio::PCMBuffer audioBuffer(std::span<const float> samples) {
    const auto frames = platform::convertExactly<std::uint32_t>(samples.size());
    if (!frames) throw QuendelError::model(L(Phrase::errorModelNotLoaded));
    auto buffer = platform::audio::PCMBuffer::make(platform::audio::monoFloatFormat(16000), *frames);
    std::copy(samples.begin(), samples.end(), buffer->floatChannel(0));
    buffer->setFrameLength(*frames);
    return *buffer;
}

// The "auto" family at 2240 ms from the SDK's models folder.
std::filesystem::path fetchNemotronMultilingual(const Progress& progress, std::stop_token stop) {
    return dorive::StreamingNemotronMultilingualAsrManager::downloadVariant("auto", 2240, std::nullopt,
                                                                           forwarding(progress), stop);
}

}  // namespace

// Preloaded and attached to one engine, which keeps its own references to the shared models.
std::shared_ptr<dorive::StreamingNemotronMultilingualAsrManager> loadNemotronMultilingual(const Progress& progress,
                                                                                         std::stop_token stop) {
    const auto shared =
        dorive::StreamingNemotronMultilingualAsrManager::preloadShared(fetchNemotronMultilingual(progress, stop));
    auto engine = std::make_shared<dorive::StreamingNemotronMultilingualAsrManager>();
    engine->loadFromShared(shared);
    return engine;
}

void prefetchNemotronMultilingual(const Progress& progress, std::stop_token stop) {
    fetchNemotronMultilingual(progress, stop);
}

RecognizedText transcribeNemotronMultilingual(dorive::StreamingNemotronMultilingualAsrManager& engine,
                                              std::span<const float> samples, const Language& language) {
    engine.reset();
    engine.setLanguage(language);
    engine.process(samples);
    const auto finished = engine.finishWithTokenTimings();
    return {finished.text, Transcriber::words(finished.timings)};
}

std::shared_ptr<dorive::StreamingNemotronAsrManager> loadNemotronEnglish(const Progress& progress, std::stop_token stop) {
    auto engine = std::make_shared<dorive::StreamingNemotronAsrManager>(std::nullopt, dorive::NemotronChunkSize::ms2240);
    engine->loadModels(std::nullopt, std::nullopt, forwarding(progress), stop);
    return engine;
}

RecognizedText transcribeNemotronEnglish(dorive::StreamingNemotronAsrManager& engine, std::span<const float> samples) {
    engine.reset();
    engine.process(audioBuffer(samples));
    const auto finished = engine.finishWithTokenTimings();
    return {finished.text, Transcriber::words(finished.timings)};
}

// The models root itself is the base folder, so the set lands in "parakeet-eou-streaming/320ms" beneath it.
std::shared_ptr<dorive::StreamingEouAsrManager> loadEou(const Progress& progress, std::stop_token stop) {
    auto engine = std::make_shared<dorive::StreamingEouAsrManager>(platform::ml::MLModelConfiguration{},
                                                                   dorive::StreamingChunkSize::ms320, 1280, false);
    engine->loadModels(dorive::MLModelConfigurationUtils::defaultModelsDirectory(), std::nullopt, forwarding(progress),
                       stop);
    return engine;
}

RecognizedText transcribeEou(dorive::StreamingEouAsrManager& engine, std::span<const float> samples) {
    engine.reset();
    engine.process(audioBuffer(Transcriber::paddedToEouWindows(samples)));
    // Text and words come from the same tokens, the final flush's included.
    const auto finished = engine.finishWithTokenTimestamps();
    return {finished.text, Transcriber::wordsFromStartTimes(finished.rawTokenStrings, finished.tokenTimestampsMs)};
}

}  // namespace branches

std::vector<float> Transcriber::paddedToEouWindows(std::span<const float> samples) {
    constexpr std::size_t window = 10080;
    std::vector<float> padded(samples.begin(), samples.end());
    if (const auto rest = padded.size() % window; rest != 0) padded.resize(padded.size() + window - rest, 0.0f);
    return padded;
}

}  // namespace quendel
