// One greedy RNN-T step as the streaming engines run it with a fused decoder-and-joint model: the fed token's
// embedding through a two-layer LSTM of 640 units, then the joint (encoder frame 1024 -> 640, prediction 640 ->
// 640, ReLU, 640 -> 1025 scores) and the best id. Random weights. Ours against ONNX Runtime's CPU library
// running the same model.onnx (bench/OnnxRuntime/peer, installed by scripts/install-deps --bench).
//
//   build/bench/DoriveStreaming/RnntStepBench [--benchmark_filter=...]
//
// The process keeps to one processor (the peer it starts inherits that), so both sides run one thread. The
// ratio is ours / peer, the median of back-to-back pairs, each side the median of 300 steps.

#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "PeerTiming.hpp"
#include "StreamingBenchSupport.hpp"
#include "support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

using namespace rnntbench;
namespace fs = std::filesystem;
using platform::ml::MLMultiArray;

// Builds one fused step graph from token [1, 1], LSTM states [2, 1, 640] and one encoder row [1,
// 1024]: the prediction network, the unbiased joint, and the best of the 1025 scores as int64
// token_id.
OnnxBuilder stepGraph() {
    const auto f32 = OnnxType::Float32;
    OnnxBuilder model;
    model.input("token", OnnxType::Int32, {1, 1})
        .input("h_in", f32, {2, 1, hidden})
        .input("c_in", f32, {2, 1, hidden})
        .input("encoder", f32, {1, encoderDim});
    addPredictionNetwork(model);
    addJoint(model, "encoder", "prediction");
    // ArgMax over axis 1 keeps its reduced axis by default, so [1, 1025] scores give token_id [1,
    // 1].
    model.node("ArgMax", {"scores"}, {"token_id"}, {OnnxAttribute("axis", std::int64_t{1})});
    model.output("token_id", OnnxType::Int64, {1, 1})
        .output("h_out", f32, {2, 1, hidden})
        .output("c_out", f32, {2, 1, hidden});
    return model;
}

// Holds the compiled step model and one fixed input map that every step call reuses.
struct StepFixture {
    testsupport::TemporaryFolder folder;
    std::shared_ptr<platform::ml::MLModel> model;
    std::map<std::string, std::shared_ptr<MLMultiArray>> inputs;

    StepFixture() {
        // writeCompiledBundle returns the path of the compiled bundle, which MLModel::load opens
        // right away.
        model = platform::ml::MLModel::load(testsupport::writeCompiledBundle(folder.path(), "step", stepGraph()));
        const auto token = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, platform::ml::MLMultiArrayDataType::int32);
        // Any id below 1025 is a valid embedding row. The step's cost does not depend on which one
        // is fed.
        token->data<std::int32_t>()[0] = 17;
        // One array is bound to both h_in and c_in. It is never written after construction.
        const auto state = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, hidden}, platform::ml::MLMultiArrayDataType::float32);
        const auto encoder = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, encoderDim}, platform::ml::MLMultiArrayDataType::float32);
        // The encoder row is N(0, 1) with seed 7.
        const auto values = randomValues(encoderDim, 1.0, 7);
        std::copy(values.begin(), values.end(), encoder->data<float>());
        inputs = {{"token", token}, {"h_in", state}, {"c_in", state}, {"encoder", encoder}};
    }
    // A feature provider is built from the map on every call, so its cost is inside each timed
    // step. The result goes to DoNotOptimize.
    void step() const { benchmark::DoNotOptimize(model->prediction(platform::ml::MLDictionaryFeatureProvider(inputs))); }
};

// A function-local static, built on first call and shared by BM_GreedyStep and comparePeer.
StepFixture& fixture() {
    static StepFixture made;
    return made;
}

void BM_GreedyStep(benchmark::State& state) {
    const auto& f = fixture();  // built (and the model loaded) outside the timing
    for (auto _ : state) f.step();
}
BENCHMARK(BM_GreedyStep)->Unit(benchmark::kMicrosecond);

void comparePeer(int threads, int pairs) {
    const char* root = std::getenv("QUENDEL_BENCH_PEERS");
    // The peers root is QUENDEL_BENCH_PEERS if set, else $HOME/.cache/quendel-bench. With HOME
    // unset it falls back to the relative path .cache/quendel-bench.
    const fs::path modules =
        (root ? fs::path(root) : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "") / ".cache/quendel-bench") /
        "OnnxRuntime/node_modules";
    // The comparison needs node on PATH and the onnxruntime-node package under the modules folder;
    // otherwise it prints the folder searched and returns.
    if (std::system("command -v node >/dev/null 2>&1") != 0 || !fs::exists(modules / "onnxruntime-node")) {
        std::printf("peer skipped: node or onnxruntime-node not found (%s); run scripts/install-deps --bench\n", modules.c_str());
        return;
    }
    auto& f = fixture();
    const fs::path work = f.folder.path() / "peer";
    fs::create_directories(work);
    // The peer gets the same graph as plain model.onnx, the seeded weights making it identical to
    // the compiled one.
    stepGraph().write(work / "model.onnx");
    // Dumps an array's raw bytes. The caller gives the byte count.
    const auto write = [&](const std::string& name, const MLMultiArray& array, std::size_t bytes) {
        std::ofstream(work / name, std::ios::binary).write(static_cast<const char*>(array.dataPointer()), static_cast<std::streamsize>(bytes));
    };
    // Byte counts: the token is one int32 (4 bytes), a state is 2 × 640 floats (5120 bytes), the
    // encoder row is 1024 floats (4096 bytes).
    write("token.bin", *f.inputs.at("token"), 4);
    write("state.bin", *f.inputs.at("h_in"), 2 * hidden * 4);
    write("encoder.bin", *f.inputs.at("encoder"), encoderDim * 4);
    // h_in and c_in both read state.bin, as both inputs share one array in process. The shapes
    // written here must stay equal to hidden and encoderDim.
    std::ofstream(work / "inputs.json") << R"({"token": {"type": "int32", "shape": [1, 1], "file": "token.bin"},
 "h_in": {"type": "float32", "shape": [2, 1, 640], "file": "state.bin"},
 "c_in": {"type": "float32", "shape": [2, 1, 640], "file": "state.bin"},
 "encoder": {"type": "float32", "shape": [1, 1024], "file": "encoder.bin"}})";
    // ONNX_PEER_SCRIPT is a string literal joined at compile time. The peer runs 30 warm-up and
    // 300 timed runs, and 2>&1 keeps its error text in the captured output.
    const std::string command = "NODE_PATH='" + modules.string() + "' node '" ONNX_PEER_SCRIPT "' --model '" +
                                (work / "model.onnx").string() + "' --inputs '" + (work / "inputs.json").string() +
                                "' --threads " + std::to_string(threads) + " --iterations 300 --warmup 30 2>&1";
    std::vector<double> ours, theirs, ratios;
    for (int p = 0; p < pairs; ++p) {
        // Each pair times 300 of our steps right before one peer run, so both sides see the same
        // machine state.
        const double oursMs = testsupport::medianMilliseconds(300, [&] { f.step(); });
        const std::string output = testsupport::runCommand(command);
        // The peer's result is its last JSON line. If any pair lacks median_ms, the whole
        // comparison stops after printing the output.
        const auto peer = testsupport::lastJsonLine(output);
        if (!peer || !peer->contains("median_ms")) {
            std::printf("peer failed: %s\n", output.c_str());
            return;
        }
        ours.push_back(oursMs);
        theirs.push_back(peer->at("median_ms").get<double>());
        // ratio = ours / peer per pair. For example, 0.06 ms against 0.05 ms gives 1.2, meaning
        // ours is slower.
        ratios.push_back(ours.back() / theirs.back());
    }
    std::printf("\nGreedy RNN-T step (%d thread(s)): ours %.4f ms, ONNX Runtime %.4f ms; ratio ours/peer %.2f\n", threads,
                median(ours), median(theirs), median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
    // Runs the registered benchmarks and then one-thread comparisons in five pairs, all on one
    // processor.
    return benchsupport::runOnOneProcessor(argc, argv, [] { comparePeer(1, 5); });
}
