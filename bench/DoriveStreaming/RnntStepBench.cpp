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
#include "support/OnnxBuilder.hpp"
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
#include <random>

#include <sched.h>

extern "C" void openblas_set_num_threads(int threads);

namespace {

using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;
namespace fs = std::filesystem;
using platform::ml::MLMultiArray;

constexpr std::int64_t hidden = 640, encoderDim = 1024, vocabulary = 1025;

std::vector<double> randomValues(std::size_t count, double scale, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, scale);
    std::vector<double> values(count);
    for (auto& v : values) v = normal(random);
    return values;
}

OnnxBuilder stepGraph() {
    const auto f32 = OnnxType::Float32;
    OnnxBuilder model;
    model.input("token", OnnxType::Int32, {1, 1})
        .input("h_in", f32, {2, 1, hidden})
        .input("c_in", f32, {2, 1, hidden})
        .input("encoder", f32, {1, encoderDim});
    model.constant("embedding", f32, {vocabulary, hidden}, randomValues(vocabulary * hidden, 0.1, 1));
    model.node("Gather", {"embedding", "token"}, {"embedded"}, {OnnxAttribute("axis", std::int64_t{0})});  // [1, 1, 640]
    model.constant("split", OnnxType::Int64, {2}, {1, 1});
    model.node("Split", {"h_in", "split"}, {"h0", "h1"}, {OnnxAttribute("axis", std::int64_t{0})});
    model.node("Split", {"c_in", "split"}, {"c0", "c1"}, {OnnxAttribute("axis", std::int64_t{0})});
    std::string input = "embedded";
    for (int layer = 0; layer < 2; ++layer) {
        const auto l = std::to_string(layer);
        model.constant("W" + l, f32, {1, 4 * hidden, hidden}, randomValues(4 * hidden * hidden, 0.05, 10 + layer));
        model.constant("R" + l, f32, {1, 4 * hidden, hidden}, randomValues(4 * hidden * hidden, 0.05, 20 + layer));
        model.constant("B" + l, f32, {1, 8 * hidden}, randomValues(8 * hidden, 0.05, 30 + layer));
        model.node("LSTM", {input, "W" + l, "R" + l, "B" + l, "", "h" + l, "c" + l}, {"y" + l, "h_out" + l, "c_out" + l},
                   {OnnxAttribute("hidden_size", hidden)});
        model.constant("ySqueeze" + l, OnnxType::Int64, {3}, {1, 1, static_cast<double>(hidden)});
        model.node("Reshape", {"y" + l, "ySqueeze" + l}, {"layer" + l});
        input = "layer" + l;
    }
    model.node("Concat", {"h_out0", "h_out1"}, {"h_out"}, {OnnxAttribute("axis", std::int64_t{0})});
    model.node("Concat", {"c_out0", "c_out1"}, {"c_out"}, {OnnxAttribute("axis", std::int64_t{0})});
    model.constant("flat", OnnxType::Int64, {2}, {1, static_cast<double>(hidden)});
    model.node("Reshape", {input, "flat"}, {"prediction"});
    model.constant("We", f32, {encoderDim, hidden}, randomValues(encoderDim * hidden, 0.03, 40));
    model.constant("Wd", f32, {hidden, hidden}, randomValues(hidden * hidden, 0.03, 41));
    model.constant("Wo", f32, {hidden, vocabulary}, randomValues(hidden * vocabulary, 0.03, 42));
    model.node("MatMul", {"encoder", "We"}, {"fromEncoder"});
    model.node("MatMul", {"prediction", "Wd"}, {"fromPrediction"});
    model.node("Add", {"fromEncoder", "fromPrediction"}, {"joined"});
    model.node("Relu", {"joined"}, {"activated"});
    model.node("MatMul", {"activated", "Wo"}, {"logits"});
    model.node("ArgMax", {"logits"}, {"token_id"}, {OnnxAttribute("axis", std::int64_t{1})});
    model.output("token_id", OnnxType::Int64, {1, 1})
        .output("h_out", f32, {2, 1, hidden})
        .output("c_out", f32, {2, 1, hidden});
    return model;
}

struct StepFixture {
    testsupport::TemporaryFolder folder;
    std::shared_ptr<platform::ml::MLModel> model;
    std::map<std::string, std::shared_ptr<MLMultiArray>> inputs;

    StepFixture() {
        model = platform::ml::MLModel::load(testsupport::writeCompiledBundle(folder.path(), "step", stepGraph()));
        const auto token = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, platform::ml::MLMultiArrayDataType::int32);
        token->data<std::int32_t>()[0] = 17;
        const auto state = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 1, hidden}, platform::ml::MLMultiArrayDataType::float32);
        const auto encoder = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, encoderDim}, platform::ml::MLMultiArrayDataType::float32);
        const auto values = randomValues(encoderDim, 1.0, 7);
        std::copy(values.begin(), values.end(), encoder->data<float>());
        inputs = {{"token", token}, {"h_in", state}, {"c_in", state}, {"encoder", encoder}};
    }
    void step() const { benchmark::DoNotOptimize(model->prediction(platform::ml::MLDictionaryFeatureProvider(inputs))); }
};

StepFixture& fixture() {
    static StepFixture made;
    return made;
}

void BM_GreedyStep(benchmark::State& state) {
    const auto& f = fixture();  // built (and the model loaded) outside the timing
    for (auto _ : state) f.step();
}
BENCHMARK(BM_GreedyStep)->Unit(benchmark::kMicrosecond);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    std::array<char, 512> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) output += buffer.data();
    return output;
}

void comparePeer(int threads, int pairs) {
    const char* root = std::getenv("QUENDEL_BENCH_PEERS");
    const fs::path modules =
        (root ? fs::path(root) : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "") / ".cache/quendel-bench") /
        "OnnxRuntime/node_modules";
    if (std::system("command -v node >/dev/null 2>&1") != 0 || !fs::exists(modules / "onnxruntime-node")) {
        std::printf("peer skipped: node or onnxruntime-node not found (%s); run scripts/install-deps --bench\n", modules.c_str());
        return;
    }
    auto& f = fixture();
    const fs::path work = f.folder.path() / "peer";
    fs::create_directories(work);
    stepGraph().write(work / "model.onnx");
    const auto write = [&](const std::string& name, const MLMultiArray& array, std::size_t bytes) {
        std::ofstream(work / name, std::ios::binary).write(static_cast<const char*>(array.dataPointer()), static_cast<std::streamsize>(bytes));
    };
    write("token.bin", *f.inputs.at("token"), 4);
    write("state.bin", *f.inputs.at("h_in"), 2 * hidden * 4);
    write("encoder.bin", *f.inputs.at("encoder"), encoderDim * 4);
    std::ofstream(work / "inputs.json") << R"({"token": {"type": "int32", "shape": [1, 1], "file": "token.bin"},
 "h_in": {"type": "float32", "shape": [2, 1, 640], "file": "state.bin"},
 "c_in": {"type": "float32", "shape": [2, 1, 640], "file": "state.bin"},
 "encoder": {"type": "float32", "shape": [1, 1024], "file": "encoder.bin"}})";
    const std::string command = "NODE_PATH='" + modules.string() + "' node '" ONNX_PEER_SCRIPT "' --model '" +
                                (work / "model.onnx").string() + "' --inputs '" + (work / "inputs.json").string() +
                                "' --threads " + std::to_string(threads) + " --iterations 300 --warmup 30 2>&1";
    std::vector<double> ours, theirs, ratios;
    for (int p = 0; p < pairs; ++p) {
        std::vector<double> times;
        for (int i = 0; i < 300; ++i) {
            const auto start = std::chrono::steady_clock::now();
            f.step();
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        const std::string output = run(command);
        const auto at = output.rfind('{');
        nlohmann::json peer;
        try {
            peer = nlohmann::json::parse(output.substr(at == std::string::npos ? 0 : at));
        } catch (const nlohmann::json::exception&) {
            std::printf("peer failed: %s\n", output.c_str());
            return;
        }
        ours.push_back(median(times));
        theirs.push_back(peer.at("median_ms").get<double>());
        ratios.push_back(ours.back() / theirs.back());
    }
    std::printf("\nGreedy RNN-T step (%d thread(s)): ours %.4f ms, ONNX Runtime %.4f ms; ratio ours/peer %.2f\n", threads,
                median(ours), median(theirs), median(ratios));
}

void keepToOneProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<int>(std::max(0, sched_getcpu())), &set);
    sched_setaffinity(0, sizeof set, &set);
    openblas_set_num_threads(1);
}

}  // namespace

int main(int argc, char** argv) {
    keepToOneProcessor();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    comparePeer(1, 5);
    return 0;
}
