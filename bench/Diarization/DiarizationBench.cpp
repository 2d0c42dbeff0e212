// Two hot paths of the speech SDK's diarization and voice-activity services, each beside its peer:
//
//  - one 256 ms chunk through VadManager::processChunk on a graph of the recurrent voice-activity contract at a
//    realistic size (a short-time Fourier front end as a strided convolution, four convolutions, a 128-unit
//    LSTM, a sigmoid head; random weights), against ONNX Runtime's CPU library running the same model.onnx with
//    one thread (bench/OnnxRuntime/peer, installed by scripts/install-deps --bench);
//  - the diarization error rate of a one-hour annotation pair (4 speakers, 10 ms frames, 0.25 s collar) against
//    the NumPy/SciPy implementation the tests use (der_peer.py).
//
//   build/bench/Diarization/DiarizationBench [--benchmark_filter=...]
//
// The process keeps to one processor (the peers it starts inherit that), so both sides run single-threaded.
// Ratios are ours / peer, each the median of back-to-back pairs.
#include "Dorive/Diarizer/DiarizationDER.hpp"
#include "Dorive/VAD/VadManager.hpp"
#include "support/OnnxBuilder.hpp"
#include "support/PeerProcess.hpp"
#include "support/TemporaryFolder.hpp"
#include "PeerTiming.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

namespace {

using testsupport::OnnxAttribute;
using testsupport::OnnxBuilder;
using testsupport::OnnxType;
namespace fs = std::filesystem;

constexpr auto f32 = OnnxType::Float32;
constexpr auto i64 = OnnxType::Int64;

// A seed for each tensor keeps the weights the same every time vadGraph is built. The model timed
// here and the model.onnx written for the peer are therefore the same.
std::vector<double> randomValues(std::size_t count, double scale, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, scale);
    std::vector<double> values(count);
    for (auto& v : values) v = normal(random);
    return values;
}

OnnxBuilder vadGraph() {
    OnnxBuilder model;
    // The 4160 input samples are the 4096-sample chunk plus 64 leading samples. A kernel of 256 at
    // stride 128 gives (4160 - 256) / 128 + 1 = 31 frames of 258 channels, which are split into
    // 129 real and 129 imaginary channels.
    model.input("audio_input", f32, {1, 4160})
        .input("hidden_state", f32, {1, 128})
        .input("cell_state", f32, {1, 128})
        .constant("signalShape", i64, {3}, {1, 1, 4160})
        .node("Reshape", {"audio_input", "signalShape"}, {"signal"})
        .constant("basis", f32, {258, 1, 256}, randomValues(258 * 256, 0.05, 1))
        .node("Conv", {"signal", "basis"}, {"spectrum"}, {OnnxAttribute::ints("strides", {128})})
        .constant("halves", i64, {2}, {129, 129})
        .node("Split", {"spectrum", "halves"}, {"real", "imaginary"}, {OnnxAttribute("axis", std::int64_t{1})})
        .node("Mul", {"real", "real"}, {"real2"})
        .node("Mul", {"imaginary", "imaginary"}, {"imaginary2"})
        .node("Add", {"real2", "imaginary2"}, {"power"})
        .node("Sqrt", {"power"}, {"magnitude"});
    struct Layer {
        std::int64_t in, out, stride;
    };
    // With kernel 3 and padding 1, stride 1 keeps the length and stride 2 halves it, rounding up.
    // Frames go 31, 31, 16, 8, 8 as channels go 129, 128, 64, 64, 128.
    const std::array<Layer, 4> layers = {{{129, 128, 1}, {128, 64, 2}, {64, 64, 2}, {64, 128, 1}}};
    std::string current = "magnitude";
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const auto& layer = layers[i];
        const std::string index = std::to_string(i);
        model.constant("w" + index, f32, {layer.out, layer.in, 3}, randomValues(static_cast<std::size_t>(layer.out * layer.in * 3), 0.1, 10 + i))
            .constant("b" + index, f32, {layer.out}, randomValues(static_cast<std::size_t>(layer.out), 0.01, 20 + i))
            .node("Conv", {current, "w" + index, "b" + index}, {"conv" + index},
                  {OnnxAttribute::ints("pads", {1, 1}), OnnxAttribute::ints("strides", {layer.stride})})
            .node("Relu", {"conv" + index}, {"relu" + index});
        current = "relu" + index;
    }
    // Averaging over time leaves 128 values, reshaped into a sequence of one step for the LSTM.
    model.node("ReduceMean", {current}, {"pooled"}, {OnnxAttribute::ints("axes", {2}), OnnxAttribute("keepdims", 0)})
        .constant("sequenceShape", i64, {3}, {1, 1, 128})
        .node("Reshape", {"pooled", "sequenceShape"}, {"sequence"})
        .node("Reshape", {"hidden_state", "sequenceShape"}, {"h0"})
        .node("Reshape", {"cell_state", "sequenceShape"}, {"c0"})
        .constant("W", f32, {1, 512, 128}, randomValues(512 * 128, 0.08, 30))
        .constant("R", f32, {1, 512, 128}, randomValues(512 * 128, 0.08, 31))
        .constant("B", f32, {1, 1024}, randomValues(1024, 0.01, 32))
        .node("LSTM", {"sequence", "W", "R", "B", "", "h0", "c0"}, {"", "hn", "cn"}, {OnnxAttribute("hidden_size", std::int64_t{128})})
        .constant("stateShape", i64, {2}, {1, 128})
        .node("Reshape", {"hn", "stateShape"}, {"new_hidden_state"})
        .node("Reshape", {"cn", "stateShape"}, {"new_cell_state"})
        .node("Relu", {"new_hidden_state"}, {"activated"})
        .constant("head", f32, {128, 1}, randomValues(128, 0.1, 40))
        .constant("headBias", f32, {1}, {0.0})
        .node("MatMul", {"activated", "head"}, {"logit"})
        .node("Add", {"logit", "headBias"}, {"shifted"})
        .node("Sigmoid", {"shifted"}, {"vad_output"})
        .output("vad_output", f32, {1, 1})
        .output("new_hidden_state", f32, {1, 128})
        .output("new_cell_state", f32, {1, 128});
    return model;
}

struct VadFixture {
    testsupport::TemporaryFolder folder;
    std::shared_ptr<platform::ml::MLModel> model;
    std::unique_ptr<dorive::VadManager> manager;
    std::vector<float> chunk;
    VadFixture() {
        const auto bundle = testsupport::writeCompiledBundle(folder.path(), "vad", vadGraph());
        model = platform::ml::MLModel::load(bundle);
        // The manager is built once, with the default configuration, over the model loaded above.
        manager = std::make_unique<dorive::VadManager>(dorive::VadConfig{}, model);
        const auto values = randomValues(4096, 0.1, 50);
        chunk.assign(values.begin(), values.end());
    }
};

VadFixture& vadFixture() {
    static VadFixture fixture;
    return fixture;
}

void BM_VadProcessChunk(benchmark::State& state) {
    auto& fixture = vadFixture();
    // The state from each chunk feeds the next, as it would on a live stream.
    dorive::VadState vadState = dorive::VadState::initial();
    for (auto _ : state) {
        auto result = fixture.manager->processChunk(fixture.chunk, vadState);
        vadState = result.outputState;
        benchmark::DoNotOptimize(result.probability);
    }
}
BENCHMARK(BM_VadProcessChunk)->Unit(benchmark::kMicrosecond);

// The model's prediction alone, to tell the manager's own work from the runtime's.
void BM_VadModelPrediction(benchmark::State& state) {
    auto& fixture = vadFixture();
    const auto audio = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{1, 4160},
                                                                    platform::ml::MLMultiArrayDataType::float32);
    // The chunk is copied in at offset 64, the same layout as the 64 zeros followed by the chunk
    // in the peer's audio file.
    std::copy(fixture.chunk.begin(), fixture.chunk.end(), audio->data<float>() + 64);
    const auto hidden = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{1, 128},
                                                                     platform::ml::MLMultiArrayDataType::float32);
    // One array serves as both the hidden state and the cell state.
    const platform::ml::MLDictionaryFeatureProvider inputs(std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{
        {"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", hidden}});
    for (auto _ : state) benchmark::DoNotOptimize(fixture.model->prediction(inputs));
}
BENCHMARK(BM_VadModelPrediction)->Unit(benchmark::kMicrosecond);

// One hour of turns among 4 speakers with occasional overlaps, and a hypothesis with moved boundaries, a few
// wrong labels and labels of its own.
struct AnnotationPair {
    std::vector<dorive::DERSpeakerSegment> ref, hyp;
};

const AnnotationPair& annotationPair() {
    // The fixed seed and the static make one identical pair per process, shared by the benchmark
    // and by the peer comparison.
    static const AnnotationPair pair = [] {
        std::mt19937 random(2026);
        std::uniform_real_distribution<double> length(1.5, 12.0), gap(-0.8, 1.5), jitter(-0.3, 0.3), unit(0, 1);
        std::uniform_int_distribution<int> speaker(0, 3);
        AnnotationPair made;
        double cursor = 0;
        while (cursor < 3600) {
            // A negative gap makes a turn start up to 0.8 s before the last one ended, which
            // creates the overlaps; the clamp keeps the first turn from starting before 0.
            const double start = std::max(0.0, cursor + gap(random));
            const double end = start + length(random);
            const int who = speaker(random);
            made.ref.push_back({"spk" + std::to_string(who), start, end});
            // About 8% of hypothesis turns go to the next speaker in turn.
            const int heard = unit(random) < 0.08 ? (who + 1) % 4 : who;
            // Labels are renamed by (heard × 3 + 1) % 4, so spk0→h1, spk1→h0, spk2→h3 and spk3→h2.
            // The scorer must map speakers, because the names never match. Both boundaries move by
            // up to ±0.3 s.
            made.hyp.push_back({"h" + std::to_string((heard * 3 + 1) % 4), start + jitter(random), end + jitter(random)});
            cursor = end;
        }
        return made;
    }();
    return pair;
}

void BM_DerOneHour(benchmark::State& state) {
    const auto& pair = annotationPair();
    // Uses 0.01 s frames and a 0.25 s collar, the same values written into the peer's JSON.
    for (auto _ : state) benchmark::DoNotOptimize(dorive::DiarizationDER::compute(pair.ref, pair.hyp, 0.01, 0.25));
}
BENCHMARK(BM_DerOneHour)->Unit(benchmark::kMillisecond);

// ---- peers ----

using testsupport::lastJsonLine;
using testsupport::median;
using testsupport::runCommand;

void writeFloats(const fs::path& file, const std::vector<float>& values) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(values.data()),
                                                static_cast<std::streamsize>(values.size() * sizeof(float)));
}

void compareVad(int pairs) {
    const char* root = std::getenv("QUENDEL_BENCH_PEERS");
    // The same lookup as the one the Cohere bench uses: QUENDEL_BENCH_PEERS, else
    // $HOME/.cache/quendel-bench.
    const fs::path modules =
        (root ? fs::path(root) : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "") / ".cache/quendel-bench") /
        "OnnxRuntime/node_modules";
    if (std::system("command -v node >/dev/null 2>&1") != 0 || !fs::exists(modules / "onnxruntime-node")) {
        std::printf("VAD peer skipped: node or onnxruntime-node not found (%s); run scripts/install-deps --bench\n",
                    modules.c_str());
        return;
    }
    auto& fixture = vadFixture();
    const fs::path work = fixture.folder.path() / "peer";
    fs::create_directories(work);
    vadGraph().write(work / "model.onnx");
    // 64 leading zeros make up the 4160 samples the graph expects.
    std::vector<float> audio(64, 0.0f);
    audio.insert(audio.end(), fixture.chunk.begin(), fixture.chunk.end());
    writeFloats(work / "audio.bin", audio);
    // One all-zero file serves as both the hidden state and the cell state in inputs.json.
    writeFloats(work / "state.bin", std::vector<float>(128, 0.0f));
    std::ofstream(work / "inputs.json") << R"({"audio_input": {"type": "float32", "shape": [1, 4160], "file": "audio.bin"},
 "hidden_state": {"type": "float32", "shape": [1, 128], "file": "state.bin"},
 "cell_state": {"type": "float32", "shape": [1, 128], "file": "state.bin"}})";
    const std::string command = "NODE_PATH='" + modules.string() + "' node '" ONNX_PEER_SCRIPT "' --model '" +
                                (work / "model.onnx").string() + "' --inputs '" + (work / "inputs.json").string() +
                                "' --threads 1 --iterations 300 --warmup 30 2>&1";
    std::vector<double> ours, theirs, ratios;
    // Each pair runs ours and the peer back to back, so drift in machine speed affects both. The
    // ratio is taken within each pair and then the median over pairs is reported.
    for (int p = 0; p < pairs; ++p) {
        const double mine = testsupport::medianMilliseconds(300, [&] {
            benchmark::DoNotOptimize(fixture.manager->processChunk(fixture.chunk).probability);
        });
        const auto peer = lastJsonLine(runCommand(command));
        if (!peer || !peer->contains("median_ms")) {
            std::printf("VAD peer failed: %s\n", runCommand(command).c_str());
            return;
        }
        ours.push_back(mine);
        theirs.push_back(peer->at("median_ms").get<double>());
        ratios.push_back(mine / theirs.back());
    }
    std::printf("\nVAD chunk: ours %.4f ms, ONNX Runtime (1 thread) %.4f ms; ratio ours/peer %.2f\n", median(ours),
                median(theirs), median(ratios));
}

void compareDer(int pairs) {
    // Skips the comparison unless the system Python can import both NumPy and SciPy.
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") != 0) {
        std::printf("DER peer skipped: python3-numpy and python3-scipy are needed\n");
        return;
    }
    const auto& pair = annotationPair();
    testsupport::TemporaryFolder folder;
    nlohmann::json document;
    for (const auto* list : {&pair.ref, &pair.hyp}) {
        // The ref list is stored under "ref" and the hyp list under "hyp", each as an array of
        // speaker, start and end.
        auto& out = document[list == &pair.ref ? "ref" : "hyp"];
        out = nlohmann::json::array();
        for (const auto& s : *list) out.push_back({{"speaker", s.speaker}, {"start", s.start}, {"end", s.end}});
    }
    document["frameStep"] = 0.01;
    document["collar"] = 0.25;
    std::ofstream(folder.path() / "pair.json") << document.dump();
    // The trailing 5 is the peer's own repeat count, matching the 5 runs timed on our side.
    const std::string command = "/usr/bin/python3 '" DER_PEER_SCRIPT "' '" + (folder.path() / "pair.json").string() + "' 5 2>&1";
    std::vector<double> ours, theirs, ratios;
    dorive::DERResult result;
    nlohmann::json peerResult;
    for (int p = 0; p < pairs; ++p) {
        const double mine = testsupport::medianMilliseconds(5, [&] { result = dorive::DiarizationDER::compute(pair.ref, pair.hyp, 0.01, 0.25); });
        const auto peer = lastJsonLine(runCommand(command));
        if (!peer || !peer->contains("median_ms")) {
            std::printf("DER peer failed\n");
            return;
        }
        peerResult = *peer;
        ours.push_back(mine);
        theirs.push_back(peer->at("median_ms").get<double>());
        ratios.push_back(mine / theirs.back());
    }
    // Both DER values are printed to nine places, so the two implementations can be checked for
    // agreement as well as speed.
    std::printf("DER of one hour (4 speakers, 10 ms frames): ours %.2f ms, NumPy/SciPy %.2f ms; ratio ours/peer %.2f\n"
                "  DER ours %.9f, peer %.9f\n",
                median(ours), median(theirs), median(ratios), result.der, peerResult.at("der").get<double>());
}

}  // namespace

int main(int argc, char** argv) {
    // Runs the VAD comparison and then the DER comparison, each over 5 back-to-back pairs.
    return benchsupport::runOnOneProcessor(argc, argv, [] {
        compareVad(5);
        compareDer(5);
    });
}
