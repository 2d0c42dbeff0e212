// The Whisper family in the transcriber, loaded, over a 60 s recording: the work the transcriber and the Whisper
// adapter do around the pipeline's own transcription (the samples handed over, the options, merging the
// windows' results, trimming, words from segments), against one copy of the recording's samples, measured in
// the same run. The whole transcription and the pipeline's call alone are measured too, for scale.

#include "Quendel/Core/Transcription/Transcriber.hpp"
#include "Quendel/Core/Transcription/Whisper/WhisperEngine.hpp"

#include "Dozoduz/Core/Dozoduz.hpp"

#include "Quendel/Core/Transcription/TinyWhisperHub.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

namespace {

using quendel::SpeechEngine;
using quendel::Transcriber;
using quendel::WhisperEngine;
using quendel::WhisperVariant;
using quendel::testing::TinyWhisperHub;

constexpr std::size_t recordingSamples = 960000;  // 60 s at 16 kHz

// A support folder of its own, the tiny repositories on a local hub, and a transcriber with "tiny" loaded.
struct Loaded {
    testsupport::TemporaryFolder home;
    testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", (home / "data").string()};
    TinyWhisperHub hub{home / "served"};
    Transcriber transcriber;
    std::shared_ptr<WhisperEngine> engine;
    std::vector<float> samples;

    Loaded() {
        transcriber.prepare(SpeechEngine::whisper(WhisperVariant::tiny), {});
        engine = WhisperEngine::load(WhisperVariant::tiny, {});
        // Each window ends at its last timestamp, 2 s in, where the next one starts: a tag every 2 s gives
        // thirty windows of "Hello world".
        samples.assign(recordingSamples, 0.05f);
        for (std::size_t at = 0; at < recordingSamples; at += 32000) samples[at] = 0.001f;
    }
};

Loaded& loaded() {
    static Loaded shared;
    return shared;
}

void copySamples60s(benchmark::State& state) {
    const auto& samples = loaded().samples;
    for (auto _ : state) {
        std::vector<float> copy(samples.begin(), samples.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(copySamples60s)->Unit(benchmark::kMicrosecond);

// Everything WhisperEngine::transcribe does but the pipeline's call, on that call's real results.
void whisperOutsideEngine60s(benchmark::State& state) {
    auto& setup = loaded();
    const auto results = setup.engine->pipeline()->transcribeAudioArray(
        setup.samples, WhisperEngine::decodingOptions(WhisperVariant::tiny, std::nullopt));
    if (WhisperEngine::recognized(results).words.size() != 60) state.SkipWithError("the scripted words are missing");
    for (auto _ : state) {
        std::vector<float> handedOver(setup.samples.begin(), setup.samples.end());
        benchmark::DoNotOptimize(handedOver.data());
        benchmark::DoNotOptimize(WhisperEngine::decodingOptions(WhisperVariant::tiny, std::nullopt));
        benchmark::DoNotOptimize(WhisperEngine::recognized(results));
    }
}
BENCHMARK(whisperOutsideEngine60s)->Unit(benchmark::kMicrosecond);

void whisperPipelineCall60s(benchmark::State& state) {
    auto& setup = loaded();
    const auto options = WhisperEngine::decodingOptions(WhisperVariant::tiny, std::nullopt);
    for (auto _ : state) benchmark::DoNotOptimize(setup.engine->pipeline()->transcribeAudioArray(setup.samples, options));
}
BENCHMARK(whisperPipelineCall60s)->Unit(benchmark::kMillisecond);

void whisperTranscriber60s(benchmark::State& state) {
    auto& setup = loaded();
    for (auto _ : state) benchmark::DoNotOptimize(setup.transcriber.transcribe(setup.samples, std::nullopt));
}
BENCHMARK(whisperTranscriber60s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
