/*
 * Holds one decoder's step inputs as shared tensor handles, and resets them for a new window. The
 * constructor only takes ownership of the handles. `reset` checks everything it will touch before
 * writing, so it either updates all three tensors or throws and leaves them as they were.
 */
#include "Dozoduz/Core/Models/DecodingInputs.hpp"

#include "Dozoduz/Utilities/WhisperError.hpp"

namespace dozoduz {

DecodingInputs::DecodingInputs(std::vector<std::int64_t> initialPrompt, MultiArray inputIds, MultiArray cacheLength,
                               MultiArray keyCache, MultiArray valueCache, MultiArray alignmentWeights,
                               MultiArray kvCacheUpdateMask, MultiArray decoderKeyPaddingMask)
    : initialPrompt_(std::move(initialPrompt)),
      inputIds_(std::move(inputIds)),
      cacheLength_(std::move(cacheLength)),
      keyCache_(std::move(keyCache)),
      valueCache_(std::move(valueCache)),
      alignmentWeights_(std::move(alignmentWeights)),
      kvCacheUpdateMask_(std::move(kvCacheUpdateMask)),
      decoderKeyPaddingMask_(std::move(decoderKeyPaddingMask)) {}

void DecodingInputs::reset(std::int64_t maxTokenContext) {
    // All null and size checks come before any write. A failed reset therefore changes nothing,
    // and the indexing below cannot go past a mask or the cache length.
    if (!cacheLength_ || !kvCacheUpdateMask_ || !decoderKeyPaddingMask_ || cacheLength_->count() < 1 || maxTokenContext < 1 ||
        maxTokenContext > kvCacheUpdateMask_->count() || maxTokenContext > decoderKeyPaddingMask_->count()) {
        throw WhisperError::prepareDecoderInputsFailed("Cannot reset decoder inputs to a token context of " +
                                                       std::to_string(maxTokenContext));
    }
    const auto& cacheLength = *cacheLength_;
    const auto& updateMask = *kvCacheUpdateMask_;
    const auto& paddingMask = *decoderKeyPaddingMask_;
    cacheLength[0] = 0;
    paddingMask[0] = 0;
    updateMask[0] = 1;
    // Only indices below maxTokenContext are written, so any longer mask keeps its old values past
    // that point. Example: reset(224) opens index 0 and closes indices 1 to 223.
    for (std::int64_t i = 1; i < maxTokenContext; ++i) {
        paddingMask[i] = -10000;
        updateMask[i] = 0;
    }
}

}  // namespace dozoduz
