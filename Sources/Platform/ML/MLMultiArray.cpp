/*
 * Implements multi-array storage, index-to-offset mapping, element access through double, and
 * copying between arrays of any layout and element type. Every constructor and wrapping() go
 * through adopt, which validates the type, the stride count and the memory, then caches the
 * element count and whether the layout is dense row-major. Elements are read and written as double
 * through readAt/writeAt, and integer targets saturate. copy uses one memmove for same-typed
 * contiguous arrays. Otherwise it drops size-1 dimensions from both layouts, dispatches on the
 * source and then the destination type, and converts row by row.
 */
#include "Platform/ML/MLMultiArray.hpp"

#include "Platform/ML/Failures.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace platform::ml {

namespace {

// NaN becomes 0, values beyond the type's limits clamp, and anything else truncates toward zero.
// For example, saturate<int8_t>(300.7) is 127 and saturate<int8_t>(-3.9) is -3.
template <typename Int> Int saturate(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (value >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);  // truncates toward zero
}

// The offset counts elements, not bytes. float16 is read as raw 16-bit patterns and widened.
double readAt(const void* base, MLMultiArrayDataType type, std::int64_t offset) {
    switch (type) {
    case MLMultiArrayDataType::float16: return numerics::halfToFloat(static_cast<const std::uint16_t*>(base)[offset]);
    case MLMultiArrayDataType::float32: return static_cast<const float*>(base)[offset];
    case MLMultiArrayDataType::float64: return static_cast<const double*>(base)[offset];
    case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(base)[offset];
    case MLMultiArrayDataType::int8: return static_cast<const std::int8_t*>(base)[offset];
    }
    // Reached only for a data type outside the five handled ones.
    return 0;
}

void writeAt(void* base, MLMultiArrayDataType type, std::int64_t offset, double value) {
    switch (type) {
    case MLMultiArrayDataType::float16:
        // The double is narrowed to float first, then rounded to half bits.
        static_cast<std::uint16_t*>(base)[offset] = numerics::floatToHalf(static_cast<float>(value));
        break;
    case MLMultiArrayDataType::float32: static_cast<float*>(base)[offset] = static_cast<float>(value); break;
    case MLMultiArrayDataType::float64: static_cast<double*>(base)[offset] = value; break;
    case MLMultiArrayDataType::int32: static_cast<std::int32_t*>(base)[offset] = saturate<std::int32_t>(value); break;
    case MLMultiArrayDataType::int8: static_cast<std::int8_t*>(base)[offset] = saturate<std::int8_t>(value); break;
    }
}

// The element count, with room for the bytes of the widest element type.
std::int64_t checkedCount(const std::vector<std::int64_t>& shape) {
    // The product with 8 is discarded: it only proves that the byte size of the widest (8-byte)
    // element type fits in int64_t.
    try {
        std::int64_t count = checkedElementCount(shape);
        checkedMultiply(count, std::int64_t{8});
        return count;
    } catch (const std::invalid_argument&) {
        invalidArgument("A multi-array dimension cannot be negative: " + shapeDescription(shape));
    } catch (const ArithmeticOverflowError&) {
        invalidArgument("A multi-array of shape " + shapeDescription(shape) + " is too large");
    }
}

// Walks from the last dimension, expecting dense row-major strides. A size-1 dimension's stride is
// never used, so it is not compared, and a size-0 dimension counts as 1. For example, shape
// [2,1,3] with strides [3,99,1] is contiguous.
bool layoutIsContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    std::int64_t expected = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        if (shape[k] > 1 && strides[k] != expected) return false;
        expected *= std::max<std::int64_t>(shape[k], 1);
    }
    return true;
}

// The dimensions that matter for element order: those of size other than 1, with their strides.
struct Layout {
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
};

// Dropping size-1 dimensions gives two arrays that differ only by ones the same rank, so their
// dimensions pair up in forEachRow.
Layout squeezed(const MLMultiArray& array) {
    Layout layout;
    for (std::size_t k = 0; k < array.shape().size(); ++k) {
        if (array.shape()[k] == 1) continue;
        layout.shape.push_back(array.shape()[k]);
        layout.strides.push_back(array.strides()[k]);
    }
    return layout;
}

// Visits the element offsets of a layout in row-major order, the last dimension handled by the caller's
// inner loop: body(offsetOfRowStart) is called once per row.
template <typename Fn> void forEachRow(const Layout& a, const Layout& b, Fn&& body) {
    // With rank 0 or 1 there is a single row starting at offset 0, covering scalars and plain
    // vectors.
    std::size_t rank = a.shape.size();
    if (rank <= 1) {
        body(std::int64_t{0}, std::int64_t{0});
        return;
    }
    // Counts odometer-style over every dimension but the last, moving both offsets together. The
    // loop relies on b having the same shape as a.
    std::vector<std::int64_t> counter(rank - 1, 0);
    std::int64_t offsetA = 0;
    std::int64_t offsetB = 0;
    while (true) {
        body(offsetA, offsetB);
        std::size_t d = rank - 1;
        while (d-- > 0) {
            // When a dimension wraps, its offset contribution stride*(size-1) is undone and the
            // carry moves to the next outer dimension. Once dimension 0 wraps, every row has been
            // visited; shape [2,3,4] gives 6 rows of 4.
            if (++counter[d] < a.shape[d]) {
                offsetA += a.strides[d];
                offsetB += b.strides[d];
                break;
            }
            offsetA -= a.strides[d] * (a.shape[d] - 1);
            offsetB -= b.strides[d] * (b.shape[d] - 1);
            counter[d] = 0;
            if (d == 0) return;
        }
    }
}

// float16 sources go through float, float16 targets are built from float, any integer target
// saturates, and the other pairs use static_cast.
template <typename From, typename To> To convertScalar(From value) {
    if constexpr (std::is_same_v<From, To>) {
        return value;
    } else if constexpr (std::is_same_v<From, Float16>) {
        return convertScalar<float, To>(value.floatValue());
    } else if constexpr (std::is_same_v<To, Float16>) {
        return Float16(static_cast<float>(value));
    } else if constexpr (std::is_integral_v<To> && std::is_floating_point_v<From>) {
        return saturate<To>(static_cast<double>(value));
    } else if constexpr (std::is_integral_v<To> && std::is_integral_v<From>) {
        return saturate<To>(static_cast<double>(value));
    } else {
        return static_cast<To>(value);
    }
}

template <typename From, typename To>
void copyTyped(const MLMultiArray& source, const Layout& sourceLayout, const MLMultiArray& destination,
               const Layout& destinationLayout) {
    const From* in = source.data<const From>();
    To* out = destination.data<To>();
    // An empty squeezed layout means every dimension is 1: one element, with strides 0.
    std::int64_t rowLength = sourceLayout.shape.empty() ? 1 : sourceLayout.shape.back();
    std::int64_t inStride = sourceLayout.shape.empty() ? 0 : sourceLayout.strides.back();
    std::int64_t outStride = destinationLayout.shape.empty() ? 0 : destinationLayout.strides.back();
    forEachRow(sourceLayout, destinationLayout, [&](std::int64_t inOffset, std::int64_t outOffset) {
        const From* from = in + inOffset;
        To* to = out + outOffset;
        // memmove, unlike memcpy, stays defined if the two arrays' memory overlaps.
        if (inStride == 1 && outStride == 1) {
            if constexpr (std::is_same_v<From, To>) {
                std::memmove(to, from, static_cast<std::size_t>(rowLength) * sizeof(To));
            } else {
                for (std::int64_t i = 0; i < rowLength; ++i) to[i] = convertScalar<From, To>(from[i]);
            }
        } else {
            for (std::int64_t i = 0; i < rowLength; ++i) to[i * outStride] = convertScalar<From, To>(from[i * inStride]);
        }
    });
}

template <typename From>
void copyFrom(const MLMultiArray& source, const Layout& sourceLayout, const MLMultiArray& destination,
              const Layout& destinationLayout) {
    // No default branch: adopt has already rejected data types outside these five.
    switch (destination.dataType()) {
    case MLMultiArrayDataType::float16: return copyTyped<From, Float16>(source, sourceLayout, destination, destinationLayout);
    case MLMultiArrayDataType::float32: return copyTyped<From, float>(source, sourceLayout, destination, destinationLayout);
    case MLMultiArrayDataType::float64: return copyTyped<From, double>(source, sourceLayout, destination, destinationLayout);
    case MLMultiArrayDataType::int32: return copyTyped<From, std::int32_t>(source, sourceLayout, destination, destinationLayout);
    case MLMultiArrayDataType::int8: return copyTyped<From, std::int8_t>(source, sourceLayout, destination, destinationLayout);
    }
}

}  // namespace

std::int32_t rawValue(MLMultiArrayDataType type) { return static_cast<std::int32_t>(type); }

// Linear search over the five known types; any other raw value gives nullopt, which adopt uses to
// reject an unknown type.
template <> std::optional<MLMultiArrayDataType> fromRawValue<MLMultiArrayDataType>(std::int64_t raw) {
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64,
                      MLMultiArrayDataType::int32, MLMultiArrayDataType::int8}) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

std::string description(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16: return "Float16";
    case MLMultiArrayDataType::float32: return "Float32";
    case MLMultiArrayDataType::float64: return "Float64";
    case MLMultiArrayDataType::int32: return "Int32";
    case MLMultiArrayDataType::int8: return "Int8";
    }
    return "Unknown";
}

std::size_t elementSize(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float32: return 4;
    case MLMultiArrayDataType::float64: return 8;
    case MLMultiArrayDataType::int32: return 4;
    case MLMultiArrayDataType::int8: return 1;
    }
    // Fallback for a value outside the enumerators.
    return 4;
}

bool isFloatingPoint(MLMultiArrayDataType type) {
    return type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32 ||
           type == MLMultiArrayDataType::float64;
}

std::string shapeDescription(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (k > 0) text += ", ";
        text += std::to_string(shape[k]);
    }
    return text + "]";
}

// Compares only the dimensions other than 1. For example, [1,3,1,4] matches [3,4], but [4,3] does
// not.
bool shapesMatchIgnoringOnes(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    std::vector<std::int64_t> left, right;
    for (auto d : a) if (d != 1) left.push_back(d);
    for (auto d : b) if (d != 1) right.push_back(d);
    return left == right;
}

// Dense row-major strides, with size-0 dimensions counted as 1 so no stride becomes 0. For
// example, [2,3,4] gives [12,4,1].
std::vector<std::int64_t> MLMultiArray::denseStrides(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    std::int64_t stride = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        strides[k] = stride;
        stride *= std::max<std::int64_t>(shape[k], 1);
    }
    return strides;
}

MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
    std::int64_t count = checkedCount(shape);
    // Cannot overflow, because checkedCount proved count*8 fits and no element is wider than 8
    // bytes.
    std::size_t bytes = static_cast<std::size_t>(count) * elementSize(dataType);
    // aligned_alloc needs a size that is a multiple of the alignment. For example, 10 float32
    // elements (40 bytes) take 64 bytes, 100 float16 elements (200 bytes) take 256, and an empty
    // array still takes 64.
    std::size_t allocation = std::max<std::size_t>(64, (bytes + 63) / 64 * 64);
    void* memory = std::aligned_alloc(64, allocation);
    if (!memory) throw std::bad_alloc();
    // The whole allocation, padding included, starts zeroed.
    std::memset(memory, 0, allocation);
    auto strides = denseStrides(shape);
    // The array owns this memory, and std::free releases it when the last owner goes away.
    adopt(memory, std::move(shape), dataType, std::move(strides), std::shared_ptr<void>(memory, std::free));
}

MLMultiArray::MLMultiArray(void* dataPointer, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<std::int64_t> strides, Deallocator deallocator) {
    std::shared_ptr<void> owner;
    // Without a deallocator the owner stays empty: the array never frees the caller's memory, and
    // the caller must keep it alive.
    if (deallocator) owner = std::shared_ptr<void>(dataPointer, [d = std::move(deallocator)](void* p) { d(p); });
    adopt(dataPointer, std::move(shape), dataType, std::move(strides), std::move(owner));
}

std::shared_ptr<MLMultiArray> MLMultiArray::wrapping(void* dataPointer, std::vector<std::int64_t> shape,
                                                     MLMultiArrayDataType dataType, std::vector<std::int64_t> strides,
                                                     std::shared_ptr<void> owner) {
    std::shared_ptr<MLMultiArray> array(new MLMultiArray());
    // The given owner keeps the wrapped memory alive for as long as the array exists.
    array->adopt(dataPointer, std::move(shape), dataType, std::move(strides), std::move(owner));
    return array;
}

void MLMultiArray::adopt(void* data, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                         std::vector<std::int64_t> strides, std::shared_ptr<void> owner) {
    // Round-tripping through the raw value rejects any enum value outside the five known types.
    if (!fromRawValue<MLMultiArrayDataType>(rawValue(dataType))) {
        invalidArgument("Unknown multi-array data type " + std::to_string(rawValue(dataType)));
    }
    // Members are assigned only after every check passes, so a throw leaves the array as it was.
    count_ = checkedCount(shape);
    if (strides.size() != shape.size()) {
        invalidArgument("A multi-array of shape " + shapeDescription(shape) + " needs " + std::to_string(shape.size()) +
                        " strides, got " + shapeDescription(strides));
    }
    // A null pointer is allowed only when there are zero elements.
    if (!data && count_ > 0) invalidArgument("A multi-array of shape " + shapeDescription(shape) + " needs memory");
    contiguous_ = layoutIsContiguous(shape, strides);
    shape_ = std::move(shape);
    strides_ = std::move(strides);
    dataType_ = dataType;
    data_ = data;
    storage_ = std::move(owner);
}

// Maps a row-major element number to a memory offset. A contiguous array uses the number itself;
// otherwise the number is split from the last dimension. For example, shape [2,3] with strides
// [1,2] and index 4 gives 1*2 + 1*1 = 3.
std::int64_t MLMultiArray::offset(std::int64_t linearIndex) const {
    if (linearIndex < 0 || linearIndex >= count_) {
        invalidArgument("Linear index " + std::to_string(linearIndex) + " is outside a multi-array of " +
                        std::to_string(count_) + " elements");
    }
    if (contiguous_) return linearIndex;
    std::int64_t offset = 0;
    for (std::size_t k = shape_.size(); k-- > 0;) {
        offset += (linearIndex % shape_[k]) * strides_[k];
        linearIndex /= shape_[k];
    }
    return offset;
}

// The rank must match and every component must lie in [0, size), so the result always points
// inside the array.
std::int64_t MLMultiArray::offset(std::span<const std::int64_t> index) const {
    if (index.size() != shape_.size()) {
        invalidArgument("An index of " + std::to_string(index.size()) + " components for a multi-array of shape " +
                        shapeDescription(shape_));
    }
    std::int64_t offset = 0;
    for (std::size_t k = 0; k < index.size(); ++k) {
        if (index[k] < 0 || index[k] >= shape_[k]) {
            invalidArgument("Index " + shapeDescription({index.begin(), index.end()}) +
                            " is outside a multi-array of shape " + shapeDescription(shape_));
        }
        offset += index[k] * strides_[k];
    }
    return offset;
}

MLMultiArray::Element MLMultiArray::operator[](std::int64_t linearIndex) const { return Element(*this, offset(linearIndex)); }

MLMultiArray::Element MLMultiArray::operator[](std::span<const std::int64_t> index) const {
    return Element(*this, offset(index));
}

double MLMultiArray::Element::doubleValue() const { return readAt(array_->data_, array_->dataType_, offset_); }

// Read as double, then clamped to the int32 range.
std::int32_t MLMultiArray::Element::int32Value() const { return saturate<std::int32_t>(doubleValue()); }

std::int64_t MLMultiArray::Element::intValue() const { return saturate<std::int64_t>(doubleValue()); }

// Converted to the element type: float16 rounds through float, and integer types saturate.
MLMultiArray::Element& MLMultiArray::Element::operator=(double value) {
    writeAt(array_->data_, array_->dataType_, offset_, value);
    return *this;
}

void MLMultiArray::copy(const MLMultiArray& source, const MLMultiArray& destination) {
    // Shapes only need to agree on dimensions other than 1. For example, [1,3,4] can be copied
    // into [3,1,4].
    if (!shapesMatchIgnoringOnes(source.shape(), destination.shape())) {
        invalidArgument("Cannot copy a multi-array of shape " + shapeDescription(source.shape()) +
                        " into one of shape " + shapeDescription(destination.shape()));
    }
    // An empty array or a copy onto itself leaves nothing to do.
    if (source.count() == 0 || &source == &destination) return;
    if (source.dataType() == destination.dataType() && source.isContiguous() && destination.isContiguous()) {
        // Two distinct arrays can wrap the same memory; there the bytes are already in place.
        if (source.dataPointer() != destination.dataPointer()) {
            std::memmove(destination.dataPointer(), source.dataPointer(),
                         static_cast<std::size_t>(source.count()) * elementSize(source.dataType()));
        }
        return;
    }
    // In the general path both layouts are squeezed, so their remaining dimensions pair up one to
    // one for the row walk.
    Layout from = squeezed(source);
    Layout to = squeezed(destination);
    switch (source.dataType()) {
    case MLMultiArrayDataType::float16: return copyFrom<Float16>(source, from, destination, to);
    case MLMultiArrayDataType::float32: return copyFrom<float>(source, from, destination, to);
    case MLMultiArrayDataType::float64: return copyFrom<double>(source, from, destination, to);
    case MLMultiArrayDataType::int32: return copyFrom<std::int32_t>(source, from, destination, to);
    case MLMultiArrayDataType::int8: return copyFrom<std::int8_t>(source, from, destination, to);
    }
}

}  // namespace platform::ml
