#include "Platform/ML/Runtime/Kernels/PackedMatrix.hpp"

#include "Platform/ML/Runtime/Kernels/Gemm.hpp"
#include "Platform/ML/Runtime/Kernels/KernelSupport.hpp"

#include <immintrin.h>

#include <algorithm>

namespace platform::ml::runtime::kernels {

namespace {

constexpr std::int64_t panelWidth = PackedMatrix::panelWidth;  // two 16-float registers
static_assert(panelWidth == 32);
constexpr std::int64_t blockRows = 8;    // 8 rows x 2 registers = 16 accumulators
constexpr std::int64_t depthStep = 256;  // k per pass, so that a panel's slice stays in the first-level cache

// C[rows x 32] (+)= A[rows x depth] * P[depth x 32] for rows <= 8; `columns` < 32 masks the last panel's store.
// P's row p is panel + p * 32, or panel + rowOffsets[p] when `Gathered` (chosen when compiling: the products'
// inner loop stays as it is).
template <int Rows, bool Gathered>
__attribute__((target("avx512f"))) void microKernel(std::int64_t depth, const float* a, std::int64_t lda, const float* panel,
                                                    const std::int64_t* rowOffsets, float* c, std::int64_t ldc, std::int64_t columns, bool accumulate) {
    __m512 low[Rows], high[Rows];
    for (int r = 0; r < Rows; ++r) low[r] = high[r] = _mm512_setzero_ps();
    for (std::int64_t p = 0; p < depth; ++p) {
        const float* row = panel + (Gathered ? rowOffsets[p] : p * panelWidth);
        __m512 b0 = _mm512_loadu_ps(row);
        __m512 b1 = _mm512_loadu_ps(row + 16);
        for (int r = 0; r < Rows; ++r) {
            __m512 value = _mm512_set1_ps(a[r * lda + p]);
            low[r] = _mm512_fmadd_ps(value, b0, low[r]);
            high[r] = _mm512_fmadd_ps(value, b1, high[r]);
        }
    }
    __mmask16 lowMask = static_cast<__mmask16>(columns >= 16 ? 0xFFFF : (1u << columns) - 1);
    __mmask16 highMask = static_cast<__mmask16>(columns >= 32 ? 0xFFFF : columns <= 16 ? 0 : (1u << (columns - 16)) - 1);
    for (int r = 0; r < Rows; ++r) {
        float* row = c + r * ldc;
        if (accumulate) {
            low[r] = _mm512_add_ps(low[r], _mm512_maskz_loadu_ps(lowMask, row));
            high[r] = _mm512_add_ps(high[r], _mm512_maskz_loadu_ps(highMask, row + 16));
        }
        _mm512_mask_storeu_ps(row, lowMask, low[r]);
        _mm512_mask_storeu_ps(row + 16, highMask, high[r]);
    }
}

using MicroKernel = void (*)(std::int64_t, const float*, std::int64_t, const float*, const std::int64_t*, float*, std::int64_t, std::int64_t, bool);
template <bool Gathered>
constexpr MicroKernel microKernels[blockRows + 1] = {nullptr,
                                                     microKernel<1, Gathered>,
                                                     microKernel<2, Gathered>,
                                                     microKernel<3, Gathered>,
                                                     microKernel<4, Gathered>,
                                                     microKernel<5, Gathered>,
                                                     microKernel<6, Gathered>,
                                                     microKernel<7, Gathered>,
                                                     microKernel<8, Gathered>};

}  // namespace

bool PackedMatrix::panelsAvailable() {
    static const bool available = __builtin_cpu_supports("avx512f");
    return available;
}

PackedMatrix::PackedMatrix(const float* source, std::int64_t k, std::int64_t n, bool transposed, std::int64_t stride)
    : k_(k), n_(n), panels_(panelsAvailable()) {
    if (stride == 0) stride = transposed ? k : n;
    auto at = [&](std::int64_t row, std::int64_t column) { return transposed ? source[column * stride + row] : source[row * stride + column]; };
    if (!panels_) {
        data_.resize(static_cast<std::size_t>(n * k));
        parallelRange(n, std::max<std::int64_t>(1, (std::int64_t{1} << 16) / std::max<std::int64_t>(k, 1)),
                      [&](std::int64_t begin, std::int64_t end) {
                          for (std::int64_t j = begin; j < end; ++j)
                              for (std::int64_t i = 0; i < k; ++i) data_[static_cast<std::size_t>(j * k + i)] = at(i, j);
                      });
        return;
    }
    std::int64_t panels = (n + panelWidth - 1) / panelWidth;
    data_.resize(static_cast<std::size_t>(panels * panelWidth * k));
    // Panels are independent; a product packed per call (a long convolution's columns) is large enough to share.
    parallelRange(panels, std::max<std::int64_t>(1, (std::int64_t{1} << 16) / std::max<std::int64_t>(panelWidth * k, 1)),
                  [&](std::int64_t begin, std::int64_t end) {
                      for (std::int64_t p = begin; p < end; ++p) {
                          float* panel = data_.data() + p * panelWidth * k;
                          std::int64_t columns = std::min(panelWidth, n - p * panelWidth);
                          for (std::int64_t i = 0; i < k; ++i) {
                              float* row = panel + i * panelWidth;
                              for (std::int64_t j = 0; j < columns; ++j) row[j] = at(i, p * panelWidth + j);
                              std::fill(row + columns, row + panelWidth, 0.0f);  // the last panel's unused columns read as zero
                          }
                      }
                  });
}

void PackedMatrix::multiply(std::int64_t m, const float* a, std::int64_t lda, float* c, std::int64_t ldc, bool accumulate) const {
    if (m <= 0 || n_ <= 0) return;
    if (!panels_) {
        gemm(false, true, m, n_, k_, 1.0f, a, lda, data_.data(), k_, accumulate ? 1.0f : 0.0f, c, ldc);
        return;
    }
    if (k_ == 0) {
        if (!accumulate)
            for (std::int64_t i = 0; i < m; ++i) std::fill(c + i * ldc, c + i * ldc + n_, 0.0f);
        return;
    }
    std::int64_t panels = (n_ + panelWidth - 1) / panelWidth;
    // Work items: one panel by a group of row blocks. Every group streams all of B once, and an encoder's
    // weights (megabytes a product) come from memory, not from cache, so a group holds as many rows as keep
    // its rows of A in the second-level cache (more rows for a shallow product); it is halved only while
    // that leaves too few items to share among the team.
    constexpr std::int64_t groupBytes = std::int64_t{768} << 10;
    constexpr std::int64_t fewestRows = 6 * blockRows, mostRows = 24 * blockRows;
    std::int64_t groupRows = std::clamp<std::int64_t>(groupBytes / (k_ * std::int64_t{sizeof(float)}) / blockRows * blockRows, fewestRows, mostRows);
    const std::int64_t workers = static_cast<std::int64_t>(workerCount());
    while (workers > 1 && groupRows > fewestRows && panels * ((m + groupRows - 1) / groupRows) < 8 * workers)
        groupRows = std::max(fewestRows, groupRows / 2 / blockRows * blockRows);
    std::int64_t groups = (m + groupRows - 1) / groupRows;
    std::int64_t perItem = std::min(m, groupRows) * panelWidth * k_;
    parallelRange(panels * groups, std::max<std::int64_t>(1, (std::int64_t{1} << 18) / std::max<std::int64_t>(perItem, 1)),
                  [&](std::int64_t begin, std::int64_t end) {
                      for (std::int64_t item = begin; item < end; ++item) {
                          std::int64_t p = item % panels, g = item / panels;
                          std::int64_t rowBegin = g * groupRows, rowEnd = std::min(m, (g + 1) * groupRows);
                          multiplyPanel(rowEnd - rowBegin, k_, a + rowBegin * lda, lda, data_.data() + p * panelWidth * k_,
                                        c + rowBegin * ldc + p * panelWidth, ldc, std::min(panelWidth, n_ - p * panelWidth), accumulate);
                      }
                  });
}

void PackedMatrix::multiplyPanel(std::int64_t m, std::int64_t k, const float* a, std::int64_t lda, const float* panel, float* c, std::int64_t ldc,
                                 std::int64_t columns, bool accumulate, const std::int64_t* rowOffsets) {
    for (std::int64_t d = 0; d < k; d += depthStep) {
        std::int64_t depth = std::min(depthStep, k - d);
        const float* slice = rowOffsets ? panel : panel + d * panelWidth;
        const std::int64_t* offsets = rowOffsets ? rowOffsets + d : nullptr;
        for (std::int64_t r = 0; r < m; r += blockRows) {
            std::int64_t rows = std::min(blockRows, m - r);
            (offsets ? microKernels<true> : microKernels<false>)[rows](depth, a + r * lda + d, lda, slice, offsets, c + r * ldc, ldc, columns,
                                                                       accumulate || d > 0);
        }
    }
}

}  // namespace platform::ml::runtime::kernels
