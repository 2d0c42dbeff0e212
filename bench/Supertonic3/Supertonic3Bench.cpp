// The Supertonic3 vector estimator (one flow-matching step) and vocoder on the inputs bench/Supertonic3/compare.py
// prepares in one folder:
//
//   BUILD/bench/Supertonic3/Supertonic3Bench --inputs=FOLDER [benchmark flags]
//
// Each graph of export_models.py runs as a compiled bundle on its .bin inputs through the engine's own array
// conversions; the output is checked against PyTorch's (counter max_abs_diff). compare.py turns the times into
// the real-time factor of a 70-character chunk at 8 steps.
#include "Dorive/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "../Support/BenchInputs.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/Runtime/ComputeTeam.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace Arrays = dorive::Supertonic3MultiArray;

// A reference to benchinputs::folder rather than a copy, so it sees the path that runBenchmarks
// sets from --inputs=FOLDER when main starts, even though it is bound before main runs.
const fs::path& inputs = benchinputs::folder;

// One exported graph: the loaded model, its float32 inputs keyed by input name, and PyTorch's
// output to compare against.
struct Graph {
    std::shared_ptr<platform::ml::MLModel> model;
    std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> arrays;
    std::vector<float> expected;
};

Graph load(const std::string& name, const std::string& inputsFile, const std::string& expectedFile) {
    Graph graph;
    // The scratch folder carries the process id so that two runs at once do not share a bundle;
    // the bundle is the .onnx copied in as model.onnx beside an empty coremldata.bin.
    const fs::path folder = fs::temp_directory_path() / ("supertonic3-bench-" + std::to_string(::getpid()));
    const fs::path bundle = folder / (name + ".mlmodelc");
    fs::create_directories(bundle);
    fs::copy_file(inputs / (name + ".onnx"), bundle / "model.onnx", fs::copy_options::overwrite_existing);
    platform::files::writeAtomically(bundle / "coremldata.bin", std::string_view());
    graph.model = platform::ml::MLModel::load(bundle);
    // The scratch copy is deleted once the model has loaded; nothing later in this file reads it.
    fs::remove_all(folder);
    const auto description = nlohmann::json::parse(platform::files::readText(inputs / inputsFile));
    // Each key of the JSON names a model input, and its entry gives "file", a raw float32 file in
    // the inputs folder, and "shape", that input's dimensions.
    for (const auto& [input, entry] : description.items()) {
        graph.arrays[input] = Arrays::makeFloat32(benchinputs::floatsOf(inputs / entry["file"].get<std::string>()),
                                                  entry["shape"].get<std::vector<std::int64_t>>());
    }
    graph.expected = benchinputs::floatsOf(inputs / expectedFile);
    return graph;
}

void run(benchmark::State& state, const std::string& name, const std::string& inputsFile,
         const std::string& expectedFile, const std::string& output) {
    Graph graph;
    try {
        // A missing file or malformed JSON skips this benchmark with a hint instead of ending the
        // whole run.
        graph = load(name, inputsFile, expectedFile);
    } catch (const std::exception& error) {
        state.SkipWithError((std::string(error.what()) + " (run bench/Supertonic3/compare.py first)").c_str());
        return;
    }
    // The provider is built once, so each timed iteration covers only the prediction and reading
    // back the output.
    const platform::ml::MLDictionaryFeatureProvider provider(graph.arrays);
    double maxDifference = 0;
    for (auto _ : state) {
        const auto outputs = graph.model->prediction(provider);
        const auto values = Arrays::extractFloats(*outputs->featureValue(output)->multiArrayValue());
        state.PauseTiming();
        // A length mismatch starts the difference at infinity, so it still shows after the loop
        // compares the shared prefix: 10 values against 12 expected report INFINITY. Only the last
        // iteration's figure reaches the counter.
        maxDifference = values.size() == graph.expected.size() ? 0 : INFINITY;
        for (std::size_t i = 0; i < graph.expected.size() && i < values.size(); ++i) {
            maxDifference = std::max(maxDifference, static_cast<double>(std::fabs(values[i] - graph.expected[i])));
        }
        state.ResumeTiming();
    }
    state.counters["max_abs_diff"] = maxDifference;
    state.counters["threads"] = static_cast<double>(platform::ml::runtime::ComputeTeam::shared().size());
}

void VectorEstimatorStep(benchmark::State& state) {
    run(state, "vector_estimator", "estimator_inputs.json", "estimator_expected.bin", "denoised_latent");
}

void Vocoder(benchmark::State& state) { run(state, "vocoder", "vocoder_inputs.json", "vocoder_expected.bin", "wav"); }

}  // namespace

// Measured in real time rather than this thread's CPU time, with a fixed, small iteration count
// per graph.
BENCHMARK(VectorEstimatorStep)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(Vocoder)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// --inputs=FOLDER is removed before Google Benchmark parses the rest, so the benchmark library
// never sees it as an unknown flag.
int main(int argc, char** argv) { return benchinputs::runBenchmarks(argc, argv); }
