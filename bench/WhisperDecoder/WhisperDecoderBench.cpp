// The Whisper text decoder's hot paths:
//   DecoderStep   one Whisper-shaped decoder step (export_decoder.py) in our runtime; counter max_abs_diff
//                 checks its logits against PyTorch's, so a fast wrong answer cannot pass unnoticed.
//   SgemmBound    the step's dominant products alone (six layers of cross-attention keys and values from the
//                 1,500 encoder frames, about 9.4 GFLOP) in OpenBLAS at the same thread count: the time the
//                 step cannot beat.
//   LoopPerToken  the token loop around a scripted decoder of the real vocabulary size (51,865): counters give
//                 per token the loop's own time (filters, sampler, cache writes, progress) and the model call's.
//
//   bench/WhisperDecoder/compare.py --build BUILD     (exports the graph, runs the peers, prints the ratios)
//   BUILD/bench/WhisperDecoder/WhisperDecoderBench --models=FOLDER [benchmark flags]

#include "Dozoduz/Core/Models/WhisperTokenizerWrapper.hpp"
#include "Dozoduz/Core/Text/TokenSampler.hpp"
#include "Dozoduz/Core/TextDecoder.hpp"
#include "DadodizUroz/AutoTokenizerWrapper.hpp"
#include "Platform/ML/Runtime/ComputeTeam.hpp"
#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/Numerics/Matrix.hpp"
#include "support/ScriptedWhisperModels.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/WhisperTokenizerFiles.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::runtime;

// Set in main before any benchmark runs: the folder beside the executable, or the value of a
// --models= flag.
fs::path modelsFolder;

// Reads the whole file as packed values of T; the count is the file size divided by sizeof(T), so
// a 448-byte file read as std::uint16_t gives 224 values.
template <typename T>
std::vector<T> readRaw(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    // The error propagates to DecoderStep's catch, which skips that benchmark with this message
    // instead of ending the run.
    if (!in) throw std::runtime_error("cannot read " + file.string() + " (run bench/WhisperDecoder/export_decoder.py first)");
    std::vector<T> values(static_cast<std::size_t>(in.tellg()) / sizeof(T));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
    return values;
}

template <typename T>
Tensor tensorFrom(ElementType type, std::vector<std::int64_t> shape, const std::string& name) {
    Tensor tensor(type, std::move(shape));
    const auto values = readRaw<T>(modelsFolder / (name + ".bin"));
    // The element count of the shape must equal the file's value count, for example 1 x 3072 x 1 x
    // 224 = 688,128 half floats for key_cache; otherwise the caller skips the benchmark.
    if (static_cast<std::size_t>(tensor.elementCount()) != values.size()) throw std::runtime_error(name + " does not fit its shape");
    // Bytes are copied unchanged, so Float16 tensors are filled from std::uint16_t bit patterns,
    // not from converted numbers.
    std::memcpy(tensor.rawData(), values.data(), values.size() * sizeof(T));
    return tensor;
}

void DecoderStep(benchmark::State& state) {
    try {
        const auto graph = loadOnnx(modelsFolder / "decoder_step.onnx");
        const std::unordered_map<std::string, Tensor> inputs{
            {"input_ids", tensorFrom<std::int32_t>(ElementType::Int32, {1}, "input_ids")},
            {"cache_length", tensorFrom<std::int32_t>(ElementType::Int32, {1}, "cache_length")},
            {"key_cache", tensorFrom<std::uint16_t>(ElementType::Float16, {1, 3072, 1, 224}, "key_cache")},
            {"value_cache", tensorFrom<std::uint16_t>(ElementType::Float16, {1, 3072, 1, 224}, "value_cache")},
            {"kv_cache_update_mask", tensorFrom<std::int32_t>(ElementType::Int32, {1, 224}, "kv_cache_update_mask")},
            {"encoder_output_embeds", tensorFrom<std::uint16_t>(ElementType::Float16, {1, 512, 1, 1500}, "encoder_output_embeds")},
            {"decoder_key_padding_mask", tensorFrom<std::uint16_t>(ElementType::Float16, {1, 224}, "decoder_key_padding_mask")},
        };
        // The reference logits come as 32-bit floats, so the runtime's output is converted to
        // Float32 below before comparing.
        const auto expected = readRaw<float>(modelsFolder / "logits.f32");
        const auto logits = convertTensor(graph->run(inputs).at("logits"), ElementType::Float32);
        // If the element counts differ, worst starts at infinity and the loop below does not run,
        // so max_abs_diff reports infinity and the mismatch cannot look like a match.
        double worst = static_cast<std::size_t>(logits.elementCount()) == expected.size() ? 0 : INFINITY;
        for (std::size_t i = 0; i < expected.size() && std::isfinite(worst); ++i) {
            worst = std::max(worst, std::fabs(static_cast<double>(logits.data<float>()[i]) - expected[i]));
        }
        // Only this loop is timed; the load, input reading and accuracy check above run once and
        // stay outside it.
        for (auto _ : state) benchmark::DoNotOptimize(graph->run(inputs));
        state.counters["max_abs_diff"] = worst;
        state.counters["threads"] = static_cast<double>(ComputeTeam::shared().size());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void SgemmBound(benchmark::State& state) {
    const int threads = static_cast<int>(ComputeTeam::shared().size());
    // BLAS gets the same thread count as the runtime's shared team, so the two benchmarks compare
    // at equal parallelism.
    platform::numerics::setBlasThreadCount(threads);
    constexpr std::size_t frames = 1500, width = 512, layers = 6;
    // A fixed seed gives the same encoder and weight values on every run.
    std::mt19937 random(3);
    std::normal_distribution<float> value;
    // encoder is frames x width, weights is width x 2·width (keys and values side by side), and
    // product is frames x 2·width.
    std::vector<float> encoder(frames * width), weights(width * 2 * width), product(frames * 2 * width);
    for (auto& v : encoder) v = value(random);
    for (auto& v : weights) v = value(random);
    for (auto _ : state) {
        for (std::size_t layer = 0; layer < layers; ++layer) {
            platform::numerics::gemm(platform::numerics::Transpose::no, platform::numerics::Transpose::no, frames, 2 * width, width,
                                     1.0f, encoder.data(), width, weights.data(), 2 * width, 0.0f, product.data(), 2 * width);
        }
        // Marks the product as used, so the compiler cannot drop the gemm calls whose result is
        // never read.
        benchmark::DoNotOptimize(product.data());
    }
    // BLAS goes back to one thread once timing ends, for whatever runs after this benchmark.
    platform::numerics::setBlasThreadCount(1);
    // 2 x 1500 x 1024 x 512 x 6 = 9,437,184,000 operations, reported as about 9.44 GFLOP.
    state.counters["gflop"] = 2.0 * frames * 2 * width * width * layers / 1e9;
    state.counters["threads"] = threads;
}

void LoopPerToken(benchmark::State& state) {
    using namespace dozoduz;
    testsupport::TemporaryFolder folder;
    constexpr std::int64_t eot = 50257, t0 = 50364, sampled = 200;
    testsupport::ScriptedWhisperModels models;
    // Under window tag 1, positions 3 to 202 alternate token 11 (odd positions) and 703 (even
    // positions), which makes 200 sampled tokens.
    for (std::int64_t p = 3; p < 3 + sampled; ++p) models.at(1, p, testsupport::ScriptedStep{p % 2 ? 11 : 703});
    // End of text at position 203 stops each decode after the scripted tokens.
    models.at(1, 3 + sampled, testsupport::ScriptedStep{eot});
    models.write(folder.path());
    testsupport::writeWhisperTokenizer(folder.path() / "tokenizer", testsupport::WhisperVocabulary::multilingual);
    // The endpoint is local port 1; the tokenizer is read from the folder written above.
    const dadodizuroz::HubApiWrapper hub(folder.path(), std::string(""), std::string("http://127.0.0.1:1"));
    const auto tokenizer = std::make_shared<WhisperTokenizerWrapper>(
        dadodizuroz::AutoTokenizerWrapper::fromModelFolder(folder.path() / "tokenizer", hub, true), folder.path() / "tokenizer");

    TextDecoder decoder;
    decoder.loadModel(folder.path() / "TextDecoder.mlmodelc", platform::ml::MLComputeUnits::cpuOnly, false);
    decoder.setTokenizer(tokenizer);
    decoder.setIsModelMultilingual(true);
    auto encoder = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{1, 384, 1, 1500},
                                                                platform::ml::MLMultiArrayDataType::float16);
    (*encoder)[0] = 1;  // the window tag
    const MultiArrayOutput encoded(encoder);
    const DecodingOptions options;
    // Start-of-transcript (50258) is prefilled once; each iteration then starts again from these
    // inputs.
    auto inputs = decoder.prefillDecoderInputs(decoder.prepareDecoderInputs({50258}), options);
    double loops = 0, nonPrediction = 0, prediction = 0, tokens = 0;
    for (auto _ : state) {
        // Resets the inputs to a fresh 224-position context, so every iteration decodes the same
        // script from the start.
        inputs->reset(224);
        // A new greedy sampler per iteration, so no state carries over between decodes.
        GreedyTokenSampler sampler(platform::ml::Float16(0.0f), eot, options);
        const auto result = decoder.decodeText(encoded, inputs, sampler, options);
        loops += result.timings->totalDecodingLoops;
        nonPrediction += result.timings->decodingNonPrediction;
        prediction += result.timings->decodingPredictions;
        // Overwritten each iteration: the counter shows the token count of the last decode, which
        // is the same every time.
        tokens = static_cast<double>(result.tokens.size());
    }
    state.counters["tokens"] = tokens;
    // Both sums cover every iteration, so the ratio is the average time per decoding loop; for
    // example 0.02 s over 4,000 loops gives 5 µs.
    state.counters["loop_us_per_token"] = 1e6 * nonPrediction / loops;
    state.counters["model_call_us_per_token"] = 1e6 * prediction / loops;
    (void)t0;
}

// Wall-clock time, since the step and the products can run on threads other than the calling one.
BENCHMARK(DecoderStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SgemmBound)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoopPerToken)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    modelsFolder = fs::path(argv[0]).parent_path() / "models";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // 9 is the length of "--models="; the path starts right after it.
        if (std::strncmp(argv[i], "--models=", 9) == 0) modelsFolder = argv[i] + 9;
        else rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
