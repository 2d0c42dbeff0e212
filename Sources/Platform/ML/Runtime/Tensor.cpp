/*
 * Allocates and describes runtime tensors: shapes are validated by elementCountOf, and every owned
 * buffer comes from uninitialized, which both the zero-filling constructor and clone go through.
 * Storage is held by a shared_ptr whose deleter either returns the block to the shared
 * BufferCache, when a run scope is active, or frees it. wrap and reshaped make tensors that share
 * memory owned by something else, while clone makes a separate copy.
 */
#include "Platform/ML/Runtime/Tensor.hpp"

#include "Platform/ML/Runtime/BufferCache.hpp"
#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace platform::ml::runtime {

namespace {

// Large enough for any tensor this process could hold; a larger count comes from a corrupt or hostile shape.
constexpr std::int64_t maximumElementCount = std::int64_t{1} << 40;

// The element count of a shape. The product of its non-zero dimensions is held to the maximum too, so that
// any part of a shape a kernel multiplies out (rows, planes, inner blocks) fits, even in an empty tensor.
std::int64_t elementCountOf(const std::vector<std::int64_t>& shape) {
    // Zero dimensions are skipped, not multiplied, so the other dimensions are still bounded. For
    // example, {2, 0, 3} gives nonZero 6 and returns 0, while {0, 2^30, 2^20} throws because 2^50
    // exceeds 2^40.
    std::int64_t nonZero = 1;
    bool empty = false;
    for (auto dimension : shape) {
        if (dimension < 0) throw RuntimeError(RuntimeError::Kind::invalidInput, "tensor shape has a negative dimension");
        if (dimension == 0) {
            empty = true;
            continue;
        }
        auto product = multiplyExactly(nonZero, dimension);
        if (!product || *product > maximumElementCount)
            throw RuntimeError(RuntimeError::Kind::invalidInput, "tensor shape is too large");
        nonZero = *product;
    }
    return empty ? 0 : nonZero;
}

}  // namespace

std::size_t elementSize(ElementType type) {
    switch (type) {
    case ElementType::Float32: return 4;
    case ElementType::Float16: return 2;
    case ElementType::Float64: return 8;
    case ElementType::Int8: return 1;
    case ElementType::UInt8: return 1;
    case ElementType::Int16: return 2;
    case ElementType::Int32: return 4;
    case ElementType::Int64: return 8;
    case ElementType::Bool: return 1;
    }
    // Reached only for an enum value outside the listed cases.
    return 1;
}

std::string elementTypeName(ElementType type) {
    switch (type) {
    case ElementType::Float32: return "float32";
    case ElementType::Float16: return "float16";
    case ElementType::Float64: return "float64";
    case ElementType::Int8: return "int8";
    case ElementType::UInt8: return "uint8";
    case ElementType::Int16: return "int16";
    case ElementType::Int32: return "int32";
    case ElementType::Int64: return "int64";
    case ElementType::Bool: return "bool";
    }
    return "unknown";
}

// Allocation and shape checks happen in uninitialized; this constructor only clears the bytes,
// including the padding-free byteCount, not the rounded capacity.
Tensor::Tensor(ElementType type, std::vector<std::int64_t> shape) : Tensor(uninitialized(type, std::move(shape))) {
    std::memset(data_, 0, byteCount());
}

Tensor Tensor::uninitialized(ElementType type, std::vector<std::int64_t> shape) {
    std::size_t bytes = checkedByteCount(elementCountOf(shape), elementSize(type));
    // Aligned for vector loads; never a null pointer, so a tensor of zero elements is still present.
    BufferCache* cache = BufferCache::RunScope::active() ? &BufferCache::shared() : nullptr;
    // Rounded up to a multiple of 64 because aligned_alloc requires the size to be a multiple of
    // the alignment. For example, 100 bytes gives 128, and 0 bytes gives 64, so even an empty
    // tensor gets a non-null pointer.
    std::size_t capacity = (bytes + 63) / 64 * 64;
    if (capacity == 0) capacity = 64;
    // The cache is chosen once here, and the lambda below captures that choice, so release goes
    // back to the allocator that acquired the block even if the scope ends first.
    void* memory = cache ? cache->acquire(bytes, capacity) : std::aligned_alloc(64, capacity);
    if (!memory)
        throw RuntimeError(RuntimeError::Kind::executionFailed, "out of memory for a tensor of " + std::to_string(bytes) + " bytes");
    Tensor tensor;
    tensor.type_ = type;
    tensor.shape_ = std::move(shape);
    if (cache) tensor.storage_ = std::shared_ptr<void>(memory, [cache, capacity](void* p) { cache->release(p, capacity); });
    else tensor.storage_ = std::shared_ptr<void>(memory, [](void* p) { std::free(p); });
    tensor.data_ = memory;
    return tensor;
}

Tensor Tensor::wrap(ElementType type, std::vector<std::int64_t> shape, void* data, std::shared_ptr<void> keepAlive) {
    // Called only for its checks: it throws on a negative or oversized shape before any member is
    // set, and the count itself is discarded.
    elementCountOf(shape);
    Tensor tensor;
    tensor.type_ = type;
    tensor.shape_ = std::move(shape);
    tensor.storage_ = std::move(keepAlive);
    tensor.data_ = data;
    return tensor;
}

std::int64_t Tensor::elementCount() const {
    std::int64_t count = 1;
    // An unchecked product, since shapes reaching a tensor through these functions were already
    // bounded; an empty shape gives 1.
    for (auto dimension : shape_) count *= dimension;
    return count;
}

Tensor Tensor::reshaped(std::vector<std::int64_t> shape) const {
    if (elementCountOf(shape) != elementCount())
        throw RuntimeError(RuntimeError::Kind::invalidInput, "reshape changes the element count");
    // The copy shares storage_ and data_, so writes through either tensor are seen by both; {2, 3}
    // can become {3, 2} or {6}, but {4} throws.
    Tensor tensor = *this;
    tensor.shape_ = std::move(shape);
    return tensor;
}

Tensor Tensor::clone() const {
    // The zero-filling constructor supplies fresh storage; the copy is skipped for a default
    // tensor, whose data_ is null.
    Tensor copy(type_, shape_);
    if (data_ && byteCount() > 0) std::memcpy(copy.data_, data_, byteCount());
    return copy;
}

}  // namespace platform::ml::runtime
