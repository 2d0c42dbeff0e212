/*
 * Builds accelerator-ready arrays and moves data between layouts. calculateOptimalStrides fixes
 * the padded layout and extentOf turns a shape and its strides into an element count.
 * createAlignedArray sizes and rounds its allocation from that count, and createZeroCopyView uses
 * the same count on both sides to bound a view inside its source. strideAwareCopy copies rows
 * between two layouts of one shape. Arithmetic overflow from sizes becomes invalidShape wherever
 * it is caught here.
 */
#include "Dorive/Shared/ANEMemoryUtils.hpp"

#include "Platform/Concurrency/InvalidValueError.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Elements from the first to one past the last reachable one: stride[0] x shape[0] for the padded layouts,
// and never less than what the strides actually reach. Throws invalidShape for negative sizes or overflow.
std::int64_t extentOf(const ANEMemoryUtils::Shape& shape, const ANEMemoryUtils::Shape& strides) {
    if (shape.empty()) return 0;
    try {
        // Example: shape [2,3,5] with padded strides [48,16,1] gives stride[0] x shape[0] = 96,
        // while the last reachable element is 1x48 + 2x16 + 4x1 = 84, so the result is max(96, 85)
        // = 96.
        std::int64_t extent = platform::checkedMultiply(strides[0], shape[0]);
        std::int64_t last = 0;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] < 0 || strides[i] < 0) throw ANEMemoryUtils::ANEMemoryError(ANEMemoryUtils::ANEMemoryError::Kind::invalidShape);
            // Any zero dimension leaves nothing reachable, so the extent is 0 even when other
            // strides are large.
            if (shape[i] == 0) return 0;
            last = platform::checkedAdd(last, platform::checkedMultiply(shape[i] - 1, strides[i]));
        }
        return std::max(extent, platform::checkedAdd<std::int64_t>(last, 1));
    } catch (const platform::ArithmeticOverflowError&) {
        throw ANEMemoryUtils::ANEMemoryError(ANEMemoryUtils::ANEMemoryError::Kind::invalidShape);
    }
}

}  // namespace

ANEMemoryUtils::ANEMemoryError::ANEMemoryError(Kind kind)
    : LocalizedError("The operation couldn’t be completed. (Dorive.ANEMemoryUtils.ANEMemoryError error " +
                     std::to_string(static_cast<int>(kind)) + ".)"),
      kind_(kind) {}

ANEMemoryUtils::Shape ANEMemoryUtils::calculateOptimalStrides(const Shape& shape) {
    if (shape.empty()) return {};
    Shape strides(shape.size(), 1);
    if (shape.size() >= 2) {
        const std::int64_t last = shape.back();
        // Rounds up to a multiple of 16: a last dimension of 5 pads to 16, 16 stays 16, 17 becomes
        // 32, and 0 gives 0.
        const std::int64_t padded = (last + aneTileSize - 1) / aneTileSize * aneTileSize;
        // For shape [2,3,5] this gives [48,16,1]: the row stride is the padded 16 and each earlier
        // stride is the next stride times the next dimension. A one-dimensional shape keeps stride
        // 1 and gets no padding.
        strides[shape.size() - 2] = padded;
        // Checked: a shape read from a model file may be absurd (ArithmeticOverflowError then).
        for (std::size_t k = shape.size() - 2; k-- > 0;) strides[k] = platform::checkedMultiply(strides[k + 1], shape[k + 1]);
    }
    return strides;
}

std::size_t ANEMemoryUtils::getElementSize(MLMultiArrayDataType dataType) {
    switch (dataType) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float64: return 8;
    default: return 4;
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createAlignedArray(const Shape& shape, MLMultiArrayDataType dataType,
                                                                 bool zeroClear) {
    for (std::int64_t dimension : shape)
        if (dimension < 0) throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    std::size_t allocation = 0;
    Shape strides;
    try {
        strides = calculateOptimalStrides(shape);
        const std::int64_t count = shape.empty() ? 0 : extentOf(shape, strides);
        const std::size_t bytes = platform::checkedByteCount(count, getElementSize(dataType));
        // Bytes are rounded up to the 64-byte alignment and never fall below 64, so an empty shape
        // still gets one aligned block; [2,3,5] Float32 is 96 elements x 4 = 384 bytes, already a
        // multiple of 64.
        allocation = std::max<std::size_t>(aneAlignment, platform::checkedAdd<std::size_t>(bytes, aneAlignment - 1) /
                                                             aneAlignment * aneAlignment);
    } catch (const platform::ArithmeticOverflowError&) {
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    }
    void* memory = nullptr;
    // posix_memalign needs an alignment that is a power of two and a multiple of the pointer size,
    // which 64 is; the deleter below releases this memory with std::free.
    if (::posix_memalign(&memory, aneAlignment, allocation) != 0 || !memory)
        throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    // Without zeroClear, the elements and the padding hold whatever the allocator left.
    if (zeroClear) std::memset(memory, 0, allocation);
    return std::make_shared<MLMultiArray>(memory, shape, dataType, std::move(strides), [](void* bytes) { std::free(bytes); });
}

void ANEMemoryUtils::strideAwareCopy(const MLMultiArray& from, const MLMultiArray& to) {
    const Shape& shape = from.shape();
    if (shape != to.shape() || from.dataType() != to.dataType())
        throw platform::InvalidValueError("strideAwareCopy: the arrays differ in shape or data type");
    if (shape.empty()) return;
    const Shape& sourceStrides = from.strides();
    const Shape& destinationStrides = to.strides();
    if (sourceStrides.back() != 1 || destinationStrides.back() != 1)
        throw platform::InvalidValueError("strideAwareCopy: the innermost stride must be 1 on both sides");
    const std::size_t elementSize = getElementSize(from.dataType());
    auto* source = static_cast<const std::uint8_t*>(from.dataPointer());
    auto* destination = static_cast<std::uint8_t*>(to.dataPointer());
    if (from.count() == 0) return;
    if (sourceStrides == destinationStrides) {
        // One block, padding included, over the common extent of the two layouts.
        std::memcpy(destination, source, static_cast<std::size_t>(extentOf(shape, sourceStrides)) * elementSize);
        return;
    }
    // In the row path each innermost row is shape.back() contiguous elements on both sides. For
    // [2,3,5] Float32 between strides [48,16,1] and [15,5,1] it makes 6 copies of 20 bytes and
    // skips the padding.
    const std::size_t rowBytes = static_cast<std::size_t>(shape.back()) * elementSize;
    const std::size_t outer = shape.size() - 1;
    std::vector<std::int64_t> index(outer, 0);
    while (true) {
        std::int64_t sourceOffset = 0;
        std::int64_t destinationOffset = 0;
        for (std::size_t d = 0; d < outer; ++d) {
            sourceOffset += index[d] * sourceStrides[d];
            destinationOffset += index[d] * destinationStrides[d];
        }
        std::memcpy(destination + destinationOffset * static_cast<std::int64_t>(elementSize),
                    source + sourceOffset * static_cast<std::int64_t>(elementSize), rowBytes);
        // The next combination of outer indexes, the last one changing fastest.
        std::size_t d = outer;
        while (d > 0 && ++index[d - 1] == shape[d - 1]) index[--d] = 0;
        // The carry ran past the first dimension, so every row has been copied; a one-dimensional
        // shape has no outer index and ends after its single row.
        if (d == 0) return;
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::createZeroCopyView(const std::shared_ptr<MLMultiArray>& from,
                                                                 std::int64_t offset, const Shape& shape,
                                                                 const std::optional<Shape>& strides) {
    if (!from) throw platform::InvalidValueError("createZeroCopyView: no source array");
    const Shape viewStrides = strides.value_or(calculateOptimalStrides(shape));
    // A negative offset, or a stride list of another rank, is refused before any extent is
    // computed.
    if (viewStrides.size() != shape.size() || offset < 0) throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    const std::int64_t viewExtent = extentOf(shape, viewStrides);
    const std::int64_t sourceExtent = extentOf(from->shape(), from->strides());
    // Comparing against sourceExtent - offset rather than summing avoids overflow; a source extent
    // of 96 allows a [1,16] view (extent 16) at offset 80 but not at 81.
    if (offset > sourceExtent || viewExtent > sourceExtent - offset)
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    auto* start = static_cast<std::uint8_t*>(from->dataPointer()) +
                  static_cast<std::size_t>(offset) * getElementSize(from->dataType());
    // The view holds a share of its source, so the memory cannot go away under it.
    return MLMultiArray::wrapping(start, shape, from->dataType(), viewStrides, from);
}

std::shared_ptr<MLMultiArray> ANEMemoryUtils::convertToFloat16(const MLMultiArray& array) {
    if (array.dataType() != MLMultiArrayDataType::float32)
        throw ANEMemoryError(ANEMemoryError::Kind::unsupportedDataType);
    // Not zero-filled, since the copy writes every element; padding in the result is left as
    // allocated.
    auto result = createAlignedArray(array.shape(), MLMultiArrayDataType::float16, false);
    // Element by element through both layouts, so padded rows convert to their own places.
    MLMultiArray::copy(array, *result);
    return result;
}

}  // namespace dorive
