/*
 * Holds ComplexDFT and RealDFT to a direct double-precision DFT over a set of lengths. It covers
 * forward and inverse, interleaved and split buffers, and the real transform's power spectrum.
 * Signals come from fixed seeds, so every run sees the same data. expectClose judges the worst
 * error relative to the largest reference magnitude. Further tests fix the unscaled forward
 * convention, the rejection of length zero and of wrongly sized buffers, and identical results
 * from one const RealDFT shared by several threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "Platform/Numerics/ComplexDFT.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/Numerics/RealDFT.hpp"

namespace platform::numerics {
namespace {

using Complex = std::complex<double>;

// The definition, summed in double precision: the reference every transform is held to.
std::vector<Complex> directDFT(const std::vector<Complex>& x, bool inverse) {
    const std::size_t n = x.size();
    std::vector<Complex> out(n);
    // Forward uses exp(-i...) and inverse exp(+i...). Only the inverse divides by n, so
    // inverse(forward(x)) gives back x.
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t k = 0; k < n; ++k) {
        Complex sum = 0;
        for (std::size_t t = 0; t < n; ++t) {
            // Reducing k*t modulo n keeps the angle within [0, 2π). For n = 2048 the raw product
            // reaches about 4.2 million, and cos/sin of such large arguments would lose precision.
            const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((k * t) % n) / double(n);
            sum += x[t] * Complex(std::cos(angle), std::sin(angle));
        }
        out[k] = inverse ? sum / double(n) : sum;
    }
    return out;
}

std::vector<float> randomSignal(std::size_t n, unsigned seed) {
    // Seeded mt19937, so each seed yields the same uniform values in [-1, 1) on every run.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (auto& v : x) v = value(generator);
    return x;
}

// Float transforms of N points carry rounding of order eps * log N * ||x||; relative to the largest
// magnitude of the reference this stays well under 1e-5 for every size used here.
Complex asComplex(float v) { return {v, 0.0}; }
Complex asComplex(std::complex<float> v) { return {v.real(), v.imag()}; }

// count lets the real-transform checks compare only their n/2 + 1 bins against a full-length
// reference.
template <typename Actual>
void expectClose(const std::vector<Complex>& expected, const Actual& actual, std::size_t count) {
    // The 1e-30 floor avoids a division by zero when the reference is all zeros.
    double scale = 1e-30;
    for (std::size_t k = 0; k < count; ++k) scale = std::max(scale, std::abs(expected[k]));
    double worst = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // Each bin's error is divided by the peak magnitude, not by its own, so near-empty bins
        // are not held to an impossible relative bound.
        worst = std::max(worst, std::abs(expected[k] - asComplex(actual[k])) / scale);
    }
    EXPECT_LT(worst, 2e-6) << "relative error over " << count << " bins";
}

class TransformSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TransformSizes, ComplexForwardAndInverseMatchTheDefinition) {
    const std::size_t n = GetParam();
    const auto re = randomSignal(n, 1);
    const auto im = randomSignal(n, 2);
    std::vector<std::complex<float>> x(n);
    std::vector<Complex> reference(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = {re[i], im[i]};
        reference[i] = {re[i], im[i]};
    }
    const ComplexDFT dft(n);
    std::vector<std::complex<float>> spectrum(n);
    dft.forward(x, spectrum);
    const auto expectedSpectrum = directDFT(reference, false);
    expectClose(expectedSpectrum, spectrum, n);

    std::vector<std::complex<float>> back(n);
    dft.inverse(spectrum, back);
    expectClose(reference, back, n);

    // The split form (separate real and imaginary buffers), in place, gives the same spectrum.
    std::vector<float> splitRe = re, splitIm = im;
    // Input and output are the same buffers, which checks that the in-place split form works.
    dft.forward(splitRe, splitIm, splitRe, splitIm);
    std::vector<std::complex<float>> split(n);
    for (std::size_t i = 0; i < n; ++i) split[i] = {splitRe[i], splitIm[i]};
    expectClose(expectedSpectrum, split, n);
    dft.inverse(splitRe, splitIm, splitRe, splitIm);
    for (std::size_t i = 0; i < n; ++i) split[i] = {splitRe[i], splitIm[i]};
    expectClose(reference, split, n);
}

TEST_P(TransformSizes, RealForwardInverseAndPowerMatchTheDefinition) {
    const std::size_t n = GetParam();
    const auto x = randomSignal(n, 3);
    std::vector<Complex> reference(x.begin(), x.end());
    const auto expected = directDFT(reference, false);

    const RealDFT dft(n);
    // Only the non-negative frequencies are stored: 512 gives 257 bins, 7 gives 4 and 1 gives 1.
    ASSERT_EQ(dft.binCount(), n / 2 + 1);
    std::vector<std::complex<float>> spectrum(dft.binCount());
    dft.forward(x, spectrum);
    expectClose(expected, spectrum, dft.binCount());
    // For real input, bin 0 is the plain sum of the samples and has no imaginary part.
    EXPECT_EQ(spectrum[0].imag(), 0.0f);

    std::vector<float> power(dft.binCount());
    dft.powerSpectrum(x, power);
    double worst = 0, peak = 0;
    for (std::size_t k = 0; k < power.size(); ++k) peak = std::max(peak, std::norm(expected[k]));
    // Power is |X_k|^2, judged as an absolute error against the peak power with a tolerance of
    // 5e-6.
    for (std::size_t k = 0; k < power.size(); ++k) worst = std::max(worst, std::abs(power[k] - std::norm(expected[k])));
    EXPECT_LT(worst / peak, 5e-6);

    std::vector<float> back(n);
    // The half spectrum is enough to rebuild all n real samples, scaled by 1/n as in directDFT's
    // inverse.
    dft.inverse(spectrum, back);
    expectClose(reference, back, n);
}

// 320, 400, 512, 1024 and 2048 are the front ends' lengths; 7, 15 and 21 exercise odd lengths and
// factors outside 2/3/4/5.
INSTANTIATE_TEST_SUITE_P(Lengths, TransformSizes, ::testing::Values(320, 400, 512, 1024, 2048, 7, 15, 21, 2, 1));

TEST(FourierTransform, UnscaledForwardOfAConstantAndOfACosine) {
    // A constant of 1 over N points puts exactly N into bin 0: no 1/N and no factor 2 anywhere.
    const std::size_t n = 512;
    const RealDFT dft(n);
    std::vector<float> ones(n, 1.0f);
    std::vector<float> re(dft.binCount()), im(dft.binCount());
    dft.forward(ones, re, im);
    EXPECT_FLOAT_EQ(re[0], 512.0f);
    // cos(2 pi 5 t / N) has N/2 in bin 5 and N in bin N/2 for the alternating signal.
    std::vector<float> cosine(n), alternating(n);
    for (std::size_t t = 0; t < n; ++t) {
        cosine[t] = static_cast<float>(std::cos(2.0 * std::numbers::pi * 5.0 * double(t) / double(n)));
        alternating[t] = t % 2 == 0 ? 1.0f : -1.0f;
    }
    dft.forward(cosine, re, im);
    // cos at bin 5 splits its energy between bins 5 and N-5, so the stored bin holds N/2 = 256.
    EXPECT_NEAR(re[5], 256.0f, 1e-3);
    dft.forward(alternating, re, im);
    // ±1 alternating is the cosine at bin N/2, which has no mirror partner, so it holds the full
    // N. The samples sum to zero, so bin 0 is 0.
    EXPECT_NEAR(re[n / 2], 512.0f, 1e-3);
    EXPECT_NEAR(re[0], 0.0f, 1e-3);
}

TEST(FourierTransform, RejectsLengthZeroAndMismatchedBuffers) {
    // The constructor throws for length zero, while make reports the same case with nullptr.
    EXPECT_THROW(ComplexDFT(0), platform::InvalidValueError);
    EXPECT_EQ(RealDFT::make(0), nullptr);
    ASSERT_NE(ComplexDFT::make(320), nullptr);
    const RealDFT dft(400);
    std::vector<float> shortInput(399);
    // 201 = 400/2 + 1 is the right power length, so only the 399-sample input triggers the error.
    std::vector<float> power(201);
    EXPECT_THROW(dft.powerSpectrum(shortInput, power), platform::InvalidValueError);
}

TEST(FourierTransform, OnePreparedTransformServesManyThreads) {
    const std::size_t n = 400;
    const RealDFT dft(n);
    const auto x = randomSignal(n, 9);
    std::vector<float> expected(dft.binCount());
    dft.powerSpectrum(x, expected);

    std::vector<std::vector<float>> results(6, std::vector<float>(dft.binCount()));
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&dft, &x, &result] {
            // Six threads each call powerSpectrum 200 times on one const object. EXPECT_EQ on the
            // float vectors then demands bit-identical results.
            for (int repeat = 0; repeat < 200; ++repeat) dft.powerSpectrum(x, result);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace platform::numerics
