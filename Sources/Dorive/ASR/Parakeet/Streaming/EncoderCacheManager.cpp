/*
 * Builds the zero-filled encoder caches and decoder state that start a cache-aware stream, and
 * reads the updated caches back out of a model output. createInitialCaches and createStreamStart
 * both make every tensor through createZeroArray. createStreamStart then sets the cache length to
 * 1 and adds hidden and cell states of [layers, 1, hidden]. extractCachesFromOutput looks up the
 * three named outputs and leaves a slot nullptr when its feature is absent, so callers must check
 * each pointer before use.
 */
#include "Dorive/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> EncoderCacheManager::createZeroArray(const std::vector<std::int64_t>& shape,
                                                                   MLMultiArrayDataType dataType) {
    // The runtime's dense arrays come zero-filled, whatever their element type.
    return std::make_shared<MLMultiArray>(shape, dataType);
}

EncoderCacheManager::Arrays EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
    Arrays caches;
    caches.channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
    caches.time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
    caches.len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
    return caches;
}

EncoderCacheManager::StreamStart EncoderCacheManager::createStreamStart(const std::vector<std::int64_t>& channelShape,
                                                                       const std::vector<std::int64_t>& timeShape,
                                                                       std::int64_t decoderLayers,
                                                                       std::int64_t decoderHidden) {
    // The length shape is fixed at {1} here so that its single Int32 element can be written
    // through data<int32_t>()[0] next. h and c start null and are filled below.
    StreamStart start{createInitialCaches({channelShape, timeShape, {1}}), nullptr, nullptr};
    // A stream starts with a cache length of 1, not the 0 that createInitialCaches leaves.
    start.caches.len->data<std::int32_t>()[0] = 1;
    const std::vector<std::int64_t> stateShape{decoderLayers, 1, decoderHidden};
    start.h = createZeroArray(stateShape, MLMultiArrayDataType::float32);
    start.c = createZeroArray(stateShape, MLMultiArrayDataType::float32);
    return start;
}

EncoderCacheManager::Arrays EncoderCacheManager::extractCachesFromOutput(const platform::ml::MLFeatureProvider& output,
                                                                         const std::string& channelKey,
                                                                         const std::string& timeKey,
                                                                         const std::string& lenKey) {
    // A key the output does not have yields nullptr instead of a throw.
    const auto read = [&](const std::string& key) -> std::shared_ptr<MLMultiArray> {
        const auto value = output.featureValue(key);
        return value ? value->multiArrayValue() : nullptr;
    };
    return {read(channelKey), read(timeKey), read(lenKey)};
}

}  // namespace dorive
