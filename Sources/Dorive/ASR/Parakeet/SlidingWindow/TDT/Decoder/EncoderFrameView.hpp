#pragma once

#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>

namespace dorive {

// A strided view of one encoder output, [1, hidden, time] or [1, time, hidden], float32, so that one frame at a
// time can be copied into the joint's input.
struct EncoderFrameView {
    std::int64_t hiddenSize = 0;
    std::int64_t count = 0;  // usable frames: min(time-axis length, valid length)
    std::shared_ptr<platform::ml::MLMultiArray> array;
    int timeAxis = 2;
    int hiddenAxis = 1;
    std::int64_t timeStride = 0;
    std::int64_t hiddenStride = 0;
    // Element offset of frame 0 from the data pointer: always 0 here, as the runtime's data pointer addresses
    // element 0 whatever the strides' signs.
    std::int64_t timeBaseOffset = 0;
    const float* basePointer = nullptr;

    // Throws ASRError::processingFailed for another rank, a batch other than 1, no axis of the expected hidden
    // size (axis 1 wins when both fit), no usable frame, or a type other than float32.
    EncoderFrameView(std::shared_ptr<platform::ml::MLMultiArray> encoderOutput, std::int64_t validLength,
                     std::int64_t expectedHiddenSize);

    // Copies frame `index` to destination[i * destinationStride]. Throws ASRError::processingFailed for an index
    // outside [0, count), a hidden stride of 0, or sizes and strides beyond the 32-bit range.
    void copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const;
};

}  // namespace dorive
