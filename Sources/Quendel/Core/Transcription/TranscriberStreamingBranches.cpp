/*
 * Prepares audio buffers and runs the streaming engines over a whole recording. Each transcribe
 * resets its engine, feeds all the samples in one process call, then finishes it to get the text
 * and token timings that become timed words. audioBuffer copies samples into a mono float buffer
 * at 16000, optionally zero-padded to a longer frame count. eouPaddedCount rounds a length up to
 * whole EOU windows, so the EOU engine and Transcriber::paddedToEouWindows pad the same way.
 * Because each transcribe starts with reset, one engine can serve many dictations in turn.
 */
#include "Quendel/Core/Transcription/TranscriberBranches.hpp"

#include "Quendel/Core/Support/QuendelError.hpp"
#include "Quendel/Localization/Localization.hpp"

#include "Dorive/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Dorive/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Dorive/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <new>
#include <vector>

namespace quendel {

namespace branches {

platform::audio::PCMBuffer audioBuffer(std::span<const float> samples, std::size_t frames) {
    // The buffer holds the larger of frames and the sample count, so asking for fewer frames never
    // cuts samples; a count that does not fit in uint32 throws QuendelError::model.
    const auto count = platform::convertExactly<std::uint32_t>(std::max(frames, samples.size()));
    if (!count) throw QuendelError::model(L(Phrase::errorModelNotLoaded));
    auto buffer = platform::audio::PCMBuffer::make(platform::audio::monoFloatFormat(16000), *count);
    // A buffer that cannot be made is reported as std::bad_alloc.
    if (!buffer) throw std::bad_alloc();
    // The storage starts zeroed, so the padding needs no writing.
    std::copy(samples.begin(), samples.end(), buffer->floatChannel(0));
    // The frame length covers the padding too, so the engine reads all count frames, with the
    // trailing ones zero.
    buffer->setFrameLength(*count);
    return std::move(*buffer);
}

// Exactly the samples, with no padding.
platform::audio::PCMBuffer audioBuffer(std::span<const float> samples) { return audioBuffer(samples, samples.size()); }

std::size_t eouPaddedCount(std::size_t count) {
    constexpr std::size_t window = 10080;  // one decoding window of the 320 ms chunk size
    const std::size_t rest = count % window;
    // Rounds up to whole windows. For example, 16000 samples leave 5920, so 4160 zeros are added
    // to reach 20160; 0 and 10080 come back unchanged.
    return rest == 0 ? count : count + (window - rest);
}

namespace {

// The "auto" family at 2240 ms from the SDK's models folder.
std::filesystem::path fetchNemotronMultilingual(const Progress& progress, std::stop_token stop) {
    // Returns the downloaded folder, which loadNemotronMultilingual hands to preloadShared.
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
    // The engine is attached to the preloaded models before it is returned.
    engine->loadFromShared(shared);
    return engine;
}

void prefetchNemotronMultilingual(const Progress& progress, std::stop_token stop) {
    // Only downloads; nothing is preloaded.
    fetchNemotronMultilingual(progress, stop);
}

RecognizedText transcribeNemotronMultilingual(dorive::StreamingNemotronMultilingualAsrManager& engine,
                                              std::span<const float> samples, const Language& language) {
    // reset comes first so no state from the previous dictation remains; the language is then set
    // for this one.
    engine.reset();
    engine.setLanguage(language);
    // The span goes in directly, without padding or a buffer.
    engine.process(samples);
    const auto finished = engine.finishWithTokenTimings();
    return {finished.text, Transcriber::words(finished.timings)};
}

std::shared_ptr<dorive::StreamingNemotronAsrManager> loadNemotronEnglish(const Progress& progress, std::stop_token stop) {
    // Fixed at the 2240 ms chunk size.
    auto engine = std::make_shared<dorive::StreamingNemotronAsrManager>(std::nullopt, dorive::NemotronChunkSize::ms2240);
    engine->loadModels(std::nullopt, std::nullopt, forwarding(progress), stop);
    return engine;
}

RecognizedText transcribeNemotronEnglish(dorive::StreamingNemotronAsrManager& engine, std::span<const float> samples) {
    engine.reset();
    // The samples are wrapped in an unpadded buffer.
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
    // The buffer is zero-padded to whole 10080-sample windows before processing, so the last
    // window is complete.
    engine.process(audioBuffer(samples, eouPaddedCount(samples.size())));
    // Text and words come from the same tokens, the final flush's included.
    const auto finished = engine.finishWithTokenTimestamps();
    // Words are built from the raw token strings and their start times in milliseconds.
    return {finished.text, Transcriber::wordsFromStartTimes(finished.rawTokenStrings, finished.tokenTimestampsMs)};
}

}  // namespace branches

std::vector<float> Transcriber::paddedToEouWindows(std::span<const float> samples) {
    // Same length as the buffer transcribeEou feeds, with zeros past the samples; empty input
    // gives an empty vector.
    std::vector<float> padded(branches::eouPaddedCount(samples.size()), 0.0f);
    std::copy(samples.begin(), samples.end(), padded.begin());
    return padded;
}

}  // namespace quendel
