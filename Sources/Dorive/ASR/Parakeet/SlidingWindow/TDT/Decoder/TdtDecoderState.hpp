#pragma once

#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <memory>
#include <optional>

namespace dorive {

// The prediction network's state that a caller carries from one decode call to the next. The two arrays are
// shared by copies (the decoder writes its new state into them in place); a caller that needs an independent
// copy allocates new arrays.
struct TdtDecoderState {
    std::shared_ptr<platform::ml::MLMultiArray> hiddenState;  // float32 [layers, 1, 640], "h_in" / "h_out"
    std::shared_ptr<platform::ml::MLMultiArray> cellState;    // float32 [layers, 1, 640], "c_in" / "c_out"
    std::optional<int> lastToken;
    std::shared_ptr<platform::ml::MLMultiArray> predictorOutput;  // "decoder" output for lastToken; none when cleared
    std::optional<int> timeJump;  // frames past the end of the last non-final window where decoding stopped

    // Zeroed, 64-byte aligned arrays. Allocation errors are rethrown unchanged.
    explicit TdtDecoderState(int decoderLayers);
    // The same, for callers with no error path: when aligned memory cannot be had, plain zeroed arrays stand in.
    static TdtDecoderState make(int decoderLayers);

    // Zeroes both arrays in place and clears lastToken, predictorOutput and timeJump.
    void reset();
    // Zeroes both arrays in place; nothing else changes.
    void zeroArrays();
    // Takes "h_out" and "c_out" from a decoder output where they are present as multi-arrays.
    void update(const platform::ml::MLFeatureProvider& from);

private:
    TdtDecoderState() = default;
};

// The duration class the joint model picks, as frames to advance.
struct TdtDurationMapping {
    // Throws ASRError::processingFailed("Duration bin index out of range: <class>").
    static int mapDurationBin(int durationClass, const std::vector<int>& durationBins);
};

}  // namespace dorive
