#pragma once

#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace dozoduz {

using MultiArray = std::shared_ptr<platform::ml::MLMultiArray>;

// What the inference code needs of a set of decoder inputs.
class DecodingInputsType {
public:
    virtual ~DecodingInputsType() = default;
    virtual const std::vector<std::int64_t>& initialPrompt() const = 0;
    virtual void setInitialPrompt(std::vector<std::int64_t> value) = 0;
    virtual const MultiArray& inputIds() const = 0;
    virtual void setInputIds(MultiArray value) = 0;
    virtual const MultiArray& cacheLength() const = 0;
    virtual void setCacheLength(MultiArray value) = 0;
    virtual void reset(std::int64_t maxTokenContext) = 0;
};

// The text decoder's step state for one audio window: the prompt it starts from and the tensors fed to the
// decoder model at every step. Shared by reference; the tensors are held, never copied. One decoding task
// owns an object at a time.
class DecodingInputs : public DecodingInputsType {
public:
    DecodingInputs(std::vector<std::int64_t> initialPrompt, MultiArray inputIds, MultiArray cacheLength, MultiArray keyCache,
                   MultiArray valueCache, MultiArray alignmentWeights, MultiArray kvCacheUpdateMask,
                   MultiArray decoderKeyPaddingMask);

    const std::vector<std::int64_t>& initialPrompt() const override { return initialPrompt_; }
    void setInitialPrompt(std::vector<std::int64_t> value) override { initialPrompt_ = std::move(value); }
    const MultiArray& inputIds() const override { return inputIds_; }
    void setInputIds(MultiArray value) override { inputIds_ = std::move(value); }
    const MultiArray& cacheLength() const override { return cacheLength_; }
    void setCacheLength(MultiArray value) override { cacheLength_ = std::move(value); }
    virtual const MultiArray& keyCache() const { return keyCache_; }
    virtual void setKeyCache(MultiArray value) { keyCache_ = std::move(value); }
    virtual const MultiArray& valueCache() const { return valueCache_; }
    virtual void setValueCache(MultiArray value) { valueCache_ = std::move(value); }
    virtual const MultiArray& alignmentWeights() const { return alignmentWeights_; }
    virtual void setAlignmentWeights(MultiArray value) { alignmentWeights_ = std::move(value); }
    virtual const MultiArray& kvCacheUpdateMask() const { return kvCacheUpdateMask_; }
    virtual void setKvCacheUpdateMask(MultiArray value) { kvCacheUpdateMask_ = std::move(value); }
    virtual const MultiArray& decoderKeyPaddingMask() const { return decoderKeyPaddingMask_; }
    virtual void setDecoderKeyPaddingMask(MultiArray value) { decoderKeyPaddingMask_ = std::move(value); }

    // Back to the start of a window, in place: cache length 0, position 0 open and written next, positions 1
    // to maxTokenContext - 1 masked (-10000) and not written. The caches, the input id and the prompt stay.
    // Throws WhisperError (prepareDecoderInputsFailed) when maxTokenContext is below 1 or beyond a mask.
    void reset(std::int64_t maxTokenContext) override;

private:
    std::vector<std::int64_t> initialPrompt_;
    MultiArray inputIds_;
    MultiArray cacheLength_;
    MultiArray keyCache_;
    MultiArray valueCache_;
    MultiArray alignmentWeights_;
    MultiArray kvCacheUpdateMask_;
    MultiArray decoderKeyPaddingMask_;
};

// The cache tensors one decoder prediction returned ("key_cache_updates", "value_cache_updates" and, when
// the model has it, "alignment_heads_weights"). The tensors are shared, not copied.
struct DecodingCache {
    MultiArray keyCache;
    MultiArray valueCache;
    MultiArray alignmentWeights;
};

// Samples cut out of a longer recording, with the index of their first sample in it.
struct AudioChunk {
    std::int64_t seekOffsetIndex = 0;
    std::vector<float> audioSamples;

    bool operator==(const AudioChunk&) const = default;
};

}  // namespace dozoduz
