/*
 * Pools aligned ML arrays by shape and data type, so repeated inference reuses buffers instead of
 * allocating new ones. getArray takes the newest pooled array under the mutex and allocates
 * outside the lock when none is pooled. returnArray zeroes an array and files it back unless its
 * key already holds its share of the bound. prewarm replaces each key's list with freshly made
 * arrays. Every access to the map goes through one mutex.
 */
#include "Dorive/Shared/MLArrayCache.hpp"

#include <algorithm>
#include <cstring>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

void zeroBytes(MLMultiArray& array) {
    const std::size_t size = ANEMemoryUtils::getElementSize(array.dataType());
    // A contiguous array is cleared with one memset; otherwise each element is cleared at its own
    // offset, scaled from elements to bytes.
    if (array.isContiguous()) {
        std::memset(array.dataPointer(), 0, static_cast<std::size_t>(array.count()) * size);
        return;
    }
    auto* bytes = static_cast<std::uint8_t*>(array.dataPointer());
    for (std::int64_t i = 0; i < array.count(); ++i) std::memset(bytes + array.offset(i) * static_cast<std::int64_t>(size), 0, size);
}

}  // namespace

// A negative bound becomes 0, and then every returned array is dropped.
MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize_(std::max(maxCacheSize, 0)) {}

std::shared_ptr<MLMultiArray> MLArrayCache::getArray(const ANEMemoryUtils::Shape& shape, MLMultiArrayDataType dataType) {
    {
        std::lock_guard lock(mutex_);
        if (auto found = cache_.find(CacheKey{shape, dataType}); found != cache_.end() && !found->second.empty()) {
            auto array = std::move(found->second.back());
            found->second.pop_back();
            return array;
        }
    }
    // Allocating outside the lock keeps other threads from waiting on a slow allocation.
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(const std::shared_ptr<MLMultiArray>& array) {
    if (!array) return;
    std::lock_guard lock(mutex_);
    const CacheKey key{array->shape(), array->dataType()};
    // The divisor is at least 1, so an empty map does not divide by zero; the share uses the keys
    // present now, so 100 spread over 4 keys allows 25 each.
    const auto keys = static_cast<int>(std::max<std::size_t>(cache_.size(), 1));
    auto found = cache_.find(key);
    const std::size_t held = found == cache_.end() ? 0 : found->second.size();
    // When there are more keys than the bound, the share is 0 and every return is dropped.
    if (held >= static_cast<std::size_t>(maxCacheSize_ / keys)) return;
    zeroBytes(*array);
    cache_[key].push_back(array);
}

void MLArrayCache::prewarm(const std::vector<std::pair<ANEMemoryUtils::Shape, MLMultiArrayDataType>>& shapes) {
    if (shapes.empty()) return;
    // For example, a bound of 100 over 30 shapes gives 3 per shape, and more shapes than the bound
    // gives 0.
    const int perShape = std::min(5, maxCacheSize_ / static_cast<int>(shapes.size()));
    for (const auto& [shape, dataType] : shapes) {
        std::vector<std::shared_ptr<MLMultiArray>> arrays;
        try {
            // Arrays are built before the lock is taken; one failed allocation throws away that
            // shape's partial list.
            for (int i = 0; i < perShape; ++i) arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (const std::exception&) {
            continue;  // this shape keeps its old list
        }
        std::lock_guard lock(mutex_);
        // Assigning drops any arrays this key already held.
        cache_[CacheKey{shape, dataType}] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::pooledCount(const ANEMemoryUtils::Shape& shape, MLMultiArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    const auto found = cache_.find(CacheKey{shape, dataType});
    return found == cache_.end() ? 0 : found->second.size();
}

MLArrayCache& sharedMLArrayCache() {
    // A function-local static, so it is built once, even when the first calls come from several
    // threads.
    static MLArrayCache cache(100);
    return cache;
}

}  // namespace dorive
