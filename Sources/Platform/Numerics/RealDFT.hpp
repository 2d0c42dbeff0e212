#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace platform::numerics {

class ComplexDFT;

// A prepared discrete Fourier transform of real signals of one length N (any N of at least 1; even N runs
// as a complex transform of N/2 points). Thread-safe to execute concurrently with separate buffers.
//
// Scaling (the textbook definitions, nothing hidden):
//   forward:  X[k] = sum_n x[n] * exp(-2*pi*i*k*n/N) for k = 0 ... N/2  (N/2 + 1 bins, unscaled). Bin 0
//             and, for even N, bin N/2 are real; they are returned as ordinary bins (nothing packed).
//   inverse:  x[n] = (1/N) * sum_{k=0}^{N-1} X[k] * exp(+2*pi*i*k*n/N), the missing bins taken as
//             conj(X[N-k]); the imaginary parts of bin 0 and bin N/2 are ignored. inverse(forward(x)) == x.
// The results equal a complex DFT of the signal with zero imaginary parts (bins 0 ... N/2), which is how
// the desktop platform's code computes spectra; no factor of 2 is involved anywhere.
class RealDFT {
public:
    // Throws platform::InvalidValueError for length 0 or a length beyond what the tables can index.
    explicit RealDFT(std::size_t length);
    ~RealDFT();
    RealDFT(RealDFT&&) noexcept;
    RealDFT& operator=(RealDFT&&) noexcept;
    RealDFT(const RealDFT&) = delete;
    RealDFT& operator=(const RealDFT&) = delete;

    // nullptr where the constructor would throw.
    static std::unique_ptr<RealDFT> make(std::size_t length);

    std::size_t length() const;
    std::size_t binCount() const;  // N/2 + 1

    // `in` holds length() samples; outputs hold binCount() values.
    void forward(std::span<const float> in, std::span<std::complex<float>> out) const;
    void forward(std::span<const float> in, std::span<float> outReal, std::span<float> outImag) const;
    // power[k] = |X[k]|^2 for k = 0 ... N/2, unscaled (the power spectrum of the mel front ends).
    void powerSpectrum(std::span<const float> in, std::span<float> power) const;
    // magnitude[k] = |X[k]|.
    void magnitudeSpectrum(std::span<const float> in, std::span<float> magnitude) const;

    // `in` holds binCount() values, `out` length() samples.
    void inverse(std::span<const std::complex<float>> in, std::span<float> out) const;

private:
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

}  // namespace platform::numerics
