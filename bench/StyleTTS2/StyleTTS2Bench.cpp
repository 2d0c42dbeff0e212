// The StyleTTS2 upsampling decoder on the inputs bench/StyleTTS2/compare.py prepares in one folder:
//
//   BUILD/bench/StyleTTS2/StyleTTS2Bench --inputs=FOLDER [benchmark flags]
//
// DecoderUpsample: decoder_upsample.onnx (export_decoder.py) run as a compiled bundle on x_pre.bin, ref.bin and
// har_source.bin, 5 s of 24 kHz audio, through the engine's own array conversions; the audio is checked
// against PyTorch's (counter max_abs_diff), compare.py turns the time into a real-time factor.
#include "Dorive/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "../Support/BenchInputs.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLModel.hpp"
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

namespace {

namespace fs = std::filesystem;
namespace Arrays = dorive::StyleTTS2MultiArray;

constexpr double audioSeconds = 5;
const fs::path& inputs = benchinputs::folder;

void DecoderUpsample(benchmark::State& state) {
    std::shared_ptr<platform::ml::MLModel> model;
    std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> arrays;
    std::vector<float> expected;
    try {
        // The process id in the name keeps two concurrent runs from sharing a folder.
        const fs::path folder = fs::temp_directory_path() / ("styletts2-bench-" + std::to_string(::getpid()));
        const fs::path bundle = folder / "decoder_upsample_fp16.mlmodelc";
        fs::create_directories(bundle);
        fs::copy_file(inputs / "decoder_upsample.onnx", bundle / "model.onnx", fs::copy_options::overwrite_existing);
        // The bundle holds the copied ONNX graph as model.onnx and an empty coremldata.bin.
        platform::files::writeAtomically(bundle / "coremldata.bin", std::string_view());
        model = platform::ml::MLModel::load(bundle);
        // The temporary folder is removed as soon as load returns, before any prediction.
        fs::remove_all(folder);
        const auto description = nlohmann::json::parse(platform::files::readText(inputs / "decoder_inputs.json"));
        // Each entry of decoder_inputs.json names an input and gives its file and its shape.
        for (const auto& [name, input] : description.items()) {
            arrays[name] = Arrays::makeFloat32(benchinputs::floatsOf(inputs / input["file"].get<std::string>()),
                                               input["shape"].get<std::vector<std::int64_t>>());
        }
        expected = benchinputs::floatsOf(inputs / "decoder_expected.bin");
    } catch (const std::exception& error) {
        // Any failure while preparing skips the benchmark and points to the script that makes the
        // inputs.
        state.SkipWithError((std::string(error.what()) + " (run bench/StyleTTS2/compare.py first)").c_str());
        return;
    }
    const platform::ml::MLDictionaryFeatureProvider provider(arrays);
    double maxDifference = 0;
    for (auto _ : state) {
        const auto output = model->prediction(provider);
        const auto audio = Arrays::extractFloats(*output->featureValue("audio")->multiArrayValue());
        state.PauseTiming();
        // Reset every iteration; a length mismatch sets it to infinity, which the loop below
        // cannot lower.
        maxDifference = audio.size() == expected.size() ? 0 : INFINITY;
        for (std::size_t i = 0; i < expected.size() && i < audio.size(); ++i) {
            maxDifference = std::max(maxDifference, static_cast<double>(std::fabs(audio[i] - expected[i])));
        }
        state.ResumeTiming();
    }
    state.counters["max_abs_diff"] = maxDifference;
    state.counters["threads"] = static_cast<double>(platform::ml::runtime::ComputeTeam::shared().size());
    state.counters["audio_seconds"] = audioSeconds;
}

}  // namespace

// Exactly one timed prediction, measured in real time.
BENCHMARK(DecoderUpsample)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) { return benchinputs::runBenchmarks(argc, argv); }
