// The panel products of PackedMatrix, compiled once per fast road (see VectorRegisters.hpp): included by
// PackedMatrix.cpp once between each road's begin and end, so it has no include guard.

// C[Rows x lanes * Vectors] (+)= A[Rows x depth] * P[depth x lanes * Vectors]; `columns` below the block's
// width masks the store. P's row p is panel + p * rowStride, or panel + rowOffsets[p] when `Gathered`. A's
// element (r, p) is a[r * lda + p], or a[p * lda + r] when `ColumnsOfA` (A stored transposed: a pointwise
// convolution's channels by positions). Both are chosen when compiling: the products' inner loop stays as it is.
template <int Rows, int Vectors, bool Gathered, bool ColumnsOfA = false>
void microKernel(std::int64_t depth, const float* a, std::int64_t lda, const float* panel, std::int64_t rowStride, const std::int64_t* rowOffsets,
                 float* c, std::int64_t ldc, std::int64_t columns, bool accumulate) {
    // A multiply-add waits for the one before it on the same sum: on the narrower road, with fewer than about eight
    // sums (one or two rows, a decoder step's product), that wait, not the arithmetic, set the pace. Those blocks
    // take `Steps` steps of depth at a time into separate sums, added together at the end. (On the wider road such
    // products are held up by reading the panel, and the extra sums measured slower.)
    constexpr int chains = Rows * Vectors;
    constexpr int Steps = lanes > 8 || chains >= 8 ? 1 : (8 + chains - 1) / chains < 4 ? (8 + chains - 1) / chains : 4;
    Vector sums[Steps][Rows][Vectors];
    for (int s = 0; s < Steps; ++s)
        for (int r = 0; r < Rows; ++r)
            for (int v = 0; v < Vectors; ++v) sums[s][r][v] = zero();
    auto step = [&](std::int64_t p, Vector(&into)[Rows][Vectors]) {
        const float* row = panel + (Gathered ? rowOffsets[p] : p * rowStride);
        Vector b[Vectors];
        for (int v = 0; v < Vectors; ++v) b[v] = load(row + lanes * v);
        for (int r = 0; r < Rows; ++r) {
            Vector value = broadcast(ColumnsOfA ? a[p * lda + r] : a[r * lda + p]);
            for (int v = 0; v < Vectors; ++v) into[r][v] = multiplyAdd(value, b[v], into[r][v]);
        }
    };
    std::int64_t p = 0;
    if constexpr (Steps > 1)
        for (; p + Steps <= depth; p += Steps)
            for (int s = 0; s < Steps; ++s) step(p + s, sums[s]);
    for (; p < depth; ++p) step(p, sums[0]);
    for (int s = 1; s < Steps; ++s)
        for (int r = 0; r < Rows; ++r)
            for (int v = 0; v < Vectors; ++v) sums[0][r][v] = add(sums[0][r][v], sums[s][r][v]);
    Lanes masks[Vectors];
    for (int v = 0; v < Vectors; ++v) masks[v] = firstLanes(columns - lanes * v);
    for (int r = 0; r < Rows; ++r) {
        float* row = c + r * ldc;
        for (int v = 0; v < Vectors; ++v) {
            if (accumulate) sums[0][r][v] = add(sums[0][r][v], loadLanes(masks[v], row + lanes * v));
            storeLanes(row + lanes * v, masks[v], sums[0][r][v]);
        }
    }
}

using MicroKernel = void (*)(std::int64_t, const float*, std::int64_t, const float*, std::int64_t, const std::int64_t*, float*, std::int64_t,
                             std::int64_t, bool);

template <int Rows, int Vectors, bool Gathered, bool ColumnsOfA> constexpr MicroKernel microKernelOrNone() {
    if constexpr (Rows <= productRows) return microKernel<Rows, Vectors, Gathered, ColumnsOfA>;
    else return nullptr;
}

// The kernels for blocks of 1 to productRows rows (index: rows), Vectors registers wide.
template <int Vectors, bool Gathered, bool ColumnsOfA>
constexpr MicroKernel microKernels[9] = {nullptr,
                                         microKernelOrNone<1, Vectors, Gathered, ColumnsOfA>(),
                                         microKernelOrNone<2, Vectors, Gathered, ColumnsOfA>(),
                                         microKernelOrNone<3, Vectors, Gathered, ColumnsOfA>(),
                                         microKernelOrNone<4, Vectors, Gathered, ColumnsOfA>(),
                                         microKernelOrNone<5, Vectors, Gathered, ColumnsOfA>(),
                                         microKernelOrNone<6, Vectors, Gathered, ColumnsOfA>(),
                                         microKernelOrNone<7, Vectors, Gathered, ColumnsOfA>(),
                                         microKernelOrNone<8, Vectors, Gathered, ColumnsOfA>()};
static_assert(productRows <= 8 && productVectors <= 3);

template <bool Gathered, bool ColumnsOfA> const MicroKernel* kernelsOfWidth(int vectors) {
    if constexpr (productVectors == 3)
        if (vectors >= 3) return microKernels<3, Gathered, ColumnsOfA>;
    return vectors <= 1 ? microKernels<1, Gathered, ColumnsOfA> : microKernels<2, Gathered, ColumnsOfA>;
}

// C (rows x columns) (+)= A (rows x depth) * P for a panel P `width` floats wide (a whole number of registers),
// in blocks of productRows rows by up to productVectors registers; `finish` (if any) called with each block
// of rows once all its columns are done.
template <bool Gathered, bool ColumnsOfA, typename Finish>
void panelPass(std::int64_t rows, std::int64_t depth, const float* a, std::int64_t lda, const float* panel, std::int64_t width,
               const std::int64_t* rowOffsets, float* c, std::int64_t ldc, std::int64_t columns, bool accumulate, Finish finish) {
    const std::int64_t registers = width / lanes;
    for (std::int64_t r = 0; r < rows; r += productRows) {
        std::int64_t height = rows - r < productRows ? rows - r : productRows;
        for (std::int64_t v = 0; v < registers && v * lanes < columns; v += productVectors) {
            int vectors = static_cast<int>(registers - v < productVectors ? registers - v : productVectors);
            kernelsOfWidth<Gathered, ColumnsOfA>(vectors)[height](depth, ColumnsOfA ? a + r : a + r * lda, lda, panel + v * lanes, width, rowOffsets, c + r * ldc + v * lanes, ldc,
                                                         columns - v * lanes, accumulate);
        }
        finish(r, height);
    }
}

// C (m x columns) (+)= A (m x k, or k x m when `ColumnsOfA`) * one weight panel `width` floats wide, whose rows
// [d, d + depth) sliceOf(d, depth) gives, each block of rows finished (bias from `bias`, the panel's own) right
// after its last pass, while it is in cache.
template <bool ColumnsOfA, typename SliceOf>
void weightPanelPasses(std::int64_t m, std::int64_t k, const float* a, std::int64_t lda, SliceOf sliceOf, std::int64_t width, float* c, std::int64_t ldc,
                       std::int64_t columns, bool accumulate, const float* bias, FoldedActivation activation) {
    for (std::int64_t d = 0; d < k; d += weightDepthStep) {
        std::int64_t depth = k - d < weightDepthStep ? k - d : weightDepthStep;
        bool last = d + depth == k;
        panelPass<false, ColumnsOfA>(m, depth, ColumnsOfA ? a + d * lda : a + d, lda, sliceOf(d, depth), width, nullptr, c, ldc, columns, accumulate || d > 0,
                         [&](std::int64_t r, std::int64_t rows) {
                             if (bias && last)
                                 for (std::int64_t i = r; i < r + rows; ++i) biasRun(c + i * ldc, bias, columns, activation);
                         });
    }
}

template <bool ColumnsOfA>
void multiplyWeightPanel(std::int64_t m, std::int64_t k, const float* a, std::int64_t lda, const float* panel, std::int64_t width, float* c,
                         std::int64_t ldc, std::int64_t columns, bool accumulate, const float* bias, FoldedActivation activation) {
    weightPanelPasses<ColumnsOfA>(m, k, a, lda, [&](std::int64_t d, std::int64_t) { return panel + d * width; }, width, c, ldc, columns, accumulate, bias,
                                  activation);
}

// The same for a panel stored in half precision: each pass's slice is widened once into floats on the stack
// (36 KiB, in the first-level cache), which every block of rows then reads, so the conversion costs one
// instruction per 16 or 8 values of the panel however many rows there are.
template <bool ColumnsOfA>
void multiplyHalfWeightPanel(std::int64_t m, std::int64_t k, const float* a, std::int64_t lda, const std::uint16_t* panel, std::int64_t width, float* c,
                             std::int64_t ldc, std::int64_t columns, bool accumulate, const float* bias, FoldedActivation activation) {
    alignas(64) float slice[weightDepthStep * weightPanelWidth];
    auto widened = [&](std::int64_t d, std::int64_t depth) -> const float* {
        const std::uint16_t* halves = panel + d * width;
        for (std::int64_t i = 0; i < depth * width; i += lanes) store(slice + i, widenHalves(halves + i));
        return slice;
    };
    weightPanelPasses<ColumnsOfA>(m, k, a, lda, widened, width, c, ldc, columns, accumulate, bias, activation);
}

// PackedMatrix::multiplyPanel on this road.
void multiplyPanel(std::int64_t m, std::int64_t k, const float* a, std::int64_t lda, const float* panel, float* c, std::int64_t ldc,
                   std::int64_t columns, bool accumulate, const std::int64_t* rowOffsets) {
    auto none = [](std::int64_t, std::int64_t) {};
    for (std::int64_t d = 0; d < k; d += depthStep) {
        std::int64_t depth = k - d < depthStep ? k - d : depthStep;
        if (rowOffsets)
            panelPass<true, false>(m, depth, a + d, lda, panel, panelWidth, rowOffsets + d, c, ldc, columns, accumulate || d > 0, none);
        else
            panelPass<false, false>(m, depth, a + d, lda, panel + d * panelWidth, panelWidth, nullptr, c, ldc, columns, accumulate || d > 0, none);
    }
}
