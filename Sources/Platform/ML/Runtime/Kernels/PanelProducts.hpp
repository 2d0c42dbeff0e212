// The panel products of PackedMatrix, compiled once per fast road (see VectorRegisters.hpp): included by
// PackedMatrix.cpp once between each road's begin and end, so it has no include guard.

// C[Rows x lanes * Vectors] (+)= A[Rows x depth] * P[depth x lanes * Vectors]; `columns` below the block's
// width masks the store. P's row p is panel + p * rowStride, or panel + rowOffsets[p] when `Gathered` (chosen
// when compiling: the products' inner loop stays as it is).
template <int Rows, int Vectors, bool Gathered>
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
            Vector value = broadcast(a[r * lda + p]);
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

template <int Rows, int Vectors, bool Gathered> constexpr MicroKernel microKernelOrNone() {
    if constexpr (Rows <= productRows) return microKernel<Rows, Vectors, Gathered>;
    else return nullptr;
}

// The kernels for blocks of 1 to productRows rows (index: rows), Vectors registers wide.
template <int Vectors, bool Gathered>
constexpr MicroKernel microKernels[9] = {nullptr,
                                         microKernelOrNone<1, Vectors, Gathered>(),
                                         microKernelOrNone<2, Vectors, Gathered>(),
                                         microKernelOrNone<3, Vectors, Gathered>(),
                                         microKernelOrNone<4, Vectors, Gathered>(),
                                         microKernelOrNone<5, Vectors, Gathered>(),
                                         microKernelOrNone<6, Vectors, Gathered>(),
                                         microKernelOrNone<7, Vectors, Gathered>(),
                                         microKernelOrNone<8, Vectors, Gathered>()};
static_assert(productRows <= 8 && productVectors <= 3);

template <bool Gathered> const MicroKernel* kernelsOfWidth(int vectors) {
    if constexpr (productVectors == 3)
        if (vectors >= 3) return microKernels<3, Gathered>;
    return vectors <= 1 ? microKernels<1, Gathered> : microKernels<2, Gathered>;
}

// C (rows x columns) (+)= A (rows x depth) * P for a panel P `width` floats wide (a whole number of registers),
// in blocks of productRows rows by up to productVectors registers; `finish` (if any) called with each block
// of rows once all its columns are done.
template <bool Gathered, typename Finish>
void panelPass(std::int64_t rows, std::int64_t depth, const float* a, std::int64_t lda, const float* panel, std::int64_t width,
               const std::int64_t* rowOffsets, float* c, std::int64_t ldc, std::int64_t columns, bool accumulate, Finish finish) {
    const std::int64_t registers = width / lanes;
    for (std::int64_t r = 0; r < rows; r += productRows) {
        std::int64_t height = rows - r < productRows ? rows - r : productRows;
        for (std::int64_t v = 0; v < registers && v * lanes < columns; v += productVectors) {
            int vectors = static_cast<int>(registers - v < productVectors ? registers - v : productVectors);
            kernelsOfWidth<Gathered>(vectors)[height](depth, a + r * lda, lda, panel + v * lanes, width, rowOffsets, c + r * ldc + v * lanes, ldc,
                                                         columns - v * lanes, accumulate);
        }
        finish(r, height);
    }
}

// C (m x columns) (+)= A (m x k) * one weight panel `width` floats wide, whose rows [d, d + depth) sliceOf(d,
// depth) gives, each block of rows finished (bias from `bias`, the panel's own) right after its last pass,
// while it is in cache.
template <typename SliceOf>
void weightPanelPasses(std::int64_t m, std::int64_t k, const float* a, std::int64_t lda, SliceOf sliceOf, std::int64_t width, float* c, std::int64_t ldc,
                       std::int64_t columns, bool accumulate, const float* bias, FoldedActivation activation) {
    for (std::int64_t d = 0; d < k; d += weightDepthStep) {
        std::int64_t depth = k - d < weightDepthStep ? k - d : weightDepthStep;
        bool last = d + depth == k;
        panelPass<false>(m, depth, a + d, lda, sliceOf(d, depth), width, nullptr, c, ldc, columns, accumulate || d > 0,
                         [&](std::int64_t r, std::int64_t rows) {
                             if (bias && last)
                                 for (std::int64_t i = r; i < r + rows; ++i) biasRun(c + i * ldc, bias, columns, activation);
                         });
    }
}

void multiplyWeightPanel(std::int64_t m, std::int64_t k, const float* a, std::int64_t lda, const float* panel, std::int64_t width, float* c,
                         std::int64_t ldc, std::int64_t columns, bool accumulate, const float* bias, FoldedActivation activation) {
    weightPanelPasses(m, k, a, lda, [&](std::int64_t d, std::int64_t) { return panel + d * width; }, width, c, ldc, columns, accumulate, bias, activation);
}

// The same for a panel stored in half precision: each pass's slice is widened once into floats on the stack
// (36 KiB, in the first-level cache), which every block of rows then reads, so the conversion costs one
// instruction per 16 or 8 values of the panel however many rows there are.
void multiplyHalfWeightPanel(std::int64_t m, std::int64_t k, const float* a, std::int64_t lda, const std::uint16_t* panel, std::int64_t width, float* c,
                             std::int64_t ldc, std::int64_t columns, bool accumulate, const float* bias, FoldedActivation activation) {
    alignas(64) float slice[weightDepthStep * weightPanelWidth];
    auto widened = [&](std::int64_t d, std::int64_t depth) -> const float* {
        const std::uint16_t* halves = panel + d * width;
        for (std::int64_t i = 0; i < depth * width; i += lanes) store(slice + i, widenHalves(halves + i));
        return slice;
    };
    weightPanelPasses(m, k, a, lda, widened, width, c, ldc, columns, accumulate, bias, activation);
}

// PackedMatrix::multiplyPanel on this road.
void multiplyPanel(std::int64_t m, std::int64_t k, const float* a, std::int64_t lda, const float* panel, float* c, std::int64_t ldc,
                   std::int64_t columns, bool accumulate, const std::int64_t* rowOffsets) {
    auto none = [](std::int64_t, std::int64_t) {};
    for (std::int64_t d = 0; d < k; d += depthStep) {
        std::int64_t depth = k - d < depthStep ? k - d : depthStep;
        if (rowOffsets)
            panelPass<true>(m, depth, a + d, lda, panel, panelWidth, rowOffsets + d, c, ldc, columns, accumulate || d > 0, none);
        else
            panelPass<false>(m, depth, a + d, lda, panel + d * panelWidth, panelWidth, nullptr, c, ldc, columns, accumulate || d > 0, none);
    }
}
