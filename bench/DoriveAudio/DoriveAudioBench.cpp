// Real-time factors of the SDK's audio front end on one minute of audio. "audio_s_per_s" is how many
// seconds of audio one second of processing handles (its inverse is the real-time factor).
#include <benchmark/benchmark.h>

#include "Dorive/Shared/AudioConverter.hpp"
#include "Dorive/Shared/AudioLogMel.hpp"

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using dorive::AudioMelSpectrogram;

constexpr double seconds = 60;

// Two tones; compare_log_mel.py builds the same samples.
std::vector<float> signal(int sampleRate, int channels = 1) {
    const auto frames = static_cast<std::size_t>(seconds * sampleRate);
    std::vector<float> x(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const auto value = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                              0.2 * std::sin(2 * std::numbers::pi * 1870 * t));
        for (int c = 0; c < channels; ++c) x[i * channels + c] = value;
    }
    return x;
}

void report(benchmark::State& state) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Streaming recognisers (band-major, centred frames).
void LogMelAsrFlat(benchmark::State& state) {
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f, AudioMelSpectrogram::LogFloorMode::additive, false);
    const auto x = signal(16000);
    for (auto _ : state) benchmark::DoNotOptimize(mel.computeFlat(x, 0.0f));
    report(state);
}

// Diarizer feature loader: the same settings, frame-major.
void LogMelDiarizerTransposed(benchmark::State& state) {
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f, AudioMelSpectrogram::LogFloorMode::additive, false);
    const auto x = signal(16000);
    for (auto _ : state) benchmark::DoNotOptimize(mel.computeFlatTransposed(x, 0.0f));
    report(state);
}

// End-to-end diarizer: its model's own framing (8 kHz, 23 mels, 256-point transform), periodic window, no
// pre-emphasis, clamped floor, pre-padded slices.
void LogMelEndToEndDiarizer(benchmark::State& state) {
    AudioMelSpectrogram mel(8000, 23, 256, 80, 200, 0.0f, 1, 1e-10f, AudioMelSpectrogram::LogFloorMode::clamped, true);
    const auto x = signal(8000);
    for (auto _ : state)
        benchmark::DoNotOptimize(mel.computeFlatTransposed(x, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded));
    report(state);
}

void Resample48kStereoTo16kMono(benchmark::State& state) {
    const auto x = signal(48000, 2);
    auto buffer = platform::audio::PCMBuffer::make({platform::audio::CommonFormat::pcmFormatFloat32, 48000, 2, true},
                                                   static_cast<std::uint32_t>(x.size() / 2));
    std::copy(x.begin(), x.end(), buffer->floatStorage().begin());
    buffer->setFrameLength(buffer->frameCapacity());
    const dorive::AudioConverter converter;
    for (auto _ : state) benchmark::DoNotOptimize(converter.resampleBuffer(*buffer));
    report(state);
}

BENCHMARK(LogMelAsrFlat)->Unit(benchmark::kMillisecond);
BENCHMARK(LogMelDiarizerTransposed)->Unit(benchmark::kMillisecond);
BENCHMARK(LogMelEndToEndDiarizer)->Unit(benchmark::kMillisecond);
BENCHMARK(Resample48kStereoTo16kMono)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
