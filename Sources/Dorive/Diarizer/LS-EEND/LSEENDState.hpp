#pragma once

#include "Dorive/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <memory>

namespace dorive {

// The six recurrent-state tensors of an LS-EEND stream (32-bit float, aligned storage). Copying the record
// shares the tensors; copy() makes new ones. A zero state is a stream that has heard nothing.
struct LSEENDState {
    std::shared_ptr<platform::ml::MLMultiArray> encRetKv;      // "enc_kv": [encNLayers, 1, nHeads, headDim, headDim]
    std::shared_ptr<platform::ml::MLMultiArray> encRetScale;   // "enc_scale": [encNLayers, 1]
    std::shared_ptr<platform::ml::MLMultiArray> encConvCache;  // "enc_conv_cache": [encNLayers, 1, convKernelSize, nUnits]
    std::shared_ptr<platform::ml::MLMultiArray> cnnWindow;     // "cnn_window": [1, nUnits, 2 x convDelay]
    std::shared_ptr<platform::ml::MLMultiArray> decRetKv;      // "dec_kv": [decNLayers, maxNspks, nHeads, headDim, headDim]
    std::shared_ptr<platform::ml::MLMultiArray> decRetScale;   // "dec_scale": [decNLayers, 1]

    LSEENDState(std::shared_ptr<platform::ml::MLMultiArray> encRetKv,
                std::shared_ptr<platform::ml::MLMultiArray> encRetScale,
                std::shared_ptr<platform::ml::MLMultiArray> encConvCache,
                std::shared_ptr<platform::ml::MLMultiArray> cnnWindow,
                std::shared_ptr<platform::ml::MLMultiArray> decRetKv,
                std::shared_ptr<platform::ml::MLMultiArray> decRetScale);
    // Zero-filled tensors of the metadata's shapes; allocation errors (ANEMemoryUtils) pass through.
    explicit LSEENDState(const LSEENDMetadata& metadata);

    // New tensors with the same values (each copy honours both sides' strides).
    LSEENDState copy() const;
    // This state's values into another state of the same shapes.
    void copy(const LSEENDState& to) const;
    // Every element of the six tensors (and their padding) becomes zero.
    void reset();
};

}  // namespace dorive
