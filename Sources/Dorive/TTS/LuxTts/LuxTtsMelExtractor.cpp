/*
 * Computes the log-mel features of a voice prompt in four steps: the signal is padded and cut into
 * Hann-windowed frames, a shared STFT turns them into magnitude spectra, one matrix product
 * projects them onto the mel bands, and a log with a floor is applied. The transform and the
 * filterbank are built once on first use and are reused by every extractor and by the accessors.
 * Construction only records the constants.
 */
#include "Dorive/TTS/LuxTts/LuxTtsMelExtractor.hpp"

#include "Dorive/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Platform/Numerics/Matrix.hpp"
#include "Platform/Numerics/MelFilterbank.hpp"
#include "Platform/Numerics/ShortTimeFourierTransform.hpp"

namespace dorive {

namespace {

namespace numerics = platform::numerics;
using numerics::ShortTimeFourierTransform;

// Immutable, so every extractor shares one transform and one filterbank.
struct SharedTables {
    ShortTimeFourierTransform transform;
    std::vector<float> filterbank;
};

// A function-local static, so the tables are built once, on the first call, with thread-safe
// initialisation, and are never rebuilt.
const SharedTables& sharedTables() {
    static const SharedTables tables{
        ShortTimeFourierTransform({static_cast<std::size_t>(LuxTtsConstants::nFFT),
                                   static_cast<std::size_t>(LuxTtsConstants::hopLength),
                                   static_cast<std::size_t>(LuxTtsConstants::nFFT),
                                   LuxTtsMelExtractor::periodicHannWindow(static_cast<std::size_t>(LuxTtsConstants::nFFT)),
                                   ShortTimeFourierTransform::Padding::reflect,
                                   ShortTimeFourierTransform::Spectrum::magnitude}),
        LuxTtsMelExtractor::htkMelFilterbank(LuxTtsConstants::nFFT, LuxTtsConstants::nMels,
                                             LuxTtsConstants::melSampleRate),
    };
    return tables;
}

}  // namespace

LuxTtsMelExtractor::LuxTtsMelExtractor()
    : nFFT(LuxTtsConstants::nFFT),
      hop(LuxTtsConstants::hopLength),
      nMels(LuxTtsConstants::nMels),
      sampleRate(LuxTtsConstants::melSampleRate) {}

LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;

const std::vector<float>& LuxTtsMelExtractor::hannWindow() const { return sharedTables().transform.window(); }

const std::vector<float>& LuxTtsMelExtractor::melFilterbankFlat() const { return sharedTables().filterbank; }

// Adding half a hop before dividing rounds to the nearest frame: 1000 samples give (1000 + 128) /
// 256 = 4 frames, and 127 give 0, which is why extract stops below 128.
std::size_t LuxTtsMelExtractor::frameCount(std::size_t sampleCount) { return (sampleCount + 128) / 256; }

std::vector<float> LuxTtsMelExtractor::periodicHannWindow(std::size_t length) {
    return numerics::hannWindow(length, true);
}

std::vector<float> LuxTtsMelExtractor::htkMelFilterbank(int nFFT, int nMels, int sampleRate) {
    return numerics::melFilterbank({static_cast<double>(sampleRate), static_cast<std::size_t>(nFFT),
                                    static_cast<std::size_t>(nMels), 0.0, sampleRate / 2.0, numerics::MelScale::htk,
                                    numerics::MelNormalization::none});
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(std::span<const float> audio) const {
    if (audio.size() < 128) return {};
    const SharedTables& tables = sharedTables();
    const std::size_t bins = tables.transform.binCount();
    const std::size_t bands = static_cast<std::size_t>(nMels);
    // The padded signal holds n / 256 + 1 whole windows, never fewer than the frame count.
    const std::size_t frames = frameCount(audio.size());
    std::vector<float> magnitudes(frames * bins);
    // Only the first `frames` windows of the padded signal are transformed, written frame after
    // frame with binCount magnitudes each.
    tables.transform.spectra(tables.transform.pad(audio), 0, frames, magnitudes);
    std::vector<float> mel(frames * bands);
    // mel (frames x bands) = magnitudes (frames x bins) * filterbank^T (bins x bands)
    numerics::gemm(numerics::Transpose::no, numerics::Transpose::yes, frames, bands, bins, 1.0f, magnitudes.data(),
                   bins, tables.filterbank.data(), bins, 0.0f, mel.data(), bands);
    // The clamped floor turns a silent bin into ln(logMelFloor) instead of minus infinity; the
    // synthesizer fills unused vocoder frames with that same value.
    numerics::logWithFloor(mel, LuxTtsConstants::logMelFloor, numerics::LogFloor::clamped);
    std::vector<std::vector<float>> result;
    result.reserve(frames);
    // Splits the flat frames-by-bands buffer into one vector per frame, the shape the synthesizer
    // indexes as frames[f][d].
    for (std::size_t t = 0; t < frames; ++t) {
        const auto row = mel.begin() + static_cast<std::ptrdiff_t>(t * bands);
        result.emplace_back(row, row + static_cast<std::ptrdiff_t>(bands));
    }
    return result;
}

}  // namespace dorive
