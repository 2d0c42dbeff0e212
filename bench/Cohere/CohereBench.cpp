// The Cohere engine's two hot paths beside their peers:
// - the log-mel front end on one 35 s window (560,000 samples), against the same steps in NumPy float32
//   (cohere_mel_numpy.py);
// - one decoding step with eight external key/value cache pairs, through a pass-through decoder graph (every
//   cache handed straight back, constant logits), against the same graph stepped by ONNX Runtime's CPU library
//   feeding its outputs back (step_cache_decoder.js). The graph does no work, so the figure is the loop's own
//   cost per step: masks, feature sets, cache hand-over and the logits read.
// Both sides run on one processor.

#include "Dorive/ASR/Cohere/CohereCacheExternalDecoder.hpp"
#include "Dorive/ASR/Cohere/CohereLogMel.hpp"
#include "PeerTiming.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/PeerProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace dorive;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;

// These shapes are shared by the graph, the fixture and the peer's command line, which passes the
// same "--steps 108 --frames 438"; changing one means changing all three.
constexpr std::int64_t frames = 438;
constexpr int steps = 108;

// The fixed seed gives the same 560,000 samples on every run, and comparePeers hands these same
// bytes to the NumPy peer.
std::vector<float> window35s() {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> audio(560000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // A fast sine multiplied by a slow sine gives a tone whose loudness swells and fades, with
        // low Gaussian noise on top.
        audio[i] = 0.3f * std::sin(0.07f * static_cast<float>(i)) * std::sin(0.0003f * static_cast<float>(i)) + noise(random);
    }
    return audio;
}

const CohereMelSpectrogram& frontEnd() {
    // The front end is built once, so its construction is kept out of every timed call.
    static const CohereMelSpectrogram mel(CohereMelSpectrogram::Config{});
    return mel;
}

// Each of the eight key/value cache inputs is handed straight back through Identity, and the
// logits are a fixed table. Any time measured is therefore the decoding loop's own cost.
OnnxBuilder passThroughDecoder() {
    OnnxBuilder model;
    model.input("input_id", OnnxType::Int32, {1, 1});
    model.input("position_id", OnnxType::Int32, {1, 1});
    model.input("encoder_hidden_states", OnnxType::Float32, {1, frames, 1280});
    model.input("cross_attention_mask", OnnxType::Float16, {1, 1, 1, frames});
    model.input("attention_mask", OnnxType::Float16, {1, 1, 1, 108});
    for (int i = 0; i < 8; ++i) {
        for (const std::string kind : {"k", "v"}) {
            const std::string name = kind + "_cache_" + std::to_string(i);
            model.input(name, OnnxType::Float16, {1, 8, 108, 128});
            model.node("Identity", {name}, {name + "_out"});
            model.output(name + "_out", OnnxType::Float16, {1, 8, 108, 128});
        }
    }
    // Every score is -1 except index 50, so the largest logit is the same at every step.
    std::vector<double> scores(16384, -1.0);
    scores[50] = 1.0;  // never the end token
    model.constant("scores", OnnxType::Float32, {1, 1, 16384}, scores);
    model.constant("nothing", OnnxType::Float32, {1}, {0});
    // Casting the input id to float, multiplying it by a zero constant and adding the result
    // leaves the logits equal to the scores. It also makes the logits an output computed from an
    // input, rather than a bare constant.
    model.node("Cast", {"input_id"}, {"id"}, {testsupport::OnnxAttribute("to", std::int64_t{1})});
    model.node("Mul", {"id", "nothing"}, {"zero"});
    model.node("Add", {"scores", "zero"}, {"logits"});
    model.output("logits", OnnxType::Float32, {1, 1, 16384});
    return model;
}

struct DecoderFixture {
    testsupport::TemporaryFolder folder;
    std::shared_ptr<platform::ml::MLModel> model;
    std::shared_ptr<platform::ml::MLMultiArray> hidden;
    DecoderFixture() {
        // The bundle is written into the fixture's temporary folder, which lives as long as the
        // fixture does.
        const auto bundle = testsupport::writeCompiledBundle(folder.path(), "decoder", passThroughDecoder());
        model = platform::ml::MLModel::load(bundle);
        hidden = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{1, frames, 1280},
                                                              platform::ml::MLMultiArrayDataType::float32);
        // The encoder states are all zeros; the pass-through graph reads them only for their
        // shape.
        std::fill_n(hidden->data<float>(), hidden->count(), 0.0f);
    }
};

// The fixture is static, so the model is written and loaded once for the whole process, outside
// any timing.
DecoderFixture& decoderFixture() {
    static DecoderFixture fixture;
    return fixture;
}

void runLoop() {
    auto& fixture = decoderFixture();
    const auto tokens = CohereCacheExternalDecoder::decode(fixture.hidden, frames, CohereAsrConfig::Language::english,
                                                           steps - 10, 1.0f, 0, *fixture.model, true);
    benchmark::DoNotOptimize(tokens.data());
}

void BM_CohereFrontEnd35s(benchmark::State& state) {
    const auto audio = window35s();
    for (auto _ : state) {
        auto output = frontEnd().compute(audio);
        // The 3500-frame pad or truncate is timed along with the front end, the same as in
        // comparePeers.
        auto padded = CohereMelSpectrogram::padOrTruncate(std::move(output.mel), output.validFrames, 3500);
        benchmark::DoNotOptimize(padded.mel.data());
    }
}
BENCHMARK(BM_CohereFrontEnd35s)->Unit(benchmark::kMillisecond);

// One iteration is a whole 108-step loop; the counter gives the time per step.
void BM_CohereDecodeStep(benchmark::State& state) {
    // One run before the timed loop, so the costs of the first call are not counted.
    runLoop();
    for (auto _ : state) runLoop();
    state.counters["steps"] = steps;
}
BENCHMARK(BM_CohereDecodeStep)->Unit(benchmark::kMillisecond);

fs::path peerModules() {
    const char* root = std::getenv("QUENDEL_BENCH_PEERS");
    // QUENDEL_BENCH_PEERS names the peers' root. Without it the root is
    // $HOME/.cache/quendel-bench, and the path is relative when HOME is unset.
    return (root ? fs::path(root) : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "") / ".cache/quendel-bench") /
           "OnnxRuntime/node_modules";
}

void comparePeers() {
    testsupport::TemporaryFolder work;
    const auto audio = window35s();
    // This takes the median of 9 runs, the same count the NumPy script is given as its last
    // argument.
    const double ours = testsupport::medianMilliseconds(9, [&] {
        auto output = frontEnd().compute(audio);
        benchmark::DoNotOptimize(CohereMelSpectrogram::padOrTruncate(std::move(output.mel), output.validFrames, 3500));
    });
    // The audio is written as raw float32 in the machine's own byte order, for the script to read
    // back.
    std::ofstream(work.path() / "audio.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
    const auto numpy = testsupport::lastJsonLine(
        testsupport::runCommand("/usr/bin/python3 '" COHERE_MEL_PEER_SCRIPT "' '" + (work.path() / "audio.f32").string() + "' 9"));
    if (numpy) {
        const double theirs = numpy->at("median_ms").get<double>();
        std::printf("front end, 35 s window: ours %.2f ms, NumPy float32 %.2f ms, ratio ours/NumPy %.2f\n", ours, theirs,
                    ours / theirs);
    } else {
        std::printf("front end peer skipped: /usr/bin/python3 with NumPy not found\n");
    }

    // This takes the median whole-loop time over 5 runs, divided by the 108 steps: for example, a
    // 10.8 ms loop reports 0.1 ms per step.
    const double step = testsupport::medianMilliseconds(5, runLoop) / steps;
    const auto modules = peerModules();
    if (std::system("command -v node >/dev/null 2>&1") != 0 || !fs::exists(modules / "onnxruntime-node")) {
        std::printf("decode step: ours %.4f ms; peer skipped: node or onnxruntime-node not found (%s); "
                    "run scripts/install-deps --bench\n", step, modules.c_str());
        return;
    }
    passThroughDecoder().write(work.path() / "decoder.onnx");
    const std::string command = "NODE_PATH='" + modules.string() + "' node '" COHERE_STEP_PEER_SCRIPT "' --model '" +
                                (work.path() / "decoder.onnx").string() + "' --steps 108 --frames 438 --threads 1 --iterations 5";
    const auto peer = testsupport::lastJsonLine(testsupport::runCommand(command));
    if (!peer) {
        // On failure the command is run a second time, only to print its output.
        std::printf("decode step peer failed: %s\n", testsupport::runCommand(command).c_str());
        return;
    }
    const double theirs = peer->at("median_step_ms").get<double>();
    std::printf("decode step (8 cache pairs, 108 steps): ours %.4f ms, ONNX Runtime %.4f ms, ratio ours/ORT %.2f\n", step,
                theirs, step / theirs);
}

}  // namespace

int main(int argc, char** argv) { return benchsupport::runOnOneProcessor(argc, argv, comparePeers); }
