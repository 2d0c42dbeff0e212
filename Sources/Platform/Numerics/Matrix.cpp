/*
 * Wraps OpenBLAS single- and double-precision matrix products for row-major data, and adds a tiled
 * transpose and a BLAS thread-count setting. Each gemm and gemv call follows the same steps: check
 * the strides, turn the size_t dimensions into blasint (throwing InvalidValueError when they are
 * too large), handle empty products without BLAS, apply the thread setting once, and only then
 * call into BLAS. matrixMultiply checks the span sizes and forwards to gemm with dense strides.
 * configuredThreads is the one piece of shared state: the one-time setup reads it, and
 * setBlasThreadCount writes it.
 */
#include "Platform/Numerics/Matrix.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <stdexcept>

namespace platform::numerics {

namespace {

// The thread count handed to OpenBLAS, 1 until setBlasThreadCount changes it. It is atomic so
// blasThreadCount can read it while another thread writes it.
std::atomic<int> configuredThreads{1};

// OpenBLAS starts with as many threads as cores; pin it to our setting before the first product.
void ensureBlasConfigured() {
    static std::once_flag once;
    // The count is read when the first product runs. Any later change is applied by
    // setBlasThreadCount itself, because this lambda never runs again.
    std::call_once(once, [] { openblas_set_num_threads(configuredThreads.load()); });
}

// The limit is INT_MAX whatever width blasint has. For example, a dimension of 3,000,000,000
// throws instead of wrapping to a negative BLAS size.
blasint blasSize(std::size_t value) {
    if (value > static_cast<std::size_t>(INT_MAX))
        throw platform::InvalidValueError("matrix dimension too large for BLAS");
    return static_cast<blasint>(value);
}

CBLAS_TRANSPOSE blasTranspose(Transpose t) { return t == Transpose::yes ? CblasTrans : CblasNoTrans; }

void requireSize(std::size_t expected, std::size_t actual, const char* what) {
    if (expected != actual) throw platform::InvalidValueError(std::string("matrix operation: wrong size of ") + what);
}

// The six gemm integers after checking and conversion, in the order cblas_?gemm takes them.
struct GemmArguments {
    blasint m, n, k, lda, ldb, ldc;
};

GemmArguments checkedGemm(Transpose ta, Transpose tb, std::size_t m, std::size_t n, std::size_t k,
                          std::size_t lda, std::size_t ldb, std::size_t ldc) {
    // Stored row widths: A is m x k (or k x m when transposed), B is k x n (or n x k).
    const std::size_t aWidth = ta == Transpose::no ? k : m;
    const std::size_t bWidth = tb == Transpose::no ? n : k;
    // Each stride must cover its stored row width and be at least 1 even when that width is 0. For
    // example, with m 3 and k 4, A is stored as 3 x 4 and needs lda >= 4 untransposed; transposed
    // it is stored as 4 x 3 and needs lda >= 3.
    if (lda < std::max<std::size_t>(aWidth, 1) || ldb < std::max<std::size_t>(bWidth, 1) ||
        ldc < std::max<std::size_t>(n, 1)) {
        throw platform::InvalidValueError("gemm: leading dimension smaller than the row width");
    }
    // The stride checks come before any conversion, so a bad stride is reported before an
    // oversized dimension.
    return {blasSize(m), blasSize(n), blasSize(k), blasSize(lda), blasSize(ldb), blasSize(ldc)};
}

// BLAS leaves C * beta when k is 0; make the 0-width product the exact zero it is (and skip BLAS for empty C).
template <typename T>
bool gemmDegenerate(std::size_t m, std::size_t n, std::size_t k, T beta, T* c, std::size_t ldc) {
    // If C has no rows or no columns, nothing is written and BLAS is never entered.
    if (m == 0 || n == 0) return true;
    if (k != 0) return false;
    for (std::size_t i = 0; i < m; ++i) {
        // With k 0 the sum is empty, so C becomes beta * C. Beta 0 writes zeros without reading C,
        // which clears any NaN. For example, beta 0.5 turns 4 into 2.
        for (std::size_t j = 0; j < n; ++j) c[i * ldc + j] = beta == T(0) ? T(0) : beta * c[i * ldc + j];
    }
    return true;
}

// Element (r, c) moves to destination[c * rows + r]. For example, with rows 2 and columns 3,
// source[5] at (1, 2) lands in destination[5]. The min calls clip the last tile in each direction.
template <typename T>
void transposeImpl(std::span<const T> source, std::size_t rows, std::size_t columns, std::span<T> destination) {
    requireSize(rows * columns, source.size(), "source");
    requireSize(rows * columns, destination.size(), "destination");
    // Tiles keep both the reads and the writes within a few cache lines.
    constexpr std::size_t tile = 32;
    for (std::size_t r0 = 0; r0 < rows; r0 += tile) {
        const std::size_t r1 = std::min(rows, r0 + tile);
        for (std::size_t c0 = 0; c0 < columns; c0 += tile) {
            const std::size_t c1 = std::min(columns, c0 + tile);
            for (std::size_t r = r0; r < r1; ++r) {
                for (std::size_t c = c0; c < c1; ++c) destination[c * rows + r] = source[r * columns + c];
            }
        }
    }
}

}  // namespace

void gemm(Transpose transposeA, Transpose transposeB, std::size_t m, std::size_t n, std::size_t k, float alpha,
          const float* a, std::size_t lda, const float* b, std::size_t ldb, float beta, float* c, std::size_t ldc) {
    const auto s = checkedGemm(transposeA, transposeB, m, n, k, lda, ldb, ldc);
    // This runs before ensureBlasConfigured, so an empty product never touches BLAS or consumes
    // the one-time setup.
    if (gemmDegenerate(m, n, k, beta, c, ldc)) return;
    ensureBlasConfigured();
    cblas_sgemm(CblasRowMajor, blasTranspose(transposeA), blasTranspose(transposeB), s.m, s.n, s.k, alpha, a, s.lda,
                b, s.ldb, beta, c, s.ldc);
}

void gemm(Transpose transposeA, Transpose transposeB, std::size_t m, std::size_t n, std::size_t k, double alpha,
          const double* a, std::size_t lda, const double* b, std::size_t ldb, double beta, double* c,
          std::size_t ldc) {
    const auto s = checkedGemm(transposeA, transposeB, m, n, k, lda, ldb, ldc);
    if (gemmDegenerate(m, n, k, beta, c, ldc)) return;
    ensureBlasConfigured();
    cblas_dgemm(CblasRowMajor, blasTranspose(transposeA), blasTranspose(transposeB), s.m, s.n, s.k, alpha, a, s.lda,
                b, s.ldb, beta, c, s.ldc);
}

namespace {

// Call receives the converted rows, columns and lda, and runs only when both dimensions are
// nonzero. lda is checked against columns whether or not A is transposed, because A is stored as
// rows x columns either way.
template <typename T, typename Call>
void gemvChecked(Transpose transposeA, std::size_t rows, std::size_t columns, std::size_t lda, T beta, T* y,
                 Call call) {
    if (lda < std::max<std::size_t>(columns, 1)) throw platform::InvalidValueError("gemv: leading dimension too small");
    // y has rows entries untransposed and columns entries transposed. For example, rows 0 with
    // columns 5, transposed, gives 5 outputs that are only scaled by beta.
    const std::size_t outputs = transposeA == Transpose::no ? rows : columns;
    if (outputs == 0) return;
    if (rows == 0 || columns == 0) {  // empty sum: y = beta * y, with beta 0 meaning "do not read y"
        for (std::size_t i = 0; i < outputs; ++i) y[i] = beta == T(0) ? T(0) : beta * y[i];
        return;
    }
    ensureBlasConfigured();
    call(blasSize(rows), blasSize(columns), blasSize(lda));
}

}  // namespace

void gemv(Transpose transposeA, std::size_t rows, std::size_t columns, float alpha, const float* a, std::size_t lda,
          const float* x, float beta, float* y) {
    gemvChecked(transposeA, rows, columns, lda, beta, y, [&](blasint r, blasint c, blasint ld) {
        cblas_sgemv(CblasRowMajor, blasTranspose(transposeA), r, c, alpha, a, ld, x, 1, beta, y, 1);
    });
}

void gemv(Transpose transposeA, std::size_t rows, std::size_t columns, double alpha, const double* a,
          std::size_t lda, const double* x, double beta, double* y) {
    gemvChecked(transposeA, rows, columns, lda, beta, y, [&](blasint r, blasint c, blasint ld) {
        cblas_dgemv(CblasRowMajor, blasTranspose(transposeA), r, c, alpha, a, ld, x, 1, beta, y, 1);
    });
}

namespace {

template <typename T>
void matrixMultiplyImpl(std::span<const T> a, std::span<const T> b, std::span<T> c, std::size_t m, std::size_t n,
                        std::size_t p) {
    requireSize(m * p, a.size(), "A");
    requireSize(p * n, b.size(), "B");
    requireSize(m * n, c.size(), "C");
    // The max with 1 keeps a zero p or n from failing the stride check in checkedGemm. C also has
    // n columns, so it reuses ldb. Beta 0 means C's old contents are never read.
    const std::size_t lda = std::max<std::size_t>(p, 1), ldb = std::max<std::size_t>(n, 1);
    gemm(Transpose::no, Transpose::no, m, n, p, T(1), a.data(), lda, b.data(), ldb, T(0), c.data(), ldb);
}

}  // namespace

void matrixMultiply(std::span<const float> a, std::span<const float> b, std::span<float> c, std::size_t m,
                    std::size_t n, std::size_t p) {
    matrixMultiplyImpl(a, b, c, m, n, p);
}

void matrixMultiply(std::span<const double> a, std::span<const double> b, std::span<double> c, std::size_t m,
                    std::size_t n, std::size_t p) {
    matrixMultiplyImpl(a, b, c, m, n, p);
}

void transpose(std::span<const float> source, std::size_t rows, std::size_t columns, std::span<float> destination) {
    transposeImpl(source, rows, columns, destination);
}

void transpose(std::span<const double> source, std::size_t rows, std::size_t columns,
               std::span<double> destination) {
    transposeImpl(source, rows, columns, destination);
}

void setBlasThreadCount(int threads) {
    // The count is validated before it is stored, so a rejected value never reaches OpenBLAS.
    if (threads < 1) throw platform::InvalidValueError("BLAS thread count must be at least 1");
    configuredThreads = threads;
    // This consumes the one-time setup if no product has run yet. If it has already run, only the
    // explicit call on the next line applies the new count.
    ensureBlasConfigured();
    openblas_set_num_threads(threads);
}

// This is the stored setting; it is not a query of OpenBLAS.
int blasThreadCount() { return configuredThreads.load(); }

}  // namespace platform::numerics
