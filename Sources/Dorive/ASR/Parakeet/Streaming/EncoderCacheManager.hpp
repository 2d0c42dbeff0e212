#pragma once

#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dorive {

// Zero-filled cache tensors of cache-aware streaming encoders: the channel cache (attention context of every
// layer), the time cache (convolution context) and the cache length, in the shapes the model expects.
struct EncoderCacheManager {
    struct CacheConfig {
        std::vector<std::int64_t> channelShape;
        std::vector<std::int64_t> timeShape;
        std::vector<std::int64_t> lenShape;
    };

    template <typename T>
    struct Caches {
        T channel;
        T time;
        T len;
    };
    using Arrays = Caches<std::shared_ptr<platform::ml::MLMultiArray>>;

    // A new array of the shape with every element zero, whatever the element type. An invalid shape is the
    // runtime's error (platform::ml::MLModelError).
    static std::shared_ptr<platform::ml::MLMultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                                                       platform::ml::MLMultiArrayDataType dataType);
    // Float channel and time caches and an Int32 length, all zero.
    static Arrays createInitialCaches(const CacheConfig& config);
    // The start of a Nemotron stream: zero channel and time caches with a cache length of 1, and a zero
    // recurrent decoder state (hidden and cell) of [layers, 1, hidden].
    struct StreamStart {
        Arrays caches;
        std::shared_ptr<platform::ml::MLMultiArray> h;
        std::shared_ptr<platform::ml::MLMultiArray> c;
    };
    static StreamStart createStreamStart(const std::vector<std::int64_t>& channelShape,
                                         const std::vector<std::int64_t>& timeShape, std::int64_t decoderLayers,
                                         std::int64_t decoderHidden);
    // Each named output as a multi-array, or nullptr when the output lacks it.
    static Arrays extractCachesFromOutput(const platform::ml::MLFeatureProvider& output, const std::string& channelKey,
                                          const std::string& timeKey, const std::string& lenKey);
};

}  // namespace dorive
