/*
 * Checks the layout of one encoder output tensor, then copies single frames out of it. The
 * constructor decides whether axis 1 or axis 2 holds the hidden dimension. It caps the frame count
 * at the valid length and caches both strides and the float data pointer. copyFrame uses those
 * cached values to read one frame: it uses memcpy when source and destination are both contiguous,
 * and a strided copy otherwise. The view holds the array through its shared pointer, and the
 * cached pointer depends on that.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"

#include "Dorive/Shared/ASRError.hpp"
#include "Platform/Numerics/VectorArithmetic.hpp"
#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>
#include <cstring>

namespace dorive {

using platform::ml::MLMultiArrayDataType;

namespace {

// True only when the value converts to int32 without change.
bool fitsInt32(std::int64_t value) { return platform::convertExactly<std::int32_t>(value).has_value(); }

}  // namespace

EncoderFrameView::EncoderFrameView(std::shared_ptr<platform::ml::MLMultiArray> encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize)
    : hiddenSize(expectedHiddenSize), array(std::move(encoderOutput)) {
    const auto& shape = array->shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + platform::ml::shapeDescription(shape));
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    // Axis 1 is tested first, so a square output such as [1, 1024, 1024] is read as [1, hidden,
    // time].
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + platform::ml::shapeDescription(shape) +
                                         ", expected " + std::to_string(expectedHiddenSize));
    }
    // With a time axis of 188 and a validLength of 150, count is 150. A validLength of 0 or less
    // makes count < 1, which throws on the next line.
    count = std::min(shape[static_cast<std::size_t>(timeAxis)], validLength);
    if (count < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (array->dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported encoder output type: " + platform::ml::description(array->dataType()));
    }
    timeStride = array->strides()[static_cast<std::size_t>(timeAxis)];
    hiddenStride = array->strides()[static_cast<std::size_t>(hiddenAxis)];
    basePointer = array->data<float>();
}

void EncoderFrameView::copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const {
    if (index < 0 || index >= count) {
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    }
    // Each frame sits timeStride elements past the previous one. Frame 3 with timeStride 1024
    // starts at element 3072.
    const float* source = basePointer + index * timeStride + timeBaseOffset;
    if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!fitsInt32(hiddenSize)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
    // Both sides are contiguous, so one block copy of hiddenSize floats replaces the strided loop.
    if (hiddenStride == 1 && destinationStride == 1) {
        if (source != destination) std::memcpy(destination, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
        return;
    }
    platform::numerics::copyStrided(source, hiddenStride, destination, destinationStride, static_cast<std::size_t>(hiddenSize));
}

}  // namespace dorive
