#pragma once

#include "Platform/ML/Runtime/Kernels/KernelSupport.hpp"

namespace platform::ml::runtime::kernels {

// Writes a dense row-major block of shape `dims` whose element at index (i0, i1, ...) is read from
// source[base + i0 * strides[0] + i1 * strides[1] + ...] (strides in elements, any sign). Transpose,
// Slice, Expand and Tile are all this copy with different strides.
void stridedCopy(const void* source, void* destination, std::size_t elementSize, const Shape& dims, const Shape& strides,
                 std::int64_t base = 0);

// out[r * ldOut + c] = in[r + c * step] for r < rows and c < columns: a matrix of 32-bit elements copied
// transposed, through the vector registers where the processor has them.
void copyTransposedFloats(const float* in, std::int64_t step, float* out, std::int64_t ldOut, std::int64_t columns, std::int64_t rows);

// Row-major strides of a shape, in elements.
Shape contiguousStrides(const Shape& shape);

}  // namespace platform::ml::runtime::kernels
