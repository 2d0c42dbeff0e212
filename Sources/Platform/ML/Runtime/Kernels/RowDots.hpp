// The matrix-vector steps of the products, compiled once per fast road (see VectorRegisters.hpp): included by
// Gemm.cpp once between each road's begin and end, so it has no include guard.

// y[j] (+)= A[j, :] . x for Rows rows of A (row stride lda, k columns). A decoder step's weights come from
// memory, not from cache (its products and the joint's do not fit together), so eight rows are read as eight
// streams at once: with the weights out of cache this measured 10-15% faster than OpenBLAS's sgemv here.
template <int Rows> void rowDots(std::int64_t k, const float* a, std::int64_t lda, const float* x, float* y, bool accumulate) {
    Vector sums[Rows];
    for (int r = 0; r < Rows; ++r) sums[r] = zero();
    std::int64_t i = 0;
    for (; i + lanes <= k; i += lanes) {
        Vector v = load(x + i);
        for (int r = 0; r < Rows; ++r) sums[r] = multiplyAdd(load(a + r * lda + i), v, sums[r]);
    }
    if (i < k) {
        Lanes tail = firstLanes(k - i);
        Vector v = loadLanes(tail, x + i);
        for (int r = 0; r < Rows; ++r) sums[r] = multiplyAdd(loadLanes(tail, a + r * lda + i), v, sums[r]);
    }
    for (int r = 0; r < Rows; ++r) y[r] = (accumulate ? y[r] : 0.0f) + total(sums[r]);
}

void rowDotsOver(std::int64_t rows, std::int64_t k, const float* a, std::int64_t lda, const float* x, float* y, bool accumulate) {
    constexpr int block = 8;
    std::int64_t j = 0;
    for (; j + block <= rows; j += block) rowDots<block>(k, a + j * lda, lda, x, y + j, accumulate);
    for (; j < rows; ++j) rowDots<1>(k, a + j * lda, lda, x, y + j, accumulate);
}
