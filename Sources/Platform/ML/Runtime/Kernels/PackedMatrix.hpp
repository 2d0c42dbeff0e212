#pragma once

#include "Platform/ML/Runtime/Kernels/Activations.hpp"
#include "Platform/ML/Runtime/Tensor.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace platform::ml::runtime::kernels {

// A constant right-hand matrix B (K x N) of a product, prepared once at load for the calls that read it.
// On the fast roads (AVX-512, AVX2 with FMA) it is cut into panels of 48 columns (the last one narrower),
// each stored k-major, which our own micro-kernels stream through (the OpenBLAS on these machines may choose
// narrower kernels); on plain x86-64 it is kept transposed (N x K) for OpenBLAS, whose matrix-vector product
// then reads contiguous rows. Weights that came in half precision may stay in it (Precision::HalfWhereExact).
class PackedMatrix {
public:
    // How the panels store B's values.
    enum class Precision {
        Float,           // as they are
        HalfWhereExact,  // in half precision when every value is a half-precision one (weights a bundle stored so)
    };

    // `source` holds B as K x N rows, or as N x K rows when `transposed`, `stride` apart (0: packed rows).
    PackedMatrix(const float* source, std::int64_t k, std::int64_t n, bool transposed, std::int64_t stride = 0,
                 Precision precision = Precision::Float);
    // The same from half-precision bit patterns (a weight a bundle stored so): the panels take them as they are,
    // with no float copy of B on the way; only the plain road, whose products need floats, widens them.
    PackedMatrix(const std::uint16_t* halfSource, std::int64_t k, std::int64_t n, bool transposed, std::int64_t stride = 0);

    // A constant weight of a graph, whose k * n values (float32 or half precision) are B as k x n rows, or as
    // n x k rows when `transposed`: half-precision ones are packed straight from their bits, float ones in half
    // precision where that is exact.
    static std::shared_ptr<const PackedMatrix> ofWeight(const Tensor& weight, std::int64_t k, std::int64_t n, bool transposed);

    // Whether the panels hold B in half precision (widened where they are read).
    bool inHalfPrecision() const { return half_; }
    // The bytes the packed matrix holds.
    std::size_t storedBytes() const { return stored_.byteCount(); }

    // Whether the panel kernels are in use: this process's road has them (vectorRoad() is not Generic), and they
    // are not turned off.
    static bool panelsAvailable();

    // Turns the panel kernel off (or back on, where the processor has it) for the products and convolutions
    // planned from then on, so that tests check the plain road on processors that take the other.
    static void usePlainRoad(bool plain);

    // The width of the panels multiplyPanel() reads.
    static constexpr std::int64_t panelWidth = 32;

    // The width of B's own panels (the last one may be narrower): three registers of B against 8 broadcast
    // rows of A make 24 accumulators, which load less per multiply-add than two (5-8% faster on encoder products).
    static constexpr std::int64_t weightPanelWidth = 48;

    // C (m x columns, row stride ldc) = A (m x k, row stride lda) * P, or C += A * P when `accumulate`, for one
    // panel P as the panel kernel reads it: k rows of panelWidth floats, packed one after the other or, with
    // `rowOffsets`, row i at panel + rowOffsets[i] (all panelWidth floats readable). Columns past `columns` are
    // computed but not stored. On the calling thread; only where panelsAvailable(). For callers that lay out
    // their own panels (convolutions).
    static void multiplyPanel(std::int64_t m, std::int64_t k, const float* a, std::int64_t lda, const float* panel, float* c, std::int64_t ldc,
                              std::int64_t columns, bool accumulate, const std::int64_t* rowOffsets = nullptr);

    std::int64_t k() const { return k_; }
    std::int64_t n() const { return n_; }

    // What multiply() does to each finished row of C: adds `bias` (n values), then applies `activation`.
    struct Finish {
        const float* bias;  // none when null (the default, {})
        FoldedActivation activation;
    };

    // C (m x n, row stride ldc) = A (m x k, row stride lda) * B, or C += A * B when `accumulate`, then
    // `finish`; split over the compute team.
    void multiply(std::int64_t m, const float* a, std::int64_t lda, float* c, std::int64_t ldc, bool accumulate = false, Finish finish = {}) const;

    // The same product transposed, for a pointwise convolution's channels-by-positions layout: C^T (n x m, row
    // stride ldc) = (A * B)^T with A given as A^T (k x m, row stride lda), plus `bias` (n values) if any.
    void multiplyTransposed(std::int64_t m, const float* aT, std::int64_t lda, float* cT, std::int64_t ldc, const float* bias) const;

private:
    // Calls item(panel, firstRow, endRow) for the work items of a product of m rows, split over the compute
    // team when the product is large enough.
    template <typename Item> void forEachItem(std::int64_t m, Item item) const;

    // Packs B, whose element (row, column) `at` gives (a float, or half bits when `half_` is already set); or,
    // given `panel`, each panel's k rows by `columns` floats as panel(first column, columns, row width, panel) writes them.
    template <typename At, typename Panel = std::nullptr_t> void pack(At at, Panel panel = nullptr);

    const float* floats() const { return stored_.data<float>(); }
    const std::uint16_t* halves() const { return stored_.data<std::uint16_t>(); }

    std::int64_t k_ = 0;
    std::int64_t n_ = 0;
    bool panels_ = false;
    bool half_ = false;
    // B as packed, in float32 or (half_) half precision. A tensor's storage is left uninitialised (packing writes
    // every element, and a run-time product packed per call can be hundreds of megabytes, whose zero-fill alone
    // would cost as much as the packing), and a matrix packed while a graph runs (attention's keys and values)
    // takes its blocks from the run's buffer cache.
    Tensor stored_;
};

}  // namespace platform::ml::runtime::kernels
