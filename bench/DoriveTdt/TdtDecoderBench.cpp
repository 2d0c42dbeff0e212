// Greedy TDT decoding of one 188-frame window with the tiny contract-exact decoder and joint: a silent window
// (every frame a blank, joint calls only) and a busy one (a token on every other frame, each one decoder call
// and two joint calls). Counters give the time per encoder frame and per emitted token.

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLModel.hpp"
#include "support/TinyTdtModels.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr int frames = 188;
constexpr int blank = 8192;

struct Models {
    fs::path folder = platform::files::makeUniqueDirectory("tdt-decoder-bench-");
    std::shared_ptr<MLModel> decoder;
    std::shared_ptr<MLModel> joint;

    Models() {
        testsupport::TdtJointScript script;
        // Odd codes carry a token that lasts one frame; even codes are silence.
        for (int code = 1; code < 100; code += 2) {
            script.on(code, {1000 + code, 0.9f, 1, {}, {}});
            script.on(code, 1000 + code, {blank, 1.0f, 1, {}, {}});
        }
        decoder = MLModel::load(testsupport::writeTdtDecoder(folder, "Decoder", {}));
        joint = MLModel::load(testsupport::writeTdtJoint(folder, "Joint", script, {}));
    }
    ~Models() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Models& models() {
    static Models shared;
    return shared;
}

// Frame f carries code f % 100 (busy) or 0 (silent) in channel 0.
std::shared_ptr<MLMultiArray> encoderOutput(bool busy) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1024, frames}, MLMultiArrayDataType::float32);
    for (std::int64_t f = 0; f < frames; ++f) (*array)[{0, 0, f}] = busy ? static_cast<double>(f % 100) : 0.0;
    return array;
}

void decodeWindow(benchmark::State& state, bool busy) {
    auto& set = models();
    const auto encoder = encoderOutput(busy);
    dorive::ASRConfig config = dorive::ASRConfig::defaultConfig();
    config.tdtConfig.maxTokensPerChunk = frames;
    std::size_t tokens = 0;
    for (auto _ : state) {
        dorive::TdtDecoderState decoderState(2);
        dorive::TdtDecoderV3 decoder(config);
        const auto hypothesis = decoder.decodeWithTimings(encoder, frames, frames, *set.decoder, *set.joint, decoderState, {});
        tokens = hypothesis.ySequence.size();
        benchmark::DoNotOptimize(hypothesis);
    }
    state.counters["frame"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (tokens > 0) {
        state.counters["token"] = benchmark::Counter(static_cast<double>(tokens),
                                                     benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    state.counters["tokens"] = static_cast<double>(tokens);
}

void silentWindow(benchmark::State& state) { decodeWindow(state, false); }
void busyWindow(benchmark::State& state) { decodeWindow(state, true); }
BENCHMARK(silentWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(busyWindow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
