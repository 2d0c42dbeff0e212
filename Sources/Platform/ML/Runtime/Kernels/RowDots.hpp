// The matrix-vector steps of the products, compiled once per fast road (see VectorRegisters.hpp): included by
// Gemm.cpp once between each road's begin and end, so it has no include guard.

// A row's next `lanes` weights, stored in single or in half precision (widened exactly as they are read).
QUENDEL_REGISTER_OPERATION Vector loadRow(const float* p) { return load(p); }
QUENDEL_REGISTER_OPERATION Vector loadRow(const std::uint16_t* p) { return widenHalves(p); }
QUENDEL_REGISTER_OPERATION Vector loadRowTail(Lanes which, std::int64_t, const float* p) { return loadLanes(which, p); }
QUENDEL_REGISTER_OPERATION Vector loadRowTail(Lanes, std::int64_t count, const std::uint16_t* p) {
    std::uint16_t part[lanes] = {};
    for (std::int64_t i = 0; i < count; ++i) part[i] = p[i];
    return widenHalves(part);
}

// y[j] (+)= A[j, :] . x for Rows rows of A (row stride lda, k columns). A decoder step's weights come from
// memory, not from cache (its products and the joint's do not fit together), so eight rows are read as eight
// streams at once: with the weights out of cache this measured 10-15% faster than OpenBLAS's sgemv here.
template <int Rows, typename Weight> void rowDots(std::int64_t k, const Weight* a, std::int64_t lda, const float* x, float* y, bool accumulate) {
    Vector sums[Rows];
    for (int r = 0; r < Rows; ++r) sums[r] = zero();
    std::int64_t i = 0;
    for (; i + lanes <= k; i += lanes) {
        Vector v = load(x + i);
        for (int r = 0; r < Rows; ++r) sums[r] = multiplyAdd(loadRow(a + r * lda + i), v, sums[r]);
    }
    if (i < k) {
        Lanes tail = firstLanes(k - i);
        Vector v = loadLanes(tail, x + i);
        for (int r = 0; r < Rows; ++r) sums[r] = multiplyAdd(loadRowTail(tail, k - i, a + r * lda + i), v, sums[r]);
    }
    for (int r = 0; r < Rows; ++r) y[r] = (accumulate ? y[r] : 0.0f) + total(sums[r]);
}

template <typename Weight> void rowDotsOver(std::int64_t rows, std::int64_t k, const Weight* a, std::int64_t lda, const float* x, float* y, bool accumulate) {
    constexpr int block = 8;
    std::int64_t j = 0;
    for (; j + block <= rows; j += block) rowDots<block>(k, a + j * lda, lda, x, y + j, accumulate);
    for (; j < rows; ++j) rowDots<1>(k, a + j * lda, lda, x, y + j, accumulate);
}
