// Times our runtime on the graphs bench/ML/export_and_time.py exports from PyTorch:
//
//   bench/ML/export_and_time.py BUILD/bench/ML/models
//   BUILD/bench/ML/RuntimeBench [--models=FOLDER] [benchmark flags]
//
// The models folder defaults to "models" beside this program. Each benchmark first checks its output
// against PyTorch's (counter max_abs_diff) so a fast wrong answer cannot pass unnoticed.

#include "Platform/ML/Runtime/ComputeTeam.hpp"
#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Graph.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::runtime;

// Set in main before any benchmark runs; every model and reference file name is joined onto it.
fs::path modelsFolder;

// Opened at the end so tellg gives the file size, and the element count is bytes / sizeof(float);
// trailing bytes that do not fill a float are ignored. Values are read in host byte order.
std::vector<float> readFloats(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + file.string() + " (run bench/ML/export_and_time.py first)");
    std::vector<float> values(static_cast<std::size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

// The shape's element count must match the data exactly: {1, 200, 256} needs 51200 floats.
Tensor floatTensor(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    Tensor t(ElementType::Float32, std::move(shape));
    if (static_cast<std::size_t>(t.elementCount()) != values.size()) throw std::runtime_error("reference data does not fit its shape");
    std::copy(values.begin(), values.end(), t.data<float>());
    return t;
}

double maxAbsDiff(const Tensor& actual, const std::vector<float>& expected) {
    // Reports infinity on a size mismatch, so the counter shows a failure rather than comparing
    // only a prefix.
    if (static_cast<std::size_t>(actual.elementCount()) != expected.size()) return INFINITY;
    double worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(double(actual.data<float>()[i]) - expected[i]));
    return worst;
}

void runModel(benchmark::State& state, const std::string& model, const std::unordered_map<std::string, Tensor>& inputs,
              const std::string& output, const std::vector<float>& expected) {
    std::shared_ptr<const Graph> graph;
    try {
        graph = loadOnnx(modelsFolder / model);
    } catch (const std::exception& error) {
        state.SkipWithError((std::string(error.what()) + " (run bench/ML/export_and_time.py first)").c_str());
        return;
    }
    // The reference check runs once before the timed loop, so it also serves as an untimed warm-up
    // run.
    double difference = maxAbsDiff(graph->run(inputs).at(output), expected);
    // DoNotOptimize keeps the returned result from being discarded, so every iteration does the
    // full run.
    for (auto _ : state) benchmark::DoNotOptimize(graph->run(inputs));
    state.counters["max_abs_diff"] = difference;
    state.counters["threads"] = static_cast<double>(ComputeTeam::shared().size());
}

void encoder(benchmark::State& state) {
    // Missing or mis-sized reference files throw from readFloats or floatTensor; catching here
    // skips only this benchmark.
    try {
        runModel(state, "encoder.onnx", {{"features", floatTensor({1, 200, 256}, readFloats(modelsFolder / "features.f32"))}}, "encoded",
                 readFloats(modelsFolder / "encoded.f32"));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void decoderStep(benchmark::State& state) {
    try {
        Tensor token(ElementType::Int64, {1, 1});
        // The decoder's output is compared with logits.f32, so this token has to be the one those
        // reference logits were made with.
        token.data<std::int64_t>()[0] = 7;
        runModel(state, "decoder_step.onnx",
                 {{"token", token},
                  {"h", floatTensor({2, 1, 640}, readFloats(modelsFolder / "h.f32"))},
                  {"c", floatTensor({2, 1, 640}, readFloats(modelsFolder / "c.f32"))},
                  {"encoder_frame", floatTensor({1, 1, 1024}, readFloats(modelsFolder / "encoder_frame.f32"))}},
                 "logits", readFloats(modelsFolder / "logits.f32"));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// Half-precision models take and give Float16 arrays, converted to and from float32 at every call: the
// decoder's logits (1025 values) and an encoder output (1024 x 750 values).
void convertBetween(benchmark::State& state, ElementType from, ElementType to) {
    const std::int64_t count = state.range(0);
    // A fixed seed gives the same data on every run; a spread of 4 gives values of varied
    // magnitudes and signs.
    std::mt19937 random(5);
    std::normal_distribution<float> value(0.0f, 4.0f);
    Tensor singles(ElementType::Float32, {count});
    for (std::int64_t i = 0; i < count; ++i) singles.data<float>()[i] = value(random);
    // The source is made in the "from" type by converting the float32 samples, so both directions
    // work on the same values.
    Tensor source = convertTensor(singles, from);
    Tensor destination(to, {count});
    for (auto _ : state) {
        convertElements(source.rawData(), from, destination.rawData(), to, count);
        benchmark::DoNotOptimize(destination.rawData());
        // ClobberMemory makes the converted values count as observed, so the conversion cannot be
        // elided.
        benchmark::ClobberMemory();
    }
    // Reports elements per second: iterations times the element count.
    state.SetItemsProcessed(state.iterations() * count);
}

void halfToSingle(benchmark::State& state) { convertBetween(state, ElementType::Float16, ElementType::Float32); }
void singleToHalf(benchmark::State& state) { convertBetween(state, ElementType::Float32, ElementType::Float16); }

BENCHMARK(encoder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decoderStep)->Unit(benchmark::kMicrosecond)->UseRealTime();
// 1025 and 1024 * 750 are the logits and encoder-output sizes named in the comment on
// convertBetween.
BENCHMARK(halfToSingle)->Arg(1025)->Arg(1024 * 750);
BENCHMARK(singleToHalf)->Arg(1025)->Arg(1024 * 750);

}  // namespace

int main(int argc, char** argv) {
    // The default folder comes from argv[0], so it depends on the path the program was started
    // with.
    modelsFolder = fs::path(argv[0]).parent_path() / "models";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // --models= is removed here so the benchmark library sees only its own flags; argv[0]
        // stays first in rest.
        if (std::strncmp(argv[i], "--models=", 9) == 0) modelsFolder = argv[i] + 9;
        else rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
