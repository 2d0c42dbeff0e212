#include "Platform/ML/Runtime/Kernels/Gemm.hpp"

#include "Platform/ML/Runtime/ElementConversion.hpp"
#include "Platform/ML/Runtime/Kernels/KernelSupport.hpp"
#include "Platform/ML/Runtime/Kernels/PackedMatrix.hpp"

#include <cblas.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform::ml::runtime::kernels {

namespace {

// Below this many multiply-adds one thread is done before a section could be handed out.
constexpr std::int64_t parallelWork = std::int64_t{1} << 16;

}  // namespace

QUENDEL_BEGIN_AVX512_ROAD
#include "Platform/ML/Runtime/Kernels/RowDots.hpp"
QUENDEL_END_ROAD

QUENDEL_BEGIN_AVX2_ROAD
#include "Platform/ML/Runtime/Kernels/RowDots.hpp"
QUENDEL_END_ROAD

namespace {

// y[j] (+)= A[j, :] . x for `rows` rows of A, on this process's fast road.
template <typename Weight>
void rowDotsOver(std::int64_t rows, std::int64_t k, const Weight* a, std::int64_t lda, const float* x, float* y, bool accumulate) {
    QUENDEL_ON_FAST_ROAD(rowDotsOver<Weight>)(rows, k, a, lda, x, y, accumulate);
}

// The same on the plain road: the library's gemv.
void plainRowDots(std::int64_t rows, std::int64_t k, const float* a, std::int64_t lda, const float* x, float* y, bool accumulate) {
    if (!accumulate) std::fill(y, y + rows, 0.0f);  // gemv scales y even when beta is 0
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(rows), static_cast<int>(k), 1.0f, a, static_cast<int>(lda), x, 1, 1.0f, y, 1);
}

void plainRowDots(std::int64_t rows, std::int64_t k, const std::uint16_t* a, std::int64_t lda, const float* x, float* y, bool accumulate) {
    // A few rows at a time, widened, through the same gemv: the sums come out as from the widened matrix.
    constexpr std::int64_t blockRows = 16;
    std::vector<float> block(static_cast<std::size_t>(std::min(blockRows, rows) * k));
    for (std::int64_t j = 0; j < rows; j += blockRows) {
        const std::int64_t count = std::min(blockRows, rows - j);
        for (std::int64_t r = 0; r < count; ++r) convertElements(a + (j + r) * lda, ElementType::Float16, block.data() + r * k, ElementType::Float32, k);
        plainRowDots(count, k, block.data(), k, x, y + j, accumulate);
    }
}

template <typename Weight>
void anyRoadRowDots(std::int64_t rows, std::int64_t k, const Weight* a, std::int64_t lda, const float* x, float* y, bool accumulate) {
    if (PackedMatrix::panelsAvailable()) rowDotsOver(rows, k, a, lda, x, y, accumulate);
    else plainRowDots(rows, k, a, lda, x, y, accumulate);
}

// Calls rows(r0, count) over [0, n) in parts of the shared pool when `work` multiply-adds are worth splitting.
template <typename Rows> void inRowSections(std::int64_t n, std::int64_t work, Rows&& rows) {
    std::int64_t workers = static_cast<std::int64_t>(workerCount());
    if (workers <= 1 || work < parallelWork || n < 32) {
        rows(0, n);
        return;
    }
    std::int64_t tasks = std::min<std::int64_t>(workers, work / parallelWork);
    std::int64_t step = ((n + tasks - 1) / tasks + 15) / 16 * 16;
    std::int64_t parts = (n + step - 1) / step;
    parallelRange(parts, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t t = begin; t < end; ++t) rows(t * step, std::min(step, n - t * step));
    });
}

void blasGemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
              std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc) {
    if (m == 1) {
        // A row vector times a matrix: the matrix-vector routine skips gemm's packing.
        if (transposeB && !transposeA && alpha == 1.0f && (beta == 0.0f || beta == 1.0f) && PackedMatrix::panelsAvailable()) {
            rowDotsOver(n, k, b, ldb, a, c, beta == 1.0f);
            return;
        }
        if (beta == 0.0f) std::fill(c, c + n, 0.0f);  // gemv scales y even when beta is 0
        if (transposeB)
            cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(n), static_cast<int>(k), alpha, b, static_cast<int>(ldb), a,
                        transposeA ? static_cast<int>(lda) : 1, beta, c, 1);
        else
            cblas_sgemv(CblasRowMajor, CblasTrans, static_cast<int>(k), static_cast<int>(n), alpha, b, static_cast<int>(ldb), a,
                        transposeA ? static_cast<int>(lda) : 1, beta, c, 1);
        return;
    }
    cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, static_cast<int>(m),
                static_cast<int>(n), static_cast<int>(k), alpha, a, static_cast<int>(lda), b, static_cast<int>(ldb), beta, c,
                static_cast<int>(ldc));
}

}  // namespace

void configureBlas() {
    // OpenBLAS's own threads and our pool would both run full width and oversubscribe the cores, and
    // OpenBLAS's threads keep spinning after each call, stealing time from the element-wise work that
    // follows. Measured on the benchmark graphs, one OpenBLAS thread per call with large products split
    // over our pool is faster for the small and medium products speech models are made of.
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

void gemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
          std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc) {
    if (m <= 0 || n <= 0) return;
    if (k <= 0) {
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t j = 0; j < n; ++j) c[i * ldc + j] = beta == 0 ? 0.0f : beta * c[i * ldc + j];
        return;
    }
    if (PackedMatrix::panelsAvailable() && !transposeA && alpha == 1.0f && (beta == 0.0f || beta == 1.0f) && m >= 16 && n >= 16 &&
        k >= 16) {
        // Packing B costs k x n against the product's m x k x n, and our panel kernel outruns the library's here.
        // A wide B (a long convolution's columns) is packed a block of columns at a time, so the packed copy
        // stays small enough to be reused from memory already mapped instead of faulting in hundreds of megabytes.
        // At most 28 MiB a block: the allocator hands a freed block back from its heap only up to 32 MiB and maps
        // larger ones anew at every call. Blocks hold whole panels.
        constexpr std::int64_t blockFloats = std::int64_t{7} << 20, width = PackedMatrix::weightPanelWidth;
        const std::int64_t blockColumns = std::clamp<std::int64_t>(blockFloats / k / width * width, width, 4096 / width * width);
        for (std::int64_t n0 = 0; n0 < n; n0 += blockColumns) {
            const std::int64_t columns = std::min(blockColumns, n - n0);
            const float* bPart = transposeB ? b + n0 * ldb : b + n0;
            PackedMatrix(bPart, k, columns, transposeB, ldb).multiply(m, a, lda, c + n0, ldc, beta == 1.0f);
        }
        return;
    }
    std::int64_t workers = static_cast<std::int64_t>(workerCount());
    std::int64_t work = m * n * k;
    if (workers <= 1 || work < parallelWork) {
        blasGemm(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
        return;
    }
    std::int64_t tasks = std::min<std::int64_t>(workers, std::max<std::int64_t>(1, work / parallelWork));
    // Split the longer side of C so that each part keeps a good shape for the kernel.
    if (m >= n && m >= tasks * 4) {
        std::int64_t step = (m + tasks - 1) / tasks;
        parallelRange(tasks, 1, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t t = begin; t < end; ++t) {
                std::int64_t m0 = t * step;
                std::int64_t rows = std::min(step, m - m0);
                if (rows <= 0) continue;
                const float* aPart = transposeA ? a + m0 : a + m0 * lda;
                blasGemm(transposeA, transposeB, rows, n, k, alpha, aPart, lda, b, ldb, beta, c + m0 * ldc, ldc);
            }
        });
    } else {
        std::int64_t step = ((n + tasks - 1) / tasks + 15) / 16 * 16;
        std::int64_t parts = (n + step - 1) / step;
        parallelRange(parts, 1, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t t = begin; t < end; ++t) {
                std::int64_t n0 = t * step;
                std::int64_t columns = std::min(step, n - n0);
                const float* bPart = transposeB ? b + n0 * ldb : b + n0;
                blasGemm(transposeA, transposeB, m, columns, k, alpha, a, lda, bPart, ldb, beta, c + n0, ldc);
            }
        });
    }
}

template <typename A, typename B>
void gemvPair(std::int64_t n, const A* a, std::int64_t ka, const float* x, const B* b, std::int64_t kb, const float* h, float* y) {
    inRowSections(n, n * (ka + kb), [&](std::int64_t r0, std::int64_t count) {
        anyRoadRowDots(count, ka, a + r0 * ka, ka, x, y + r0, false);
        anyRoadRowDots(count, kb, b + r0 * kb, kb, h, y + r0, true);
    });
}

template void gemvPair(std::int64_t, const float*, std::int64_t, const float*, const float*, std::int64_t, const float*, float*);
template void gemvPair(std::int64_t, const std::uint16_t*, std::int64_t, const float*, const std::uint16_t*, std::int64_t, const float*, float*);

void gemv(std::int64_t n, const std::uint16_t* a, std::int64_t k, const float* x, float* y, bool accumulate) {
    inRowSections(n, n * k, [&](std::int64_t r0, std::int64_t count) { anyRoadRowDots(count, k, a + r0 * k, k, x, y + r0, accumulate); });
}

}  // namespace platform::ml::runtime::kernels
