// Hot paths of the feature front ends: one real transform per frame, and a whole 25 s log-mel pass
// (window, power spectrum, filterbank product, clip and logarithm) as the recognisers run it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "Platform/Numerics/Matrix.hpp"
#include "Platform/Numerics/RealDFT.hpp"
#include "Platform/Numerics/VectorArithmetic.hpp"
#include "Platform/Numerics/VectorFunctions.hpp"

namespace {

using namespace platform::numerics;

// Fills count values uniformly in [-1, 1) from a generator seeded with 7, so every call with the
// same count yields the same samples and each run times identical input.
std::vector<float> noise(std::size_t count) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(count);
    for (auto& v : x) v = value(generator);
    return x;
}

// Times one power spectrum of a fixed noise frame of state.range(0) samples into binCount()
// outputs, counting one item per call; the sizes include 400 and 320, which are not powers of two.
void powerSpectrum(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const RealDFT dft(n);
    const auto frame = noise(n);
    std::vector<float> power(dft.binCount());
    for (auto _ : state) {
        dft.powerSpectrum(frame, power);
        benchmark::DoNotOptimize(power.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(powerSpectrum)->Arg(400)->Arg(512)->Arg(320)->Arg(1024)->Arg(2048);

// 25 s at 16 kHz, 400-sample window in a 512-point transform, hop 160, 128 mel bands.
void logMel25Seconds(benchmark::State& state) {
    const std::size_t sampleRate = 16000, seconds = 25, nFFT = 512, window = 400, hop = 160, mels = 128;
    // A 512-point real transform gives 512 / 2 + 1 = 257 bins.
    const std::size_t bins = nFFT / 2 + 1;
    const auto audio = noise(sampleRate * seconds);
    // Counts only windows that fit wholly in the audio: (400000 - 400) / 160 + 1 = 2498 frames.
    const std::size_t frames = (audio.size() - window) / hop + 1;
    std::vector<float> hann(window);
    // The divisor is window rather than window - 1, so this is the periodic Hann window; 6.2831855
    // is 2π in float.
    for (std::size_t i = 0; i < window; ++i) hann[i] = 0.5f * (1.0f - std::cos(6.2831855f * float(i) / float(window)));
    const auto filterbank = noise(mels * bins);
    const RealDFT dft(nFFT);
    std::vector<float> frame(nFFT), powerByFrame(frames * bins), powerByBin(bins * frames), mel(mels * frames);
    // Centres the 400-sample window in the 512-point frame, leaving (512 - 400) / 2 = 56 zero
    // samples at each end.
    const std::size_t offset = (nFFT - window) / 2;

    for (auto _ : state) {
        for (std::size_t t = 0; t < frames; ++t) {
            // The multiply writes only the 400 samples from offset 56, so clearing keeps both
            // padded ends zero.
            clear(frame);
            multiply(std::span<const float>(audio).subspan(t * hop, window), hann,
                     std::span<float>(frame).subspan(offset, window));
            dft.powerSpectrum(frame, std::span<float>(powerByFrame).subspan(t * bins, bins));
        }
        // Turns frames x bins into bins x frames, so the mels x bins filterbank times it gives
        // mels x frames.
        transpose(powerByFrame, frames, bins, powerByBin);
        matrixMultiply(filterbank, powerByBin, mel, mels, frames, bins);
        // Raising every value to at least 1e-9 keeps the logarithm finite, since the filterbank's
        // negative entries can make mel values zero or negative.
        clip(mel, 1e-9f, 1e9f, mel);
        log(mel, mel);
        benchmark::DoNotOptimize(mel.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(logMel25Seconds)->Unit(benchmark::kMillisecond);

}  // namespace
