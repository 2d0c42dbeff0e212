#include "Quendel/Core/Transcription/TranscriberBranches.hpp"

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Dorive/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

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
    const auto precision = tdtPrecision(version);
    const auto folder = dorive::AsrModels::download(std::nullopt, false, version, precision, forwarding(progress), stop);
    return dorive::AsrModels::load(folder, std::nullopt, version, precision, std::nullopt, forwarding(progress), stop);
}

}  // namespace

std::shared_ptr<dorive::AsrManager> loadTdt(speechsdk::AsrModelVersion version, const Progress& progress,
                                            std::stop_token stop) {
    return std::make_shared<dorive::AsrManager>(dorive::ASRConfig::defaultConfig(),
                                                fetchTdtModels(version, progress, stop));
}

void prefetchTdt(speechsdk::AsrModelVersion version, const Progress& progress, std::stop_token stop) {
    fetchTdtModels(version, progress, stop);  // loading once compiles; the set is dropped
}

RecognizedText transcribeTdt(dorive::AsrManager& engine, std::span<const float> samples, const Language& language) {
    dorive::TdtDecoderState state(engine.decoderLayerCount());
    const auto spoken = language ? dorive::languageFromRawValue(*language) : std::nullopt;
    const auto result = engine.transcribe(std::vector<float>(samples.begin(), samples.end()), state, spoken);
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
    const auto result = engine.transcribeWithTimings(samples);
    return {result.text, Transcriber::words(result.tokenTimings)};
}

}  // namespace quendel::branches
