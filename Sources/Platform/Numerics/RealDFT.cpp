#include "Platform/Numerics/RealDFT.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "Platform/Numerics/ComplexDFT.hpp"
#include "Platform/Numerics/FourierSupport.hpp"

namespace platform::numerics {

// Even lengths: the N real samples are read as N/2 complex samples z[m] = x[2m] + i x[2m+1]; one complex
// transform Z of N/2 points and a twiddle pass give the spectrum:
//   E[k] = (Z[k] + conj(Z[M-k])) / 2,  O[k] = (Z[k] - conj(Z[M-k])) / 2i,  X[k] = E[k] + W^k O[k],
// with M = N/2, Z[M] = Z[0] and W = exp(-2 pi i / N). Odd lengths run the full complex transform.
struct RealDFT::Plan {
    std::size_t length = 0;
    bool even = false;
    std::unique_ptr<ComplexDFT> complex;          // M points (even) or N points (odd)
    std::vector<std::complex<float>> twiddles;    // W^k, k = 0 ... M-1 (even lengths only)
};

namespace {

using fourier::requireLength;

std::vector<std::complex<float>>& realScratch(std::size_t count) { return fourier::scratch<RealDFT>(count); }

}  // namespace

RealDFT::RealDFT(std::size_t length) : plan_(std::make_unique<Plan>()) {
    fourier::requireSupportedLength(length);
    plan_->length = length;
    plan_->even = length % 2 == 0;
    if (plan_->even) {
        const std::size_t half = length / 2;
        plan_->complex = std::make_unique<ComplexDFT>(half);
        plan_->twiddles.resize(half);
        for (std::size_t k = 0; k < half; ++k) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length);
            plan_->twiddles[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
        }
    } else {
        plan_->complex = std::make_unique<ComplexDFT>(length);
    }
}

RealDFT::~RealDFT() = default;
RealDFT::RealDFT(RealDFT&&) noexcept = default;
RealDFT& RealDFT::operator=(RealDFT&&) noexcept = default;

std::unique_ptr<RealDFT> RealDFT::make(std::size_t length) { return fourier::makeOrNull<RealDFT>(length); }

std::size_t RealDFT::length() const { return plan_->length; }
std::size_t RealDFT::binCount() const { return plan_->length / 2 + 1; }

void RealDFT::forward(std::span<const float> in, std::span<std::complex<float>> out) const {
    const std::size_t n = plan_->length;
    requireLength(n, in.size());
    requireLength(binCount(), out.size());
    if (!plan_->even) {
        auto& work = realScratch(2 * n);
        std::span<std::complex<float>> signal(work.data(), n);
        std::span<std::complex<float>> spectrum(work.data() + n, n);
        for (std::size_t i = 0; i < n; ++i) signal[i] = {in[i], 0.0f};
        plan_->complex->forward(signal, spectrum);
        std::copy_n(spectrum.begin(), out.size(), out.begin());
        return;
    }
    const std::size_t m = n / 2;
    auto& work = realScratch(2 * m);
    std::span<std::complex<float>> packed(work.data(), m);
    std::span<std::complex<float>> z(work.data() + m, m);
    for (std::size_t i = 0; i < m; ++i) packed[i] = {in[2 * i], in[2 * i + 1]};
    plan_->complex->forward(packed, z);

    // Bins 0 and M come from Z[0] alone: E = Re Z[0], O = Im Z[0].
    out[0] = {z[0].real() + z[0].imag(), 0.0f};
    out[m] = {z[0].real() - z[0].imag(), 0.0f};
    // Written out in real arithmetic: std::complex products go through NaN-checking library calls.
    for (std::size_t k = 1; k < m; ++k) {
        const float ar = z[k].real(), ai = z[k].imag();
        const float br = z[m - k].real(), bi = -z[m - k].imag();  // conj(Z[M-k])
        const float evenRe = 0.5f * (ar + br), evenIm = 0.5f * (ai + bi);
        const float oddRe = 0.5f * (ai - bi), oddIm = -0.5f * (ar - br);  // (a - b) / 2i
        const float wr = plan_->twiddles[k].real(), wi = plan_->twiddles[k].imag();
        out[k] = {evenRe + wr * oddRe - wi * oddIm, evenIm + wr * oddIm + wi * oddRe};
    }
}

void RealDFT::forward(std::span<const float> in, std::span<float> outReal, std::span<float> outImag) const {
    const std::size_t bins = binCount();
    requireLength(bins, outReal.size());
    requireLength(bins, outImag.size());
    thread_local std::vector<std::complex<float>> spectrum;
    spectrum.resize(bins);
    forward(in, spectrum);
    for (std::size_t k = 0; k < bins; ++k) {
        outReal[k] = spectrum[k].real();
        outImag[k] = spectrum[k].imag();
    }
}

void RealDFT::powerSpectrum(std::span<const float> in, std::span<float> power) const {
    const std::size_t bins = binCount();
    requireLength(bins, power.size());
    thread_local std::vector<std::complex<float>> spectrum;
    spectrum.resize(bins);
    forward(in, spectrum);
    for (std::size_t k = 0; k < bins; ++k) {
        const float re = spectrum[k].real();
        const float im = spectrum[k].imag();
        power[k] = re * re + im * im;
    }
}

void RealDFT::magnitudeSpectrum(std::span<const float> in, std::span<float> magnitude) const {
    powerSpectrum(in, magnitude);
    for (float& v : magnitude) v = std::sqrt(v);
}

void RealDFT::inverse(std::span<const std::complex<float>> in, std::span<float> out) const {
    const std::size_t n = plan_->length;
    requireLength(binCount(), in.size());
    requireLength(n, out.size());
    if (!plan_->even) {
        auto& work = realScratch(2 * n);
        std::span<std::complex<float>> spectrum(work.data(), n);
        std::span<std::complex<float>> signal(work.data() + n, n);
        spectrum[0] = {in[0].real(), 0.0f};
        for (std::size_t k = 1; k < in.size(); ++k) {
            spectrum[k] = in[k];
            spectrum[n - k] = std::conj(in[k]);
        }
        plan_->complex->inverse(spectrum, signal);
        for (std::size_t i = 0; i < n; ++i) out[i] = signal[i].real();
        return;
    }
    const std::size_t m = n / 2;
    auto& work = realScratch(2 * m);
    std::span<std::complex<float>> z(work.data(), m);
    std::span<std::complex<float>> packed(work.data() + m, m);
    const float x0 = in[0].real();
    const float xm = in[m].real();
    // k = 0: E = (X0 + XM) / 2, O = (X0 - XM) / 2, Z[0] = E + iO.
    z[0] = {0.5f * (x0 + xm), 0.5f * (x0 - xm)};
    for (std::size_t k = 1; k < m; ++k) {
        const float ar = in[k].real(), ai = in[k].imag();
        const float br = in[m - k].real(), bi = -in[m - k].imag();  // conj(X[M-k])
        const float evenRe = 0.5f * (ar + br), evenIm = 0.5f * (ai + bi);
        const float dr = 0.5f * (ar - br), di = 0.5f * (ai - bi);
        const float wr = plan_->twiddles[k].real(), wi = -plan_->twiddles[k].imag();  // conj(W^k)
        const float oddRe = dr * wr - di * wi, oddIm = dr * wi + di * wr;
        z[k] = {evenRe - oddIm, evenIm + oddRe};  // E + i O
    }
    // Z is the M-point transform of z[j] = x[2j] + i x[2j+1]; the complex inverse (with its 1/M) gives z.
    plan_->complex->inverse(z, packed);
    for (std::size_t j = 0; j < m; ++j) {
        out[2 * j] = packed[j].real();
        out[2 * j + 1] = packed[j].imag();
    }
}

}  // namespace platform::numerics
