#include "Platform/ML/Runtime/Kernels/StridedCopy.hpp"

#include <cstring>

namespace platform::ml::runtime::kernels {

namespace {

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
        if (innerStride == 1) std::memcpy(out, in, static_cast<std::size_t>(inner) * sizeof(T));
        else if (innerStride == 0) std::fill(out, out + inner, *in);
        else
            for (std::int64_t i = 0; i < inner; ++i) out[i] = in[i * innerStride];
        out += inner;
        for (std::size_t d = rank - 1; d-- > 0;) {
            offset += strides[d];
            if (++index[d] < dims[d]) break;
            offset -= dims[d] * strides[d];
            index[d] = 0;
        }
    }
}

template <typename T> void copyAll(const void* source, void* destination, const Shape& dims, const Shape& strides, std::int64_t base) {
    std::int64_t rows = product(dims, 0, dims.size() - 1);
    std::int64_t inner = dims.back();
    std::int64_t grain = std::max<std::int64_t>(1, (1 << 16) / std::max<std::int64_t>(inner, 1));
    parallelRange(rows, grain, [&](std::int64_t begin, std::int64_t end) {
        copyRows(static_cast<const T*>(source), static_cast<T*>(destination), dims, strides, base, begin, end);
    });
}

}  // namespace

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
    for (auto d : dims)
        if (d == 0) return;
    // Merge neighbouring dimensions the source walks as one; drop dimensions of size 1.
    Shape mergedDims;
    Shape mergedStrides;
    for (std::size_t d = 0; d < dims.size(); ++d) {
        if (dims[d] == 1) continue;
        if (!mergedDims.empty() && mergedStrides.back() == strides[d] * dims[d]) {
            mergedDims.back() *= dims[d];
            mergedStrides.back() = strides[d];
            continue;
        }
        mergedDims.push_back(dims[d]);
        mergedStrides.push_back(strides[d]);
    }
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
