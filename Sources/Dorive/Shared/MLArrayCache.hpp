#pragma once

#include "Dorive/Shared/ANEMemoryUtils.hpp"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace dorive {

// A checkout pool of aligned arrays: arrays are taken out, used and given back zeroed, so inference does not
// allocate per call. Its bound (maxCacheSize) is split evenly across the shapes in use. Thread-safe.
class MLArrayCache {
public:
    struct CacheKey {
        ANEMemoryUtils::Shape shape;
        platform::ml::MLMultiArrayDataType dataType;
        auto operator<=>(const CacheKey&) const = default;
    };

    explicit MLArrayCache(int maxCacheSize = 100);

    // The array given back last for this shape and type, or a new zero-filled one (errors of
    // ANEMemoryUtils::createAlignedArray pass on).
    std::shared_ptr<platform::ml::MLMultiArray> getArray(const ANEMemoryUtils::Shape& shape,
                                                         platform::ml::MLMultiArrayDataType dataType);
    // Zeroes the array and keeps it when its key holds fewer than maxCacheSize / keys arrays; drops it otherwise.
    void returnArray(const std::shared_ptr<platform::ml::MLMultiArray>& array);
    // For each pair, min(5, maxCacheSize / pairs) new arrays replace the key's list; a pair whose arrays cannot
    // be made is skipped.
    void prewarm(const std::vector<std::pair<ANEMemoryUtils::Shape, platform::ml::MLMultiArrayDataType>>& shapes);
    void clear();

    // How many arrays wait under a key.
    std::size_t pooledCount(const ANEMemoryUtils::Shape& shape, platform::ml::MLMultiArrayDataType dataType) const;

private:
    mutable std::mutex mutex_;
    std::map<CacheKey, std::vector<std::shared_ptr<platform::ml::MLMultiArray>>> cache_;
    int maxCacheSize_;
};

// The process-wide pool (bound 100), made on first use.
MLArrayCache& sharedMLArrayCache();

}  // namespace dorive
