#pragma once

#include <cstddef>
#include <span>

// Dense matrix operations on row-major matrices, backed by OpenBLAS.
//
// Threads: our own runtime owns the parallelism, so OpenBLAS runs single-threaded unless
// setBlasThreadCount() says otherwise; concurrent calls from several of our threads are safe.
namespace platform::numerics {

enum class Transpose { no, yes };

// C = alpha * op(A) * op(B) + beta * C, row-major. op(A) is m x k, op(B) is k x n, C is m x n; lda, ldb and
// ldc are the row strides (in elements) of A, B and C as stored. With beta 0, C is not read (NaN in C is
// overwritten). Dimensions of 0 do nothing; sizes beyond a 32-bit BLAS integer throw platform::InvalidValueError.
void gemm(Transpose transposeA, Transpose transposeB, std::size_t m, std::size_t n, std::size_t k, float alpha,
          const float* a, std::size_t lda, const float* b, std::size_t ldb, float beta, float* c, std::size_t ldc);
void gemm(Transpose transposeA, Transpose transposeB, std::size_t m, std::size_t n, std::size_t k, double alpha,
          const double* a, std::size_t lda, const double* b, std::size_t ldb, double beta, double* c,
          std::size_t ldc);

// y = alpha * op(A) * x + beta * y, row-major A of rows x columns stored with row stride lda.
// x has op(A)'s column count and y its row count (contiguous).
void gemv(Transpose transposeA, std::size_t rows, std::size_t columns, float alpha, const float* a, std::size_t lda,
          const float* x, float beta, float* y);
void gemv(Transpose transposeA, std::size_t rows, std::size_t columns, double alpha, const double* a,
          std::size_t lda, const double* x, double beta, double* y);

// C (m x n) = A (m x p) * B (p x n), all dense row-major; C is overwritten. Span sizes must equal the
// products of the dimensions (platform::InvalidValueError otherwise).
void matrixMultiply(std::span<const float> a, std::span<const float> b, std::span<float> c, std::size_t m,
                    std::size_t n, std::size_t p);
void matrixMultiply(std::span<const double> a, std::span<const double> b, std::span<double> c, std::size_t m,
                    std::size_t n, std::size_t p);

// destination (columns x rows) = transpose of source (rows x columns); both dense row-major and distinct.
void transpose(std::span<const float> source, std::size_t rows, std::size_t columns, std::span<float> destination);
void transpose(std::span<const double> source, std::size_t rows, std::size_t columns,
               std::span<double> destination);

// Number of threads OpenBLAS may use inside one call (1 by default).
void setBlasThreadCount(int threads);
int blasThreadCount();

}  // namespace platform::numerics
