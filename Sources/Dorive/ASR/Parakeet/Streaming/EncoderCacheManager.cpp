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

EncoderCacheManager::Arrays EncoderCacheManager::extractCachesFromOutput(const platform::ml::MLFeatureProvider& output,
                                                                         const std::string& channelKey,
                                                                         const std::string& timeKey,
                                                                         const std::string& lenKey) {
    const auto read = [&](const std::string& key) -> std::shared_ptr<MLMultiArray> {
        const auto value = output.featureValue(key);
        return value ? value->multiArrayValue() : nullptr;
    };
    return {read(channelKey), read(timeKey), read(lenKey)};
}

}  // namespace dorive
