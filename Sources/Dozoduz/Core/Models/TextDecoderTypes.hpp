#pragma once

#include "Dozoduz/Core/Models/DecodingInputs.hpp"

#include <optional>

// The values that cross the text decoder's model call: one step's input arrays and one step's outputs.
namespace dozoduz {

// Markers for what a decoder model call takes and gives; the system's own decoder uses the multi-array forms.
class TextDecoderInputType {
public:
    virtual ~TextDecoderInputType() = default;
};
class TextDecoderOutputType {
public:
    virtual ~TextDecoderOutputType() = default;
};

// The seven arrays of one model call. All but the encoder output are the decoder inputs' own arrays (the
// same objects, not copies).
struct TextDecoderMLMultiArrayInputType : TextDecoderInputType {
    TextDecoderMLMultiArrayInputType(MultiArray inputIds, MultiArray cacheLength, MultiArray keyCache, MultiArray valueCache,
                                     MultiArray kvCacheUpdateMask, MultiArray encoderOutputEmbeds,
                                     MultiArray decoderKeyPaddingMask)
        : inputIds(std::move(inputIds)),
          cacheLength(std::move(cacheLength)),
          keyCache(std::move(keyCache)),
          valueCache(std::move(valueCache)),
          kvCacheUpdateMask(std::move(kvCacheUpdateMask)),
          encoderOutputEmbeds(std::move(encoderOutputEmbeds)),
          decoderKeyPaddingMask(std::move(decoderKeyPaddingMask)) {}

    MultiArray inputIds;
    MultiArray cacheLength;
    MultiArray keyCache;
    MultiArray valueCache;
    MultiArray kvCacheUpdateMask;
    MultiArray encoderOutputEmbeds;
    MultiArray decoderKeyPaddingMask;
};

// One step's logits and its cache updates (keys, values and, when the model has them, alignment weights).
struct TextDecoderMLMultiArrayOutputType : TextDecoderOutputType {
    TextDecoderMLMultiArrayOutputType(MultiArray logits, std::optional<DecodingCache> cache)
        : logits(std::move(logits)), cache(std::move(cache)) {}

    MultiArray logits;
    std::optional<DecodingCache> cache;
};

}  // namespace dozoduz
