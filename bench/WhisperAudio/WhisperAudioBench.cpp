// The Whisper pipeline's audio input on one minute of audio. "audio_s_per_s" is how many seconds of audio
// one second of processing handles.
#include <benchmark/benchmark.h>

#include "Dozoduz/Core/Audio/AudioProcessor.hpp"
#include "Dozoduz/Core/Audio/VADAudioChunker.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double seconds = 60;

// Speech-like tones: 1.2 s of two tones, 0.3 s of silence, over and over.
std::vector<float> signal(int sampleRate, int channels) {
    const auto frames = static_cast<std::size_t>(seconds * sampleRate);
    std::vector<float> x(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const bool voiced = std::fmod(t, 1.5) < 1.2;
        const auto value = voiced ? static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                                       0.2 * std::sin(2 * std::numbers::pi * 1870 * t))
                                  : 0.0f;
        for (int c = 0; c < channels; ++c) x[i * channels + c] = value;
    }
    return x;
}

// A 32-bit float WAV file of the signal in the temporary folder.
std::string wavFile(int sampleRate, int channels) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("whisper-audio-bench-" + std::to_string(sampleRate) + "-" + std::to_string(channels) + ".wav"))
                                 .string();
    const std::vector<float> x = signal(sampleRate, channels);
    std::ofstream out(path, std::ios::binary);
    auto put = [&](std::uint32_t value, int bytes) { out.write(reinterpret_cast<const char*>(&value), bytes); };
    const auto dataBytes = static_cast<std::uint32_t>(x.size() * 4);
    out.write("RIFF", 4);
    put(36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(3, 2);
    put(static_cast<std::uint32_t>(channels), 2);
    put(static_cast<std::uint32_t>(sampleRate), 4);
    put(static_cast<std::uint32_t>(sampleRate * channels * 4), 4);
    put(static_cast<std::uint32_t>(channels * 4), 2);
    put(32, 2);
    out.write("data", 4);
    put(dataBytes, 4);
    out.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(dataBytes));
    return path;
}

void report(benchmark::State& state) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A 44.1 kHz stereo file read, folded and resampled to 16 kHz mono.
void LoadStereo44kAs16kMono(benchmark::State& state) {
    const std::string path = wavFile(44100, 2);
    for (auto _ : state) benchmark::DoNotOptimize(dozoduz::AudioProcessor::loadAudioAsFloatArray(path));
    std::filesystem::remove(path);
    report(state);
}

// A file already at 16 kHz mono: read directly.
void Load16kMono(benchmark::State& state) {
    const std::string path = wavFile(16000, 1);
    for (auto _ : state) benchmark::DoNotOptimize(dozoduz::AudioProcessor::loadAudioAsFloatArray(path));
    std::filesystem::remove(path);
    report(state);
}

// One minute cut into 10-second chunks at its pauses.
void ChunkAtPauses(benchmark::State& state) {
    const std::vector<float> x = signal(16000, 1);
    const dozoduz::VADAudioChunker chunker;
    for (auto _ : state) benchmark::DoNotOptimize(chunker.chunkAll(x, 160000, std::nullopt));
    report(state);
}

}  // namespace

BENCHMARK(LoadStereo44kAs16kMono)->Unit(benchmark::kMillisecond);
BENCHMARK(Load16kMono)->Unit(benchmark::kMillisecond);
BENCHMARK(ChunkAtPauses)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
