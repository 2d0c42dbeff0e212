#pragma once

#include "Dorive/Shared/ANEMemoryUtils.hpp"

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace dorive {

// Named scratch arrays shared by the callers of one owner (every caller that asks for a key with the same
// shape and type gets the same array), plus aligned-array helpers whose failures are diarizer errors.
// Safe to use from several threads; the arrays themselves are not synchronised.
class ANEMemoryOptimizer {
public:
    static constexpr std::size_t aneAlignment = 64;
    static constexpr std::int64_t aneTileSize = 16;

    ANEMemoryOptimizer() = default;

    // A zero-filled aligned array; any failure is DiarizerError memoryAllocationFailed.
    std::shared_ptr<platform::ml::MLMultiArray> createAlignedArray(const ANEMemoryUtils::Shape& shape,
                                                                   platform::ml::MLMultiArrayDataType dataType) const;
    // The array kept under the key when its shape and type match (as its last user left it); otherwise a new
    // zero-filled one, kept under the key from now on. Failures as createAlignedArray, the pool unchanged.
    std::shared_ptr<platform::ml::MLMultiArray> getPooledBuffer(const std::string& key,
                                                                const ANEMemoryUtils::Shape& shape,
                                                                platform::ml::MLMultiArrayDataType dataType);
    // A new zero-filled array under the key, replacing any earlier one.
    std::shared_ptr<platform::ml::MLMultiArray> initializePooledBuffer(const std::string& key,
                                                                       const ANEMemoryUtils::Shape& shape,
                                                                       platform::ml::MLMultiArrayDataType dataType);
    void clearBufferPool();

    // Copies min(source size, destination count - offset) floats into a Float32 array from the element offset
    // on (linear from the start of its memory), zeroing the rest when `pad` is set. Other data types, and an
    // offset outside the array, are left alone.
    void optimizedCopy(std::span<const float> from, platform::ml::MLMultiArray& to, std::int64_t offset,
                       bool pad) const;
    template <typename Collection>
        requires(!std::is_convertible_v<const Collection&, std::span<const float>>)
    void optimizedCopy(const Collection& from, platform::ml::MLMultiArray& to, std::int64_t offset, bool pad) const {
        const std::vector<float> values(std::begin(from), std::end(from));
        optimizedCopy(std::span<const float>(values), to, offset, pad);
    }

    // A view with the padded strides of the shape; DiarizerError invalidArrayBounds when the offset plus the
    // view's extent passes the source's element count.
    std::shared_ptr<platform::ml::MLMultiArray> createZeroCopyView(
        const std::shared_ptr<platform::ml::MLMultiArray>& from, const ANEMemoryUtils::Shape& shape,
        std::int64_t offset) const;

private:
    std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> bufferPool_;
    std::mutex bufferLock_;
};

}  // namespace dorive
