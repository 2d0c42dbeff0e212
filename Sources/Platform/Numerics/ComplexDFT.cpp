/*
 * Computes complex DFTs of one fixed length with kiss_fft. The constructor builds a Plan holding
 * one kiss_fft configuration per direction. Plan::transform checks both buffer lengths and uses a
 * per-thread scratch vector when the output is the input. inverse applies the 1/N scaling after
 * the unscaled library transform. The split-buffer forms pack the real and imaginary parts into
 * that same scratch, run the interleaved form and unpack the result.
 */
#include "Platform/Numerics/ComplexDFT.hpp"

#include <kiss_fft.h>

#include <algorithm>

#include "Platform/Numerics/FourierSupport.hpp"

namespace platform::numerics {

// The reinterpret_casts in run rely on both types having the same size.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>), "complex layouts must agree");

struct ComplexDFT::Plan {
    std::size_t length = 0;
    kiss_fft_cfg forward = nullptr;
    // Both configurations stay null for length 1, where run copies the single value instead.
    kiss_fft_cfg inverse = nullptr;

    ~Plan() {
        kiss_fft_free(forward);
        kiss_fft_free(inverse);
    }

    // Runs one direction from `in` to a distinct `out`. The library needs distinct buffers to stay free of
    // hidden allocations, which the callers below guarantee.
    void run(bool isForward, const std::complex<float>* in, std::complex<float>* out) const {
        // A one-point DFT is the identity in both directions, and a scale of 1/1 changes nothing.
        if (length == 1) {
            out[0] = in[0];
            return;
        }
        kiss_fft(isForward ? forward : inverse, reinterpret_cast<const kiss_fft_cpx*>(in),
                 reinterpret_cast<kiss_fft_cpx*>(out));
    }

    // Checks both lengths and runs one direction, through the thread's scratch buffer when `out` is `in`.
    void transform(bool isForward, std::span<const std::complex<float>> in, std::span<std::complex<float>> out) const;
};

namespace {

using fourier::requireLength;

std::vector<std::complex<float>>& complexScratch(std::size_t count) { return fourier::scratch<ComplexDFT>(count); }

void scaleBy(std::span<std::complex<float>> values, float factor) {
    for (auto& v : values) v *= factor;
}

}  // namespace

ComplexDFT::ComplexDFT(std::size_t length) : plan_(std::make_unique<Plan>()) {
    fourier::requireSupportedLength(length);
    plan_->length = length;
    if (length > 1) {
        // kiss_fft's second argument picks the direction: 0 for forward and 1 for inverse. Its
        // inverse is unscaled.
        plan_->forward = kiss_fft_alloc(static_cast<int>(length), 0, nullptr, nullptr);
        plan_->inverse = kiss_fft_alloc(static_cast<int>(length), 1, nullptr, nullptr);
        // If either allocation fails, the throw destroys plan_, whose destructor frees whichever
        // configuration was made.
        if (plan_->forward == nullptr || plan_->inverse == nullptr) throw std::bad_alloc();
    }
}

ComplexDFT::~ComplexDFT() = default;
ComplexDFT::ComplexDFT(ComplexDFT&&) noexcept = default;
ComplexDFT& ComplexDFT::operator=(ComplexDFT&&) noexcept = default;

// Only the length refusal becomes nullptr; std::bad_alloc still propagates.
std::unique_ptr<ComplexDFT> ComplexDFT::make(std::size_t length) { return fourier::makeOrNull<ComplexDFT>(length); }

std::size_t ComplexDFT::length() const { return plan_->length; }

void ComplexDFT::Plan::transform(bool isForward, std::span<const std::complex<float>> in,
                                 std::span<std::complex<float>> out) const {
    requireLength(length, in.size());
    requireLength(length, out.size());
    if (in.data() != out.data()) {
        run(isForward, in.data(), out.data());
        return;
    }
    // The scratch only grows, so it holds at least length values; the extra room is not touched.
    auto& work = complexScratch(length);
    run(isForward, in.data(), work.data());
    std::copy_n(work.begin(), length, out.begin());
}

void ComplexDFT::forward(std::span<const std::complex<float>> in, std::span<std::complex<float>> out) const {
    plan_->transform(true, in, out);
}

void ComplexDFT::inverse(std::span<const std::complex<float>> in, std::span<std::complex<float>> out) const {
    plan_->transform(false, in, out);
    // The library leaves the inverse unscaled, so each value is multiplied by 1/N here: N = 4
    // scales by 0.25. This also happens when out is in.
    scaleBy(out, 1.0f / static_cast<float>(plan_->length));
}

namespace {

void splitTransform(const ComplexDFT& dft, bool isForward, std::span<const float> inReal,
                    std::span<const float> inImag, std::span<float> outReal, std::span<float> outImag) {
    const std::size_t n = dft.length();
    requireLength(n, inReal.size());
    requireLength(n, inImag.size());
    requireLength(n, outReal.size());
    requireLength(n, outImag.size());
    // packed and result are the two halves of one buffer and never the same memory. The transform
    // below therefore takes the direct path and does not reuse this scratch while it is in use.
    auto& work = complexScratch(2 * n);
    std::span<std::complex<float>> packed(work.data(), n);
    std::span<std::complex<float>> result(work.data() + n, n);
    // Every input is read into packed before any output is written, so the outputs may be the
    // inputs.
    for (std::size_t i = 0; i < n; ++i) packed[i] = {inReal[i], inImag[i]};
    if (isForward) {
        dft.forward(packed, result);
    } else {
        dft.inverse(packed, result);
    }
    for (std::size_t i = 0; i < n; ++i) {
        outReal[i] = result[i].real();
        outImag[i] = result[i].imag();
    }
}

}  // namespace

void ComplexDFT::forward(std::span<const float> inReal, std::span<const float> inImag, std::span<float> outReal,
                         std::span<float> outImag) const {
    splitTransform(*this, true, inReal, inImag, outReal, outImag);
}

void ComplexDFT::inverse(std::span<const float> inReal, std::span<const float> inImag, std::span<float> outReal,
                         std::span<float> outImag) const {
    splitTransform(*this, false, inReal, inImag, outReal, outImag);
}

}  // namespace platform::numerics
