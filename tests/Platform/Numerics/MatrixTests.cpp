/*
 * Checks gemm, matrixMultiply, gemv and transpose against plain loops in float and double. The
 * gemm check covers every transpose combination with row strides wider than the rows. Matrices are
 * row-major, with element (i, j) at i * ld + j. Further tests cover wrong buffer sizes, a zero
 * inner dimension and the default BLAS thread count.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Platform/Numerics/Matrix.hpp"
#include "Platform/Concurrency/InvalidValueError.hpp"

namespace platform::numerics {
namespace {

template <typename T>
std::vector<T> randomMatrix(std::size_t count, unsigned seed) {
    // A fixed seed per matrix keeps the inputs the same on every run; values are uniform in [-1,
    // 1).
    std::mt19937 generator(seed);
    std::uniform_real_distribution<T> value(-1, 1);
    std::vector<T> m(count);
    for (auto& v : m) v = value(generator);
    return m;
}

// C = alpha * op(A) * op(B) + beta * C the slow way, with op(A)(i, p) read through explicit strides.
template <typename T>
void naiveGemm(bool ta, bool tb, std::size_t m, std::size_t n, std::size_t k, T alpha, const T* a, std::size_t lda,
               const T* b, std::size_t ldb, T beta, T* c, std::size_t ldc) {
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0;
            for (std::size_t p = 0; p < k; ++p) {
                // A transposed A is stored k x m, so op(A)(i, p) sits at p * lda + i.
                const T x = ta ? a[p * lda + i] : a[i * lda + p];
                const T y = tb ? b[j * ldb + p] : b[p * ldb + j];
                // Sums run in double, so the reference carries less rounding than the float gemm
                // it checks.
                s += double(x) * double(y);
            }
            c[i * ldc + j] = static_cast<T>(alpha * s + beta * c[i * ldc + j]);
        }
    }
}

TEST(Matrix, GemmMatchesTheNaiveProductForEveryTransposeAndStride) {
    const std::size_t m = 7, n = 13, k = 33, pad = 3;
    for (bool ta : {false, true}) {
        for (bool tb : {false, true}) {
            // Three extra columns per row. With ta false, A is 7 x 33 held in rows of 36, so code
            // that ignores the stride reads padding and fails.
            const std::size_t lda = (ta ? m : k) + pad, ldb = (tb ? k : n) + pad, ldc = n + pad;
            const auto a = randomMatrix<float>((ta ? k : m) * lda, 1);
            const auto b = randomMatrix<float>((tb ? n : k) * ldb, 2);
            // C's padding is random too, and expected is a copy of it. The full-buffer comparison
            // therefore also demands that gemm leaves the padding untouched.
            auto c = randomMatrix<float>(m * ldc, 3);
            auto expected = c;
            naiveGemm(ta, tb, m, n, k, 0.5f, a.data(), lda, b.data(), ldb, 2.0f, expected.data(), ldc);
            gemm(ta ? Transpose::yes : Transpose::no, tb ? Transpose::yes : Transpose::no, m, n, k, 0.5f, a.data(),
                 lda, b.data(), ldb, 2.0f, c.data(), ldc);
            for (std::size_t i = 0; i < c.size(); ++i) ASSERT_NEAR(c[i], expected[i], 1e-5) << ta << tb << " at " << i;
        }
    }
}

TEST(Matrix, DoubleProductsAndMatrixVector) {
    const std::size_t m = 5, n = 4, p = 6;
    const auto a = randomMatrix<double>(m * p, 4);
    const auto b = randomMatrix<double>(p * n, 5);
    // With beta 0, reading any old NaN would turn the result into NaN, so the outputs prove C is
    // written without being read.
    std::vector<double> c(m * n, std::numeric_limits<double>::quiet_NaN());  // beta 0: never read
    std::vector<double> expected(m * n, 0.0);
    naiveGemm(false, false, m, n, p, 1.0, a.data(), p, b.data(), n, 0.0, expected.data(), n);
    // The argument order is m x p times p x n, giving an m x n result.
    matrixMultiply(a, b, c, m, n, p);
    for (std::size_t i = 0; i < c.size(); ++i) EXPECT_NEAR(c[i], expected[i], 1e-12);

    // y = A^T x: the speaker sums gamma^T * 1 of a clustering step.
    const std::vector<double> ones(m, 1.0);
    std::vector<double> columnSums(p, 0.0);
    // A is m x p. Multiplying its transpose by m ones gives a length-p vector of column sums.
    gemv(Transpose::yes, m, p, 1.0, a.data(), p, ones.data(), 0.0, columnSums.data());
    for (std::size_t j = 0; j < p; ++j) {
        double s = 0;
        for (std::size_t i = 0; i < m; ++i) s += a[i * p + j];
        EXPECT_NEAR(columnSums[j], s, 1e-12);
    }

    std::vector<float> wrong(3);
    // m = 2, n = 2, p = 3 needs a C of 4 elements, so the 3-element buffer is rejected.
    EXPECT_THROW(matrixMultiply(std::vector<float>(6), std::vector<float>(6), wrong, 2, 2, 3),
                 platform::InvalidValueError);
}

TEST(Matrix, EmptyInnerDimensionGivesZeros) {
    std::vector<float> c(6, std::numeric_limits<float>::quiet_NaN());
    // With k = 0 every product is an empty sum, so C must be overwritten with zeros rather than
    // left as NaN.
    matrixMultiply(std::span<const float>(), std::span<const float>(), c, 2, 3, 0);
    EXPECT_EQ(c, std::vector<float>(6, 0.0f));
}

TEST(Matrix, TransposeMovesEveryElement) {
    // 161 x 64, the filterbank file's layout, spans several tiles with ragged edges.
    const std::size_t rows = 161, columns = 64;
    std::vector<float> source(rows * columns);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i);
    std::vector<float> transposed(source.size());
    transpose(source, rows, columns, transposed);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) ASSERT_EQ(transposed[c * rows + r], source[r * columns + c]);
    }
    std::vector<float> back(source.size());
    // Transposing the 64 x 161 result back must restore the source exactly.
    transpose(transposed, columns, rows, back);
    EXPECT_EQ(back, source);
}

TEST(Matrix, BlasRunsSingleThreadedByDefault) {
    EXPECT_EQ(blasThreadCount(), 1);
    // A count of zero is rejected.
    EXPECT_THROW(setBlasThreadCount(0), platform::InvalidValueError);
}

}  // namespace
}  // namespace platform::numerics
