// The Whisper pipeline's hot paths around the model calls, over the scripted bundles:
//   SilencePath/workers:N  a 10-minute recording cut at silences and transcribed with N workers; the scripted
//                          decoder does a fixed amount of arithmetic per step, so the speed-up from 1 to 8 workers
//                          measures the pipeline's parallelism, not the models. Counter: chunks.
//   WindowOverhead         one 30-s window decoded to the length limit (223 sampled tokens) with word timings
//                          (alignment over 224 x 1,500); counters give the time outside the three models' calls
//                          per window, and the model calls' own time.
//
//   BUILD/bench/WhisperPipeline/WhisperPipelineBench [benchmark flags]

#include "Dozoduz/Core/Audio/VADAudioChunker.hpp"
#include "Dozoduz/Core/Dozoduz.hpp"
#include "Dozoduz/Core/Models/WhisperTokenizerWrapper.hpp"
#include "Dozoduz/Core/Text/SegmentSeeker.hpp"
#include "Dozoduz/Core/TextDecoder.hpp"
#include "DadodizUroz/AutoTokenizerWrapper.hpp"
#include "support/ScriptedWhisperModels.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/WhisperTokenizerFiles.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace {

using namespace dozoduz;
constexpr std::int64_t eot = 50257, t0 = 50364;

// The scripted decoder with a fixed amount of arithmetic before every step (about a millisecond), standing
// in for a real model's cost per step.
class WorkingDecoder : public TextDecoder {
public:
    std::shared_ptr<TextDecoderOutputType> predictLogits(const TextDecoderInputType& input, std::stop_token stop) override {
        volatile double sink = 0;
        double x = 1.0;
        for (int i = 0; i < 1'500'000; ++i) x = x * 1.0000001 + 1e-9;
        sink = x;
        (void)sink;
        return TextDecoder::predictLogits(input, stop);
    }
};

struct Bundles {
    testsupport::TemporaryFolder folder;
    Bundles() {
        testsupport::ScriptedWhisperModels models;
        // Tag 1: twenty words without timestamps, then the end.
        for (std::int64_t p = 3; p < 23; ++p) models.at(1, p, testsupport::ScriptedStep{p % 2 ? 11 : 703});
        models.at(1, 23, testsupport::ScriptedStep{eot});
        // Tag 2: timestamps around words to the length limit, for word timings over the whole context.
        for (std::int64_t p = 3; p < 224; ++p) {
            const std::int64_t k = p - 3;
            const std::int64_t token = k % 12 == 10 || k % 12 == 11 ? t0 + 2 * (k / 12 + 1) : (k % 2 ? 11 : 703);
            models.at(2, p, testsupport::ScriptedStep{token, 12, std::nullopt, 0, (p * 6) % 1500});
        }
        models.write(folder.path());
        testsupport::writeWhisperTokenizer(folder.path(), testsupport::WhisperVocabulary::multilingual);
    }
};

Bundles& bundles() {
    static Bundles instance;
    return instance;
}

std::shared_ptr<Dozoduz> pipeline(std::shared_ptr<TextDecoding> decoder) {
    testsupport::TemporaryFolder* cache = new testsupport::TemporaryFolder;  // lives with the process
    return Dozoduz::create(DozoduzConfig({.modelFolder = bundles().folder.path().string(),
                                          .tokenizerFolder = cache->path(),
                                          .computeOptions = ModelComputeOptions(MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly,
                                                                                MLComputeUnits::cpuOnly),
                                          .textDecoder = std::move(decoder),
                                          .verbose = false}));
}

void SilencePath(benchmark::State& state) {
    static const auto shared = pipeline(std::make_shared<WorkingDecoder>());
    std::vector<float> audio(9'600'000, 0.0f);
    const DecodingOptions options({.concurrentWorkerCount = state.range(0), .chunkingStrategy = ChunkingStrategy::vad});
    const auto chunks = VADAudioChunker().chunkAll(audio, 480000, options);
    for (const auto& chunk : chunks) audio[static_cast<std::size_t>(chunk.seekOffsetIndex)] = 0.001f;  // tag 1
    for (auto _ : state) {
        const auto results = shared->transcribeAudioArray(audio, options);
        if (results.size() != chunks.size()) state.SkipWithError("a chunk was lost");
        benchmark::DoNotOptimize(results);
    }
    state.counters["chunks"] = static_cast<double>(chunks.size());
}
BENCHMARK(SilencePath)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void WindowOverhead(benchmark::State& state) {
    static const auto shared = pipeline(std::make_shared<TextDecoder>());
    std::vector<float> audio(480000, 0.0f);
    audio[0] = 0.002f;  // tag 2
    const DecodingOptions options({.wordTimestamps = true, .compressionRatioThreshold = std::nullopt});
    double outside = 0, models = 0, windows = 0, tokens = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto results = shared->transcribeAudioArray(audio, options);
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto t = results.front()->timings();
        const double modelCalls = t.decodingPredictions + t.logmels + t.encoding;
        outside += total - modelCalls;
        models += modelCalls;
        windows += t.totalDecodingWindows;
        tokens += t.totalDecodingLoops;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["outside_models_ms_per_window"] = outside / std::max(windows, 1.0) * 1000;
    state.counters["model_calls_ms_per_window"] = models / std::max(windows, 1.0) * 1000;
    state.counters["decoder_steps_per_window"] = tokens / std::max(windows, 1.0);
    state.counters["windows_per_run"] = windows / n;
}
BENCHMARK(WindowOverhead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
