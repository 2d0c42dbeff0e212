// The strided copy's blocks, compiled once per fast road (see VectorRegisters.hpp): included by StridedCopy.cpp
// once between each road's begin and end, so it has no include guard.

// Rows [firstRow, lastRow) of a transposed copy of 32-bit elements, out[r * ldOut + c] = in[r + c * step] for
// c < columns: whole squares of lanes x lanes through registers, the ragged edges element by element.
void copyTransposedRows(const float* in, std::int64_t step, float* out, std::int64_t ldOut, std::int64_t columns, std::int64_t firstRow,
                        std::int64_t lastRow) {
    for (std::int64_t r0 = firstRow; r0 < lastRow; r0 += lanes) {
        std::int64_t r1 = r0 + lanes < lastRow ? r0 + lanes : lastRow;
        std::int64_t c0 = 0;
        if (r1 - r0 == lanes)
            for (; c0 + lanes <= columns; c0 += lanes) transposeSquare(in + r0 + c0 * step, step, out + r0 * ldOut + c0, ldOut);
        for (std::int64_t r = r0; r < r1; ++r)
            for (std::int64_t c = c0; c < columns; ++c) out[r * ldOut + c] = in[r + c * step];
    }
}
