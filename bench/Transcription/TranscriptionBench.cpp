// GigaAM: the log-mel front end over 25 s, and one 60 s transcription (three model calls) with the tiny
// contract-exact model, with the time spent in the model calls measured on their own.

#include "Platform/Files/Files.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Quendel/Core/Transcription/GigaAM/GigaAMEngine.hpp"

#include "Dorive/ASR/GigaAM/GigaAMDecoder.hpp"
#include "Dorive/ASR/GigaAM/GigaAMFeatures.hpp"
#include "Dorive/ASR/GigaAM/GigaAMManager.hpp"

#include "support/TinyGigaAMModel.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>

namespace {

namespace fs = std::filesystem;
using dorive::GigaAMFeatures;
using quendel::GigaAMEngine;
using quendel::GigaAMFiles;
using quendel::GigaAMVariant;
using testsupport::TinyGigaAM;

// A support folder of its own holding the installed tiny model.
struct Installed {
    fs::path home = platform::files::makeUniqueDirectory("transcription-bench-");
    fs::path folder;
    // XDG_DATA_HOME is set before the cache directory is computed and written on the next lines.
    // The last argument of setenv, 1, overwrites any value the caller already had.
    Installed() {
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        folder = GigaAMFiles::cacheDirectory(GigaAMVariant::v3EndToEndCTC);
        TinyGigaAM::writeRepository(folder);
    }
    // The error_code overload of remove_all does not throw, so cleanup at exit cannot fail the
    // run.
    ~Installed() {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
};

// A function-local static is built on the first call and shared by both benchmarks. It is
// destroyed at program exit, which removes the folder.
Installed& installed() {
    static Installed shared;
    return shared;
}

std::vector<float> noise(std::size_t count) {
    // The fixed seed gives the same samples on every run, so timings are compared on identical
    // input.
    std::mt19937 random(3);
    std::normal_distribution<float> value(0.0f, 0.1f);
    std::vector<float> samples(count);
    for (auto& sample : samples) sample = value(random);
    return samples;
}

void logMel25s(benchmark::State& state) {
    const auto& files = installed();
    // The features are built before the loop, so only logMel is timed.
    const GigaAMFeatures features(files.folder / "gigaam-melfb.f32", files.folder / "gigaam-window.f32");
    const auto samples = noise(dorive::GigaAMDecoder::pieceSamples);
    for (auto _ : state) benchmark::DoNotOptimize(features.logMel(samples));
}
BENCHMARK(logMel25s)->Unit(benchmark::kMillisecond);

void transcribe60s(benchmark::State& state) {
    // Called only to install the model and set the environment before GigaAMEngine::load looks for
    // it.
    installed();
    const auto engine = GigaAMEngine::load(GigaAMVariant::v3EndToEndCTC, {});
    // Speech-like tones over noise-free silence, 60 s: three pieces, three model calls.
    std::vector<float> samples = TinyGigaAM::speak({{0, 0.2}, {1, 0.2}, {-1, 0.4}}, 960000);
    // Words start at 1 s and then every 3 s: 16000, 64000, …, 928000, which is twenty in all. The
    // bound keeps each 6400-sample word inside the 960000-sample buffer.
    for (std::size_t at = 16000; at + 6400 < samples.size(); at += 48000) {
        const auto word = TinyGigaAM::speak({{3, 0.2}, {4, 0.2}});
        std::copy(word.begin(), word.end(), samples.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // The model call alone, on inputs of the shape every call has.
    const auto model = platform::ml::MLModel::load(GigaAMFiles::cacheDirectory(GigaAMVariant::v3EndToEndCTC) /
                                                   dorive::GigaAMManager::compiledName);
    auto features = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{1, 64, 2499},
                                                                 platform::ml::MLMultiArrayDataType::float32);
    auto length = std::make_shared<platform::ml::MLMultiArray>(std::vector<std::int64_t>{1},
                                                               platform::ml::MLMultiArrayDataType::int32);
    // The length matches the last dimension of features, 2499 frames.
    length->data<std::int32_t>()[0] = 2499;
    const platform::ml::MLDictionaryFeatureProvider inputs(
        std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{{"features", features}, {"length", length}});

    // Both totals are in seconds and summed over all iterations.
    double total = 0, inModel = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The whole transcription is timed twice: by the benchmark's clock and by steady_clock
        // into total.
        benchmark::DoNotOptimize(engine->transcribe(samples, std::string("ru")));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The three standalone model calls are left out of the reported time and are counted only
        // in inModel.
        state.PauseTiming();
        start = std::chrono::steady_clock::now();
        for (int call = 0; call < 3; ++call) benchmark::DoNotOptimize(model->prediction(inputs));
        inModel += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    // This is the average per iteration of three model calls, in milliseconds: 0.6 s over 10
    // iterations gives 60.
    state.counters["model_ms"] = 1000.0 * inModel / static_cast<double>(state.iterations());
    // This is the share of the transcription spent outside the model, estimated from the
    // standalone calls: total 1.0 s and inModel 0.6 s give 0.4. A total of zero gives 0 instead of
    // dividing by zero.
    state.counters["outside_model_share"] = total > 0 ? (total - inModel) / total : 0;
}
BENCHMARK(transcribe60s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
