#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace platform::numerics {

// A prepared complex discrete Fourier transform of one length (any length of at least 1; lengths made of
// the factors 2, 3, 4 and 5 run fastest, others stay O(N log N) per factor). Made once per length and
// reused; `forward` and `inverse` only read the prepared tables, so several threads may execute one
// object at the same time with their own buffers.
//
// Scaling, stated once so callers never double-scale:
//   forward:  X[k] = sum_n x[n] * exp(-2*pi*i*k*n/N)          (unscaled: the textbook DFT)
//   inverse:  x[n] = (1/N) * sum_k X[k] * exp(+2*pi*i*k*n/N)  (so inverse(forward(x)) == x)
// The forward transform equals the desktop platform's prepared complex DFT (forward direction), which is
// also unscaled: code written against that needs no correction factor.
class ComplexDFT {
public:
    // Throws platform::InvalidValueError for length 0 or a length beyond what the tables can index.
    explicit ComplexDFT(std::size_t length);
    ~ComplexDFT();
    ComplexDFT(ComplexDFT&&) noexcept;
    ComplexDFT& operator=(ComplexDFT&&) noexcept;
    ComplexDFT(const ComplexDFT&) = delete;
    ComplexDFT& operator=(const ComplexDFT&) = delete;

    // The "set-up may be absent" form: nullptr where the constructor would throw.
    static std::unique_ptr<ComplexDFT> make(std::size_t length);

    std::size_t length() const;

    // Interleaved buffers of length() values each; out may be in.
    void forward(std::span<const std::complex<float>> in, std::span<std::complex<float>> out) const;
    void inverse(std::span<const std::complex<float>> in, std::span<std::complex<float>> out) const;

    // Split buffers (real parts and imaginary parts apart), length() values each; outputs may be inputs.
    void forward(std::span<const float> inReal, std::span<const float> inImag, std::span<float> outReal,
                 std::span<float> outImag) const;
    void inverse(std::span<const float> inReal, std::span<const float> inImag, std::span<float> outReal,
                 std::span<float> outImag) const;

private:
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

}  // namespace platform::numerics
