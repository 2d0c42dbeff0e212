// One PocketTTS frame at the size of a 6-layer pack, on the graphs bench/PocketTTS/export_frame.py writes:
//
//   BUILD/bench/PocketTTS/PocketTtsFrameBench --inputs=FOLDER [benchmark flags]
//
// FlowLMStep, FlowDecoder and MimiDecoder run one graph each as a compiled bundle on its prepared inputs; Frame
// runs the three in a row, which is what every 80 ms of audio costs. Each main output is checked against
// PyTorch's (counter max_abs_diff); compare.py times ONNX Runtime on the same graphs.
#include "../Support/BenchInputs.hpp"
#include "../Support/ExportedGraph.hpp"
#include "Dorive/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/Runtime/ComputeTeam.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using S = dorive::PocketTtsSynthesizer;

// One exported graph, loaded through the bundle path the engine uses, with its inputs and PyTorch's output.
struct Graph {
    std::shared_ptr<platform::ml::MLModel> model;
    S::Inputs inputs;
    std::string output;
    std::vector<float> expected;

    double difference(const platform::ml::MLFeatureProvider& outputs) const {
        const auto array = S::outputArray(outputs, output);
        if (!array || array->count() != static_cast<std::int64_t>(expected.size())) return INFINITY;
        const auto values = S::readFloatArray(*array, array->count());
        double largest = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            largest = std::max(largest, static_cast<double>(std::fabs(values[i] - expected[i])));
        }
        return largest;
    }
};

Graph load(const std::string& name, const std::string& output) {
    auto exported = benchinputs::loadExportedGraph(name);
    return Graph{std::move(exported.model), std::move(exported.inputs), output, std::move(exported.expected)};
}

// The graphs, loaded once for every benchmark; empty with a message when the inputs are missing.
const std::vector<Graph>& graphs(std::string& problem) {
    static std::string failure;
    static const std::vector<Graph> loaded = [] {
        try {
            return std::vector<Graph>{load("flowlm_step", "transformer_out"), load("flow_decoder_fused", "latent_final"),
                                      load("mimi_decoder", "audio")};
        } catch (const std::exception& error) {
            failure = std::string(error.what()) + " (run bench/PocketTTS/compare_frame.py first)";
            return std::vector<Graph>{};
        }
    }();
    problem = failure;
    return loaded;
}

void run(benchmark::State& state, const std::vector<std::size_t>& which) {
    std::string problem;
    const auto& all = graphs(problem);
    if (all.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    std::vector<platform::ml::MLDictionaryFeatureProvider> providers;
    for (const auto index : which) providers.emplace_back(all[index].inputs);
    double largest = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < which.size(); ++i) {
            const auto outputs = all[which[i]].model->prediction(providers[i]);
            state.PauseTiming();
            largest = std::max(largest, all[which[i]].difference(*outputs));
            state.ResumeTiming();
        }
    }
    state.counters["max_abs_diff"] = largest;
    state.counters["threads"] = static_cast<double>(platform::ml::runtime::ComputeTeam::shared().size());
}

void FlowLMStep(benchmark::State& state) { run(state, {0}); }
void FlowDecoder(benchmark::State& state) { run(state, {1}); }
void MimiDecoder(benchmark::State& state) { run(state, {2}); }
void Frame(benchmark::State& state) { run(state, {0, 1, 2}); }

}  // namespace

BENCHMARK(FlowLMStep)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(2.0)->UseRealTime();
BENCHMARK(FlowDecoder)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(2.0)->UseRealTime();
BENCHMARK(MimiDecoder)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(2.0)->UseRealTime();
BENCHMARK(Frame)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv) { return benchinputs::runBenchmarks(argc, argv); }
