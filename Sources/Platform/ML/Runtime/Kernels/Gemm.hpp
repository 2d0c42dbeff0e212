#pragma once

#include <cstdint>

namespace platform::ml::runtime::kernels {

// C = alpha * op(A) * op(B) + beta * C for row-major float matrices (op(A) is M x K, op(B) K x N), on
// OpenBLAS, split over the shared thread pool when the product is large.
void gemm(bool transposeA, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
          std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc);

// y = A x + B h for row-major A (n x ka) and B (n x kb) in one parallel section: the two products of a
// recurrent cell's single step. The matrices are float, or both half precision (the bits, widened as read).
template <typename A, typename B>
void gemvPair(std::int64_t n, const A* a, std::int64_t ka, const float* x, const B* b, std::int64_t kb, const float* h, float* y);

// y (+)= A x for a row-major half-precision A (n x k), widened as it is read.
void gemv(std::int64_t n, const std::uint16_t* a, std::int64_t k, const float* x, float* y, bool accumulate);

// Makes OpenBLAS compute on the calling thread only (our pool owns the parallelism). Idempotent.
void configureBlas();

}  // namespace platform::ml::runtime::kernels
