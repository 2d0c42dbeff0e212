#pragma once

// A graph exported by a benchmark's python3-torch script, timed in our model runtime: "<name>.onnx" run as a
// compiled bundle on the float32 inputs "<name>_inputs.json" describes, its output checked against PyTorch's
// "<name>_expected.bin" (counter max_abs_diff; counter threads: the runtime's team size).

#include "BenchInputs.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/Runtime/ComputeTeam.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchinputs {

// "<name>.onnx" loaded as a compiled bundle, its inputs and PyTorch's output. Throws when a file is missing or an
// input's values do not fill its shape exactly.
struct ExportedGraph {
    std::shared_ptr<platform::ml::MLModel> model;
    std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> inputs;
    std::vector<float> expected;
};

inline ExportedGraph loadExportedGraph(const std::string& name) {
    namespace fs = std::filesystem;
    using platform::ml::MLMultiArray;
    ExportedGraph graph;
    const fs::path scratch = fs::temp_directory_path() / (name + "-bench-" + std::to_string(::getpid()));
    const fs::path bundle = scratch / (name + ".mlmodelc");
    fs::create_directories(bundle);
    fs::copy_file(folder / (name + ".onnx"), bundle / "model.onnx", fs::copy_options::overwrite_existing);
    platform::files::writeAtomically(bundle / "coremldata.bin", std::string_view());
    graph.model = platform::ml::MLModel::load(bundle);
    fs::remove_all(scratch);
    const auto description = nlohmann::json::parse(platform::files::readText(folder / (name + "_inputs.json")));
    for (const auto& [input, entry] : description.items()) {
        const auto values = floatsOf(folder / entry["file"].get<std::string>());
        auto array = std::make_shared<MLMultiArray>(entry["shape"].get<std::vector<std::int64_t>>(),
                                                    platform::ml::MLMultiArrayDataType::float32);
        // A stale export whose shape changed would otherwise write past the array.
        if (static_cast<std::int64_t>(values.size()) != array->count()) {
            throw std::runtime_error(input + ": " + std::to_string(values.size()) + " values for a shape of " +
                                     std::to_string(array->count()));
        }
        std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
        graph.inputs[input] = array;
    }
    graph.expected = floatsOf(folder / (name + "_expected.bin"));
    return graph;
}

inline void runExportedGraph(benchmark::State& state, const std::string& name, const std::string& output,
                             const std::string& preparedBy) {
    ExportedGraph graph;
    try {
        graph = loadExportedGraph(name);
    } catch (const std::exception& error) {
        state.SkipWithError((std::string(error.what()) + " (run " + preparedBy + " first)").c_str());
        return;
    }
    const auto& expected = graph.expected;
    const platform::ml::MLDictionaryFeatureProvider provider(graph.inputs);
    double maxDifference = 0;
    for (auto _ : state) {
        const auto outputs = graph.model->prediction(provider);
        state.PauseTiming();
        const auto feature = outputs->featureValue(output);
        if (!feature || !feature->multiArrayValue()) {
            state.SkipWithError(("no output " + output).c_str());
            return;
        }
        const auto& values = *feature->multiArrayValue();
        maxDifference = static_cast<std::size_t>(values.count()) == expected.size() ? 0 : INFINITY;
        for (std::int64_t i = 0; i < values.count() && i < static_cast<std::int64_t>(expected.size()); ++i) {
            maxDifference = std::max(maxDifference, std::fabs(values[i].doubleValue() - expected[static_cast<std::size_t>(i)]));
        }
        state.ResumeTiming();
    }
    state.counters["max_abs_diff"] = maxDifference;
    state.counters["threads"] = static_cast<double>(platform::ml::runtime::ComputeTeam::shared().size());
}

}  // namespace benchinputs
