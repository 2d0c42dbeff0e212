// The convolution planner's blocks, compiled once per fast road (see VectorRegisters.hpp): included by
// Convolution.cpp once between each road's begin and end, so it has no include guard.

// `count` floats at p set to zero.
inline void clearRun(float* p, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) p[i] = 0.0f;
}

// out row m [0, length) = block row m + bias[m], then rectified with `slope` (1: left as it is), for `rows` rows
// of at most 32 columns: the last step of a block of the panel roads.
void finishBlockInto(float* out, std::int64_t ldOut, const float* block, std::int64_t ldBlock, std::int64_t rows, std::int64_t length, const float* bias,
                     float slope) {
    const Vector factor = broadcast(slope);
    for (std::int64_t m = 0; m < rows; ++m) {
        const Vector shift = broadcast(bias ? bias[m] : 0.0f);
        for (std::int64_t j = 0; j < length && j < 32; j += lanes) {
            Lanes inside = firstLanes(length - j);
            storeLanes(out + m * ldOut + j, inside, rectified(add(loadLanes(inside, block + m * ldBlock + j), shift), factor));
        }
    }
}

// in[0 .. run) to row[0 .. run) with in[i] read only where lo <= i < hi (zero elsewhere), for run <= 32: masked
// loads and stores, which never touch the elements masked off.
inline void copyClipped(const float* in, float* row, std::int64_t run, std::int64_t lo, std::int64_t hi) {
    std::int64_t end = hi < run ? hi : run;
    for (std::int64_t j = 0; j < run; j += lanes) storeLanes(row + j, firstLanes(run - j), loadLanes(lanesBetween(lo - j, end - j), in + j));
}

// The im2col columns [first, first + columns) of one image (`channels` planes) packed as the matrix kernel's
// panel: row (c, ky, kx) holds, for each of those output positions, the input under that tap (zero in the
// padding); columns past `columns` are zero. Built a run of one output row at a time, so that each tap is a
// clipped copy (masked vector moves at stride 1) rather than a bounds test per element.
void packWindowPanel(const float* image, std::int64_t channels, const Plane& g, std::int64_t first, std::int64_t columns, float* panel) {
    constexpr std::int64_t width = PackedMatrix::panelWidth;
    std::int64_t rows = channels * g.kernelHeight * g.kernelWidth;
    for (std::int64_t j = 0; j < columns;) {
        std::int64_t oy = (first + j) / g.outWidth, ox0 = (first + j) % g.outWidth;
        std::int64_t run = columns - j < g.outWidth - ox0 ? columns - j : g.outWidth - ox0;
        for (std::int64_t c = 0; c < channels; ++c)
            for (std::int64_t ky = 0; ky < g.kernelHeight; ++ky) {
                std::int64_t iy = oy * g.strideY + ky * g.dilationY - g.padY;
                float* row = panel + (c * g.kernelHeight + ky) * g.kernelWidth * width + j;
                if (iy < 0 || iy >= g.height) {
                    for (std::int64_t kx = 0; kx < g.kernelWidth; ++kx, row += width) clearRun(row, run);
                    continue;
                }
                const float* line = image + (c * g.height + iy) * g.width;
                for (std::int64_t kx = 0; kx < g.kernelWidth; ++kx, row += width) {
                    std::int64_t offset = kx * g.dilationX - g.padX;
                    auto [inFirst, inLast] = g.insideColumns(offset, ox0, ox0 + run);
                    const float* in = line + offset;
                    if (g.strideX == 1) {
                        copyClipped(in + ox0, row, run, inFirst - ox0, inLast - ox0);
                        continue;
                    }
                    clearRun(row, inFirst - ox0);
                    for (std::int64_t ox = inFirst; ox < inLast; ++ox) row[ox - ox0] = in[ox * g.strideX];
                    clearRun(row + (inLast - ox0), run - (inLast - ox0));
                }
            }
        j += run;
    }
    if (columns < width)
        for (std::int64_t r = 0; r < rows; ++r) clearRun(panel + r * width + columns, width - columns);
}

// Max pooling of one plane whose windows are two adjacent columns at column stride 2 (a CNN's 2x2 pooling),
// every pair inside the row: per `lanes` outputs, the window's rows are folded into twice as many input
// columns by vector maxima, and the even and odd columns then paired. Rows follow the window's height, row
// stride, dilation and padding.
void maxPoolColumnPairs(const float* plane, float* out, const Plane& g) {
    // (Held in locals: the stores through `out` would otherwise have every field read again.)
    const std::int64_t outHeight = g.outHeight, outWidth = g.outWidth, width = g.width;
    for (std::int64_t oy = 0; oy < outHeight; ++oy, out += outWidth) {
        // The window's rows inside the plane (at most maxPairRows).
        const float* rows[maxPairRows];
        int count = 0;
        for (std::int64_t ky = 0; ky < g.kernelHeight; ++ky) {
            std::int64_t iy = oy * g.strideY + ky * g.dilationY - g.padY;
            if (iy >= 0 && iy < g.height) rows[count++] = plane + iy * width;
        }
        for (std::int64_t ox = 0; ox < outWidth; ox += lanes) {
            std::int64_t pairs = outWidth - ox < lanes ? outWidth - ox : lanes;
            Lanes low = firstLanes(2 * pairs), high = firstLanes(2 * pairs - lanes);
            Vector a = broadcast(-__FLT_MAX__), b = a;
            for (int r = 0; r < count; ++r) {
                a = maximum(loadLanes(low, rows[r] + 2 * ox), a);
                b = maximum(loadLanes(high, rows[r] + 2 * ox + lanes), b);
            }
            storeLanes(out + ox, firstLanes(pairs), pairMaxima(a, b));
        }
    }
}

// Copies rows [firstRow, firstRow + paddedHeight) of the zero-padded image (the input's first row and column
// at (padY, padX)) of `channels` planes, paddedWidth wide, into planes `planeStride` floats apart, and zeroes
// what follows the last plane up to paddedSize; rows and columns the outputs never reach are left out.
// Every padded row is written by masked vector moves, zeros and input alike: a CNN's rows are short, and a
// copy call per row cost more than the copying.
void padImage(const float* x, std::int64_t channels, const Plane& g, std::int64_t firstRow, std::int64_t paddedHeight, std::int64_t paddedWidth,
              std::int64_t planeStride, float* padded, std::int64_t paddedSize) {
    std::int64_t left = g.padX < paddedWidth ? g.padX : paddedWidth;
    std::int64_t inside = g.width < paddedWidth - left ? g.width : paddedWidth - left;
    std::int64_t right = left + (inside > 0 ? inside : 0);  // past the input's columns
    // A small band's input lines are asked for all at once before the copy: written by the previous layer on other
    // processors, each comes from another cache, and one row of a channel is too short for the hardware
    // prefetcher to run ahead (copying waited on them for a third of a CNN layer's time). A long band streams.
    std::int64_t readFrom = left > 0 ? left : 0;
    if (right > readFrom && (right - readFrom) * paddedHeight * channels <= 8192)
        for (std::int64_t c = 0; c < channels; ++c)
            for (std::int64_t py = 0; py < paddedHeight; ++py) {
                std::int64_t iy = firstRow + py - g.padY;
                if (iy < 0 || iy >= g.height) continue;
                const float* line = x + (c * g.height + iy) * g.width - g.padX;
                auto first = reinterpret_cast<std::uintptr_t>(line + readFrom) & ~std::uintptr_t{63}, end = reinterpret_cast<std::uintptr_t>(line + right);
                for (std::uintptr_t p = first; p < end; p += 64) __builtin_prefetch(reinterpret_cast<const void*>(p));
            }
    for (std::int64_t c = 0; c < channels; ++c)
        for (std::int64_t py = 0; py < paddedHeight; ++py) {
            float* row = padded + c * planeStride + py * paddedWidth;
            std::int64_t iy = firstRow + py - g.padY;
            if (iy < 0 || iy >= g.height) {
                clearRun(row, paddedWidth);
                continue;
            }
            // Column j of the row is input column j - padX, for left <= j < right.
            const float* line = x + (c * g.height + iy) * g.width - g.padX;
            for (std::int64_t j = 0; j < paddedWidth; j += lanes)
                storeLanes(row + j, firstLanes(paddedWidth - j), loadLanes(lanesBetween(left - j, right - j), line + j));
        }
    // Past the last plane: what the last blocks read beyond the image.
    clearRun(padded + channels * planeStride, paddedSize - channels * planeStride);
}

// `Rows` filters over lanes * `Vectors` consecutive output columns of one output row: each tap is one load from
// the padded image at its offset, times every filter's weight, and the sums are finished (bias, activation)
// and stored straight into the output. Columns past `columns` are computed and not stored.
template <int Rows, int Vectors>
void shortDepthBlock(const float* in, const std::int64_t* offsets, std::int64_t depth, const float* weight, const float* bias, float slope, float* out,
                     std::int64_t ldOut, std::int64_t columns) {
    Vector sums[Rows][Vectors];
    for (int r = 0; r < Rows; ++r)
        for (int v = 0; v < Vectors; ++v) sums[r][v] = broadcast(bias ? bias[r] : 0.0f);
    for (std::int64_t t = 0; t < depth; ++t) {
        const float* tap = in + offsets[t];
        Vector values[Vectors];
        for (int v = 0; v < Vectors; ++v) values[v] = load(tap + lanes * v);
        for (int r = 0; r < Rows; ++r) {
            Vector w = broadcast(weight[r * depth + t]);
            for (int v = 0; v < Vectors; ++v) sums[r][v] = multiplyAdd(w, values[v], sums[r][v]);
        }
    }
    Lanes masks[Vectors];
    for (int v = 0; v < Vectors; ++v) masks[v] = firstLanes(columns - lanes * v);
    const Vector factor = broadcast(slope);
    for (int r = 0; r < Rows; ++r)
        for (int v = 0; v < Vectors; ++v) storeLanes(out + r * ldOut + lanes * v, masks[v], rectified(sums[r][v], factor));
}

using ShortDepthBlock = void (*)(const float*, const std::int64_t*, std::int64_t, const float*, const float*, float, float*, std::int64_t, std::int64_t);

template <int Rows, int Vectors> constexpr ShortDepthBlock shortDepthBlockOrNone() {
    if constexpr (Rows <= productRows) return shortDepthBlock<Rows, Vectors>;
    else return nullptr;
}

template <int Vectors>
constexpr ShortDepthBlock shortDepthBlocks[9] = {nullptr,
                                                 shortDepthBlockOrNone<1, Vectors>(),
                                                 shortDepthBlockOrNone<2, Vectors>(),
                                                 shortDepthBlockOrNone<3, Vectors>(),
                                                 shortDepthBlockOrNone<4, Vectors>(),
                                                 shortDepthBlockOrNone<5, Vectors>(),
                                                 shortDepthBlockOrNone<6, Vectors>(),
                                                 shortDepthBlockOrNone<7, Vectors>(),
                                                 shortDepthBlockOrNone<8, Vectors>()};

// `filters` filters (weights `depth` apart, bias values one apart) over up to 32 consecutive output columns of
// one output row, in blocks of productRows filters by two registers of columns.
void shortDepthColumns(const float* in, const std::int64_t* offsets, std::int64_t depth, const float* weight, const float* bias, float slope, float* out,
                       std::int64_t ldOut, std::int64_t columns, std::int64_t filters) {
    for (std::int64_t j = 0; j < columns; j += 2 * lanes) {
        const ShortDepthBlock* blocks = columns - j > lanes ? shortDepthBlocks<2> : shortDepthBlocks<1>;
        for (std::int64_t m = 0; m < filters; m += productRows) {
            std::int64_t rows = filters - m < productRows ? filters - m : productRows;
            blocks[rows](in + j, offsets, depth, weight + m * depth, bias ? bias + m : nullptr, slope, out + m * ldOut + j, ldOut, columns - j);
        }
    }
}
