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
#include <string>
#include <vector>

namespace benchinputs {

inline void runExportedGraph(benchmark::State& state, const std::string& name, const std::string& output,
                             const std::string& preparedBy) {
    namespace fs = std::filesystem;
    using platform::ml::MLMultiArray;
    std::shared_ptr<platform::ml::MLModel> model;
    std::map<std::string, std::shared_ptr<MLMultiArray>> arrays;
    std::vector<float> expected;
    try {
        const fs::path scratch = fs::temp_directory_path() / (name + "-bench-" + std::to_string(::getpid()));
        const fs::path bundle = scratch / (name + ".mlmodelc");
        fs::create_directories(bundle);
        fs::copy_file(folder / (name + ".onnx"), bundle / "model.onnx", fs::copy_options::overwrite_existing);
        platform::files::writeAtomically(bundle / "coremldata.bin", std::string_view());
        model = platform::ml::MLModel::load(bundle);
        fs::remove_all(scratch);
        const auto description = nlohmann::json::parse(platform::files::readText(folder / (name + "_inputs.json")));
        for (const auto& [input, entry] : description.items()) {
            const auto values = floatsOf(folder / entry["file"].get<std::string>());
            auto array = std::make_shared<MLMultiArray>(entry["shape"].get<std::vector<std::int64_t>>(),
                                                        platform::ml::MLMultiArrayDataType::float32);
            std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(float));
            arrays[input] = array;
        }
        expected = floatsOf(folder / (name + "_expected.bin"));
    } catch (const std::exception& error) {
        state.SkipWithError((std::string(error.what()) + " (run " + preparedBy + " first)").c_str());
        return;
    }
    const platform::ml::MLDictionaryFeatureProvider provider(arrays);
    double maxDifference = 0;
    for (auto _ : state) {
        const auto outputs = model->prediction(provider);
        state.PauseTiming();
        const auto& values = *outputs->featureValue(output)->multiArrayValue();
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
