/*
 * Allocates aligned ML multi-arrays, keeps a keyed pool of them under a mutex, copies floats into
 * them and makes bounds-checked views onto them. Allocation and overflow failures from the
 * ANEMemoryUtils helpers are rethrown as DiarizerError kinds. A pooled buffer is reused only while
 * its shape and data type still match the request; otherwise a new array replaces it under the
 * same key.
 */
#include "Dorive/Shared/ANEMemoryOptimizer.hpp"

#include "Dorive/Diarizer/DiarizerError.hpp"

#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cstring>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createAlignedArray(const ANEMemoryUtils::Shape& shape,
                                                                     MLMultiArrayDataType dataType) const {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const std::exception&) {
        throw DiarizerError(DiarizerError::Kind::memoryAllocationFailed);
    }
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::getPooledBuffer(const std::string& key,
                                                                  const ANEMemoryUtils::Shape& shape,
                                                                  MLMultiArrayDataType dataType) {
    // The lock is held across the allocation, so concurrent requests for any key wait for it.
    std::lock_guard lock(bufferLock_);
    if (auto found = bufferPool_.find(key); found != bufferPool_.end()) {
        // On a mismatch the entry is overwritten below, and earlier holders keep the old array
        // alive through their shared_ptr.
        if (found->second->shape() == shape && found->second->dataType() == dataType) return found->second;
    }
    auto array = createAlignedArray(shape, dataType);
    bufferPool_[key] = array;
    return array;
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::initializePooledBuffer(const std::string& key,
                                                                         const ANEMemoryUtils::Shape& shape,
                                                                         MLMultiArrayDataType dataType) {
    // Allocates before locking and always replaces the entry, even one whose shape and type would
    // have matched.
    auto array = createAlignedArray(shape, dataType);
    std::lock_guard lock(bufferLock_);
    bufferPool_[key] = array;
    return array;
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> from, MLMultiArray& to, std::int64_t offset,
                                       bool pad) const {
    if (to.dataType() != MLMultiArrayDataType::float32) return;
    const std::int64_t count = to.count();
    if (offset < 0 || offset > count) return;  // nothing outside the array is ever written
    // Copies at most what fits after offset: 10 source floats into an 8-float array at offset 5
    // give n = min(10, 3) = 3.
    const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(from.size()), count - offset);
    float* destination = to.data<float>() + offset;
    if (n > 0) std::memcpy(destination, from.data(), static_cast<std::size_t>(n) * sizeof(float));  // an empty span may have no data
    // Padding zeroes only the tail after the copied values; values before offset are left as they
    // were.
    if (pad && offset + n < count) std::fill(destination + n, to.data<float>() + count, 0.0f);
}

std::shared_ptr<MLMultiArray> ANEMemoryOptimizer::createZeroCopyView(const std::shared_ptr<MLMultiArray>& from,
                                                                     const ANEMemoryUtils::Shape& shape,
                                                                     std::int64_t offset) const {
    ANEMemoryUtils::Shape strides;
    std::int64_t extent = 0;
    try {
        strides = ANEMemoryUtils::calculateOptimalStrides(shape);
        extent = shape.empty() ? 0 : platform::checkedMultiply(strides[0], shape[0]);
    } catch (const platform::ArithmeticOverflowError&) {
        throw DiarizerError(DiarizerError::Kind::invalidArrayBounds);
    }
    // extent is strides[0] × shape[0], the span the view covers, and 0 for an empty shape.
    // Comparing extent with count − offset avoids computing offset + extent, which could overflow.
    if (offset < 0 || extent < 0 || offset > from->count() || extent > from->count() - offset)
        throw DiarizerError(DiarizerError::Kind::invalidArrayBounds);
    return ANEMemoryUtils::createZeroCopyView(from, offset, shape, strides);
}

}  // namespace dorive
