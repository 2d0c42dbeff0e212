// The chunked run over a 10-minute recording (a word every 0.56 s) with the tiny contract-exact TDT models of
// the v3 layout, on a pool of 1, 2, 4 and 8 engine instances sharing one loaded model set. The speed-up is the
// one-worker time over the others.

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLModel.hpp"
#include "support/TinyTdtModels.hpp"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

namespace fs = std::filesystem;

constexpr int frames = 7500;  // 600 s
constexpr int blank = 8192;

struct Fixture {
    fs::path folder = platform::files::makeUniqueDirectory("chunked-run-bench-");
    dorive::AsrModels models;
    std::vector<float> samples;
    std::size_t words = 0;

    Fixture() {
        testsupport::TdtJointScript script;
        std::map<int, std::string> vocabulary;
        for (int code = 1; code <= 40; ++code) {
            script.on(code, {code, 0.9f, 1, {}, {}});
            script.on(code, code, {blank, 1.0f, 1, {}, {}});
            vocabulary[code] = "\u2581w" + std::to_string(code);
        }
        const testsupport::TdtRepositoryFiles files;
        testsupport::writeTdtRepository(folder, files, script, vocabulary);
        const auto load = [&](const std::string& name) { return platform::ml::MLModel::load(folder / name); };
        models.preprocessor = load(files.preprocessor);
        models.encoder = load(*files.encoder);
        models.decoder = load(files.decoder);
        models.joint = load(files.joint);
        for (const auto& [id, piece] : vocabulary) models.vocabulary[id] = piece;
        models.version = dorive::AsrModelVersion::v3;

        std::vector<int> codes(frames, 0);
        // Words start at frame 3 and every seventh frame after (0.56 s at 0.08 s a frame), each
        // held for two frames, with codes cycling 1 to 40. The loop stops once the second frame
        // would pass the end, so with 7,500 frames the last word starts at 7,493 and words ends at
        // 1,071.
        for (int frame = 3, code = 1; frame + 1 < frames; frame += 7, code = code % 40 + 1, ++words) {
            codes[static_cast<std::size_t>(frame)] = codes[static_cast<std::size_t>(frame) + 1] = code;
        }
        samples = testsupport::audioForCodes(codes);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Function-local static: the repository is written and the four models loaded once, on first use,
// and shared by every pool size. Its destructor removes the folder at exit.
Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void chunkedRun(benchmark::State& state) {
    auto& data = fixture();
    dorive::ASRConfig config = dorive::ASRConfig::defaultConfig();
    config.parallelChunkConcurrency = static_cast<int>(state.range(0));
    // Built outside the timed loop, so pool start-up is not measured; the concurrency comes from
    // the Arg values 1, 2, 4 and 8.
    const auto engine = std::make_shared<dorive::AsrManager>(config, data.models);
    for (auto _ : state) {
        state.PauseTiming();  // the caller's copy of the recording is not the run's work
        std::vector<float> samples = data.samples;
        dorive::TdtDecoderState decoderState(2);
        state.ResumeTiming();
        const auto result = engine->transcribe(std::move(samples), decoderState);
        // Every placed word must come back with a timing; a lost or extra word aborts the run
        // instead of timing a wrong result.
        if (!result.tokenTimings || result.tokenTimings->size() != data.words) throw std::runtime_error("words lost");
        benchmark::DoNotOptimize(result);
    }
    // 600 s of audio per iteration; the rate counter multiplies by iterations and divides by
    // elapsed time, giving seconds of audio per second.
    state.counters["audio_s_per_s"] = benchmark::Counter(frames * 0.08, benchmark::Counter::kIsIterationInvariantRate);
}
// Real time, since the work runs on the pool's threads and the benchmark thread's CPU time would
// leave it out.
BENCHMARK(chunkedRun)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
