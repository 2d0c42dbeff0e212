// The sliding-window engine over a 10-minute stream (a word every 0.56 s) with the tiny contract-exact TDT
// models of the v3 layout and the default window geometry, fed in 2,048-sample buffers as capture delivers them.
//
// streamWhole: the whole stream pushed at once and finished; the time per second of audio is the machinery's
// real-time factor (windows, repeat removal, text state, updates) around the tiny models.
// windowLatency: audio pushed up to the end of each window's right context, then the time until that window's
// update reaches the subscriber; median and 95th percentile over the windows of the stream.

#include "Dorive/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Platform/Audio/PCMBuffer.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLModel.hpp"
#include "support/TinyTdtModels.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

constexpr int frames = 7500;  // 600 s
constexpr int blank = 8192;
// Samples per pushed buffer; the last buffer holds whatever remains.
constexpr std::size_t bufferFrames = 2048;

struct Fixture {
    fs::path folder = platform::files::makeUniqueDirectory("sliding-window-bench-");
    dorive::AsrModels models;
    std::vector<float> samples;
    std::vector<std::shared_ptr<platform::audio::PCMBuffer>> buffers;

    Fixture() {
        testsupport::TdtJointScript script;
        std::map<int, std::string> vocabulary;
        for (int code = 1; code <= 40; ++code) {
            script.on(code, {code, 0.95f, 1, {}, {}});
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
        // Words start at frame 3 and every seventh frame after, each over two frames, with codes
        // cycling 1 to 40.
        for (int frame = 3, code = 1; frame + 1 < frames; frame += 7, code = code % 40 + 1) {
            codes[static_cast<std::size_t>(frame)] = codes[static_cast<std::size_t>(frame) + 1] = code;
        }
        samples = testsupport::audioForCodes(codes);
        // Cuts the stream once, outside any timing, into mono 16 kHz buffers of 2,048 samples. n
        // shrinks for the tail, so the frame lengths add up to the sample count.
        for (std::size_t at = 0; at < samples.size(); at += bufferFrames) {
            const auto n = std::min(bufferFrames, samples.size() - at);
            auto buffer = platform::audio::PCMBuffer::make(platform::audio::monoFloatFormat(16000),
                                                           static_cast<std::uint32_t>(n));
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n, buffer->floatChannel(0));
            buffer->setFrameLength(static_cast<std::uint32_t>(n));
            buffers.push_back(buffer);
        }
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Function-local static, built on first use and shared by both benchmarks.
Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// Each run gets a fresh manager with models loaded first and streaming started after, so no window
// or text state carries over between iterations.
std::shared_ptr<dorive::SlidingWindowAsrManager> started() {
    auto manager = dorive::SlidingWindowAsrManager::make();
    manager->loadModels(fixture().models);
    manager->startStreaming(dorive::AudioSource::microphone);
    return manager;
}

void streamWhole(benchmark::State& state) {
    auto& data = fixture();
    for (auto _ : state) {
        const auto manager = started();
        for (const auto& buffer : data.buffers) manager->streamAudio(*buffer);
        const std::string text = manager->finish();
        // An empty final text aborts the run rather than timing a stream that recognised nothing.
        if (text.empty()) throw std::runtime_error("nothing recognised");
        manager->cancel();
    }
    const double audioSeconds = frames * 0.08;
    state.counters["audio_s_per_s"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    // kInvert turns the audio-seconds rate into processing seconds per audio second, the real-time
    // factor.
    state.counters["rtf"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
}
// Three fixed iterations, each a full 600 s stream.
BENCHMARK(streamWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void windowLatency(benchmark::State& state) {
    auto& data = fixture();
    const auto& config = dorive::SlidingWindowAsrConfig::defaultConfig();
    const std::int64_t centre = *config.chunkSamples();
    const std::int64_t right = *config.rightContextSamples();
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto manager = started();
        auto updates = manager->transcriptionUpdates();
        std::size_t next = 0;
        std::int64_t pushed = 0;
        // The first window is complete once centre plus right context has been pushed, and each
        // later one ends one centre further on. Windows that would pass the end of the stream are
        // not waited for.
        for (std::int64_t windowEnd = centre + right; windowEnd <= static_cast<std::int64_t>(data.samples.size());
             windowEnd += centre) {
            // Whole buffers are pushed, so pushed can overshoot windowEnd by up to 2,047 samples;
            // that extra audio counts toward the next window.
            while (pushed < windowEnd) {
                manager->streamAudio(*data.buffers[next]);
                pushed += data.buffers[next++]->frameLength();
            }
            // The clock starts once the last needed buffer has been handed over, so the figure is
            // the wait in next() for an update. Each window consumes exactly one update.
            const auto lastSample = std::chrono::steady_clock::now();
            if (!updates.next()) throw std::runtime_error("update stream ended");
            latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lastSample).count());
        }
        manager->cancel();
    }
    std::sort(latencies.begin(), latencies.end());
    // Nearest-rank pick at index round(q·(n−1)): with 100 windows the median is element 50 and the
    // 95th percentile element 94 (94.05 + 0.5 truncated).
    const auto at = [&](double quantile) {
        return latencies[static_cast<std::size_t>(quantile * static_cast<double>(latencies.size() - 1) + 0.5)];
    };
    state.counters["windows"] = static_cast<double>(latencies.size());
    state.counters["latency_median_ms"] = at(0.5);
    state.counters["latency_p95_ms"] = at(0.95);
}
// One pass suffices: the latency vector already holds one sample per window.
BENCHMARK(windowLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
