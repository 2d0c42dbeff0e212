/*
 * Loads the model's mel filterbank and analysis window from raw float files and turns 16 kHz
 * samples into log-mel features. Power spectra come from a short-time Fourier transform, are
 * multiplied by the filterbank, clipped and taken to the natural log. The filterbank is transposed
 * once when the object is made so that each mel band is a contiguous row, and nothing changes
 * after that.
 */
#include "Dorive/ASR/GigaAM/GigaAMFeatures.hpp"

#include "Dorive/ASR/GigaAM/GigaAMError.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Numerics/Matrix.hpp"
#include "Platform/Numerics/ShortTimeFourierTransform.hpp"
#include "Platform/Numerics/VectorArithmetic.hpp"
#include "Platform/Numerics/VectorFunctions.hpp"

#include <bit>
#include <cstring>

namespace dorive {

namespace numerics = platform::numerics;

namespace {

// The file's bytes as little-endian floats, after checking its size.
std::vector<float> readFloats(const std::filesystem::path& path, std::size_t expectedBytes) {
    const auto bytes = platform::files::readBytes(path);
    // The size must match exactly; the error names the file, its size and the size it needs.
    if (bytes.size() != expectedBytes) {
        throw GigaAMError::table(path.filename().string(), static_cast<std::int64_t>(bytes.size()),
                                 static_cast<std::int64_t>(expectedBytes));
    }
    std::vector<float> values(bytes.size() / sizeof(float));
    // memcpy takes the bytes as they lie, so the code builds only on little-endian hosts.
    static_assert(std::endian::native == std::endian::little, "the tables are stored little-endian");
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

}  // namespace

GigaAMFeatures::GigaAMFeatures(const std::filesystem::path& filterbank, const std::filesystem::path& window) {
    const auto byBin = readFloats(filterbank, filterbankBytes);
    filterbank_.resize(byBin.size());
    // The file's 161 × 64 layout (bin by band) becomes 64 × 161 (band by bin), the left operand of
    // the product in logMel.
    numerics::transpose(byBin, binCount, melCount, filterbank_);
    auto windowValues = readFloats(window, windowBytes);
    try {
        // No padding, so the transform yields exactly frameCount frames, each a power spectrum of
        // 161 bins.
        stft_ = std::make_unique<numerics::ShortTimeFourierTransform>(numerics::ShortTimeFourierTransform::Options{
            frameLength, hopLength, frameLength, std::move(windowValues),
            numerics::ShortTimeFourierTransform::Padding::none, numerics::ShortTimeFourierTransform::Spectrum::power});
    } catch (const platform::InvalidValueError&) {
        // The transform's refusal is reported as a setup error naming the 320-point size.
        throw GigaAMError::setup(static_cast<std::int64_t>(frameLength));
    }
}

GigaAMFeatures::~GigaAMFeatures() = default;

std::vector<float> GigaAMFeatures::logMel(std::span<const float> samples) const {
    const std::size_t frames = frameCount(samples.size());
    if (frames == 0) return {};

    // Power spectra frame by frame (frames x bins); the filterbank step reads them transposed.
    std::vector<float> power(frames * binCount);
    stft_->spectra(samples, 0, frames, power);

    std::vector<float> mel(melCount * frames);
    // mel (64 × T) = filterbank (64 × 161) × power transposed (161 × T); for the 400000 samples
    // the manager passes, T = (400000 - 320) / 160 + 1 = 2499.
    numerics::gemm(numerics::Transpose::no, numerics::Transpose::yes, melCount, frames, binCount, 1.0f,
                   filterbank_.data(), binCount, power.data(), binCount, 0.0f, mel.data(), frames);
    // Clipping keeps silent bands away from log(0).
    numerics::clip(mel, 1e-9f, 1e9f, mel);
    numerics::log(mel, mel);
    return mel;
}

}  // namespace dorive
