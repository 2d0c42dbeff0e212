/*
 * Writes a dense row-major copy of a strided view of the source. stridedCopy first drops extents
 * of 1 and merges neighbouring dimensions the source walks as one, then dispatches on element size
 * to copyAll, which moves elements as unsigned integers of that width, so their bits arrive
 * unchanged. copyAll sends a copy whose last two dimensions are swapped, with both extents at
 * least 16, to copyTransposed, which works in 16-row tiles and puts 32-bit elements through the
 * road's copyTransposedRows. Every other copy goes row by row through copyRows, in parallel pieces
 * of about 65536 elements.
 */
#include "Platform/ML/Runtime/Kernels/StridedCopy.hpp"

#include "Platform/ML/Runtime/Kernels/VectorRegisters.hpp"

#include <cstring>

namespace platform::ml::runtime::kernels {

QUENDEL_BEGIN_AVX512_ROAD
#include "Platform/ML/Runtime/Kernels/StridedCopyBlocks.hpp"
QUENDEL_END_ROAD

QUENDEL_BEGIN_AVX2_ROAD
#include "Platform/ML/Runtime/Kernels/StridedCopyBlocks.hpp"
QUENDEL_END_ROAD

namespace {

// The starting row is decoded into a multi-index over every dimension but the last, least
// significant last. For dims [2, 3, 5] with strides [15, 5, 1], rowBegin 4 gives index [1, 1] and
// offset base + 20.
template <typename T>
void copyRows(const T* source, T* destination, const Shape& dims, const Shape& strides, std::int64_t base, std::int64_t rowBegin,
              std::int64_t rowEnd) {
    std::size_t rank = dims.size();
    std::int64_t inner = dims[rank - 1];
    std::int64_t innerStride = strides[rank - 1];
    std::vector<std::int64_t> index(rank, 0);
    std::int64_t offset = base;
    std::int64_t rest = rowBegin;
    for (std::size_t d = rank - 1; d-- > 0;) {
        index[d] = rest % dims[d];
        rest /= dims[d];
        offset += index[d] * strides[d];
    }
    T* out = destination + rowBegin * inner;
    for (std::int64_t row = rowBegin; row < rowEnd; ++row) {
        const T* in = source + offset;
        // A stride of 0, as Expand produces, repeats one source value across the row.
        if (innerStride == 1) std::memcpy(out, in, static_cast<std::size_t>(inner) * sizeof(T));
        else if (innerStride == 0) std::fill(out, out + inner, *in);
        else
            for (std::int64_t i = 0; i < inner; ++i) out[i] = in[i * innerStride];
        out += inner;
        // Advances like an odometer: each wrap removes that dimension's whole span and carries
        // into the next one out.
        for (std::size_t d = rank - 1; d-- > 0;) {
            offset += strides[d];
            if (++index[d] < dims[d]) break;
            offset -= dims[d] * strides[d];
            index[d] = 0;
        }
    }
}

// The last two dimensions swapped (the source steps 1 along the copy's rows and `step` along its columns): copied
// in square tiles, so that each cache line read or written is used whole while it is in cache. Row by row, every
// element of a row came from another line, and a wide matrix's lines were gone before the next row came back to them.
template <typename T>
void copyTransposed(const T* source, T* destination, const Shape& dims, const Shape& strides, std::int64_t base) {
    constexpr std::int64_t tile = 16;
    const std::size_t rank = dims.size();
    const std::int64_t rows = dims[rank - 2], columns = dims[rank - 1], step = strides[rank - 1];
    const std::int64_t blocks = product(dims, 0, rank - 2), rowTiles = (rows + tile - 1) / tile;
    // Each work item is one 16-row tile of one block.
    parallelRange(blocks * rowTiles, std::max<std::int64_t>(1, (1 << 16) / (tile * columns)), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t item = begin; item < end; ++item) {
            // With 40 rows, rowTiles is 3, and item 4 is block 1, rows 16 to 32.
            std::int64_t block = item / rowTiles, firstRow = item % rowTiles * tile, lastRow = std::min(rows, firstRow + tile);
            std::int64_t offset = base;
            for (std::size_t d = rank - 2, rest = static_cast<std::size_t>(block); d-- > 0;) {
                offset += static_cast<std::int64_t>(rest % static_cast<std::size_t>(dims[d])) * strides[d];
                rest /= static_cast<std::size_t>(dims[d]);
            }
            // The destination is dense, so each block starts rows * columns elements after the
            // previous one.
            T* out = destination + block * rows * columns;
            // 32-bit elements move through the vector registers as they are (no arithmetic touches their bits).
            if constexpr (sizeof(T) == sizeof(float)) {
                if (vectorRoad() != VectorRoad::Generic) {
                    QUENDEL_ON_FAST_ROAD(copyTransposedRows)(reinterpret_cast<const float*>(source) + offset, step, reinterpret_cast<float*>(out), columns,
                                                             columns, firstRow, lastRow);
                    continue;
                }
            }
            for (std::int64_t firstColumn = 0; firstColumn < columns; firstColumn += tile) {
                std::int64_t lastColumn = std::min(columns, firstColumn + tile);
                for (std::int64_t r = firstRow; r < lastRow; ++r)
                    for (std::int64_t c = firstColumn; c < lastColumn; ++c) out[r * columns + c] = source[offset + r + c * step];
            }
        }
    });
}

template <typename T> void copyAll(const void* source, void* destination, const Shape& dims, const Shape& strides, std::int64_t base) {
    // Chosen when moving along the copy's rows steps 1 in the source and moving along its columns
    // jumps; transposing a row-major 64 x 32 source gives dims [32, 64] with strides [1, 32].
    if (dims.size() >= 2 && strides[dims.size() - 2] == 1 && strides.back() != 0 && strides.back() != 1 && dims.back() >= 16 &&
        dims[dims.size() - 2] >= 16) {
        copyTransposed(static_cast<const T*>(source), static_cast<T*>(destination), dims, strides, base);
        return;
    }
    std::int64_t rows = product(dims, 0, dims.size() - 1);
    std::int64_t inner = dims.back();
    std::int64_t grain = std::max<std::int64_t>(1, (1 << 16) / std::max<std::int64_t>(inner, 1));
    parallelRange(rows, grain, [&](std::int64_t begin, std::int64_t end) {
        copyRows(static_cast<const T*>(source), static_cast<T*>(destination), dims, strides, base, begin, end);
    });
}

}  // namespace

// The output's rows are ldOut apart, so the result can be written into a wider matrix.
void copyTransposedFloats(const float* in, std::int64_t step, float* out, std::int64_t ldOut, std::int64_t columns, std::int64_t rows) {
    if (vectorRoad() != VectorRoad::Generic) {
        QUENDEL_ON_FAST_ROAD(copyTransposedRows)(in, step, out, ldOut, columns, 0, rows);
        return;
    }
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; ++c) out[r * ldOut + c] = in[r + c * step];
}

// For [2, 3, 4] this gives [12, 4, 1]; an empty shape gives empty strides.
Shape contiguousStrides(const Shape& shape) {
    Shape strides(shape.size());
    std::int64_t stride = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        strides[d] = stride;
        stride *= shape[d];
    }
    return strides;
}

void stridedCopy(const void* source, void* destination, std::size_t elementSize, const Shape& dims, const Shape& strides,
                 std::int64_t base) {
    // Any zero extent means nothing is written, and it is checked before merging.
    for (auto d : dims)
        if (d == 0) return;
    // Merge neighbouring dimensions the source walks as one; drop dimensions of size 1.
    Shape mergedDims;
    Shape mergedStrides;
    for (std::size_t d = 0; d < dims.size(); ++d) {
        if (dims[d] == 1) continue;
        // A dimension merges into the previous one when that one's stride spans it exactly:
        // contiguous [2, 3, 4] with strides [12, 4, 1] merges into [24] with stride 1.
        if (!mergedDims.empty() && mergedStrides.back() == strides[d] * dims[d]) {
            mergedDims.back() *= dims[d];
            mergedStrides.back() = strides[d];
            continue;
        }
        mergedDims.push_back(dims[d]);
        mergedStrides.push_back(strides[d]);
    }
    // If every extent was 1, a single element is copied as a one-element row.
    if (mergedDims.empty()) {
        mergedDims.push_back(1);
        mergedStrides.push_back(1);
    }
    switch (elementSize) {
    case 1: copyAll<std::uint8_t>(source, destination, mergedDims, mergedStrides, base); break;
    case 2: copyAll<std::uint16_t>(source, destination, mergedDims, mergedStrides, base); break;
    case 4: copyAll<std::uint32_t>(source, destination, mergedDims, mergedStrides, base); break;
    default: copyAll<std::uint64_t>(source, destination, mergedDims, mergedStrides, base); break;
    }
}

}  // namespace platform::ml::runtime::kernels
