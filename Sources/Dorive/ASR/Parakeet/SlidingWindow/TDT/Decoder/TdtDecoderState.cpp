/*
 * Allocates and clears the prediction network's hidden and cell state arrays. It swaps in the
 * model's output arrays after a decoder step, and maps duration classes to frame counts. The
 * constructor allocates aligned arrays and zeroes them. make falls back to plain arrays when the
 * aligned allocation fails. reset and zeroArrays clear the arrays in place, and update rebinds the
 * shared pointers to the model's outputs instead of copying into them.
 */
#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

#include "Dorive/Shared/ANEMemoryUtils.hpp"
#include "Dorive/Shared/ASRConstants.hpp"
#include "Dorive/Shared/ASRError.hpp"

#include <algorithm>
#include <string>

namespace dorive {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

ANEMemoryUtils::Shape stateShape(int decoderLayers) { return {decoderLayers, 1, ASRConstants::decoderHiddenSize}; }

// A contiguous float32 array is cleared with one fill. Any other array is cleared element by
// element through its indexed access.
void zeroFill(MLMultiArray& array) {
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::fill_n(array.data<float>(), array.count(), 0.0f);
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array[i] = 0.0;
}

}  // namespace

TdtDecoderState::TdtDecoderState(int decoderLayers) {
    const auto shape = stateShape(decoderLayers);
    hiddenState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    cellState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
    zeroFill(*hiddenState);
    zeroFill(*cellState);
}

// Only ANEMemoryError is caught here; any other exception from the constructor propagates.
TdtDecoderState TdtDecoderState::make(int decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const ANEMemoryUtils::ANEMemoryError&) {
        // Dense arrays of the runtime are zero-filled and serve the models just as well.
        TdtDecoderState state;
        state.hiddenState = std::make_shared<MLMultiArray>(stateShape(decoderLayers), MLMultiArrayDataType::float32);
        state.cellState = std::make_shared<MLMultiArray>(stateShape(decoderLayers), MLMultiArrayDataType::float32);
        return state;
    }
}

void TdtDecoderState::zeroArrays() {
    zeroFill(*hiddenState);
    zeroFill(*cellState);
}

// The arrays are cleared in place. Every copy of this state that shares them sees the zeros too.
void TdtDecoderState::reset() {
    zeroArrays();
    lastToken.reset();
    predictorOutput.reset();
    timeJump.reset();
}

void TdtDecoderState::update(const platform::ml::MLFeatureProvider& from) {
    // Rebinding means an earlier copy of this state still points at the previous arrays. A missing
    // output, or one that is not a multi-array, leaves the current array as it is.
    if (const auto value = from.featureValue("h_out"); value && value->multiArrayValue()) hiddenState = value->multiArrayValue();
    if (const auto value = from.featureValue("c_out"); value && value->multiArrayValue()) cellState = value->multiArrayValue();
}

// With the default bins {0, 1, 2, 3, 4}, class 3 gives 3 frames. Class 5 or class -1 throws.
int TdtDurationMapping::mapDurationBin(int durationClass, const std::vector<int>& durationBins) {
    if (durationClass < 0 || static_cast<std::size_t>(durationClass) >= durationBins.size()) {
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(durationClass));
    }
    return durationBins[static_cast<std::size_t>(durationClass)];
}

}  // namespace dorive
