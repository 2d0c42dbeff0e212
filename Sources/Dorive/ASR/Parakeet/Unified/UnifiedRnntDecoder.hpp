#pragma once

#include "Dorive/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace dorive {

// Greedy RNN-T decoding of the Parakeet Unified encoder's frames: the single-step joint picks a token per
// step, each non-blank token is fed back through the prediction network, and a frame ends at its first blank
// (or after maxSymbolsPerFrame tokens). The LSTM state and the last token carry between calls, so a stream can
// be decoded window by window as one sequence. Not safe for concurrent use.
class UnifiedRnntDecoder {
public:
    struct Emission {
        std::int64_t token = 0;
        std::int64_t frame = 0;  // frame index + globalFrameOffset
        float prob = 0;
        bool operator==(const Emission&) const = default;
    };

    UnifiedRnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                       std::shared_ptr<platform::ml::MLModel> jointDecisionModel, UnifiedConfig config);

    // Zero state with fresh arrays, last token the blank.
    void reset();

    // Decodes frames [begin, end) of a Float32 [1, D, T] encoder output. Model errors pass on; missing outputs
    // are ASRError (processingFailed). A failure leaves the stored state as it was before the call, so a retry
    // repeats the same decoding.
    std::vector<Emission> decode(const platform::ml::MLMultiArray& encoded, std::int64_t begin, std::int64_t end,
                                 std::int64_t globalFrameOffset);

    std::int32_t lastToken() const { return lastToken_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& hState() const { return hState_; }
    const std::shared_ptr<platform::ml::MLMultiArray>& cState() const { return cState_; }

private:
    struct Step {
        std::shared_ptr<platform::ml::MLMultiArray> decoder;
        std::shared_ptr<platform::ml::MLMultiArray> h;
        std::shared_ptr<platform::ml::MLMultiArray> c;
    };
    Step runDecoder(std::int32_t token, const std::shared_ptr<platform::ml::MLMultiArray>& h,
                    const std::shared_ptr<platform::ml::MLMultiArray>& c) const;
    std::shared_ptr<platform::ml::MLMultiArray> zeroState() const;

    std::shared_ptr<platform::ml::MLModel> decoderModel_;
    std::shared_ptr<platform::ml::MLModel> jointDecisionModel_;
    UnifiedConfig config_;
    std::shared_ptr<platform::ml::MLMultiArray> hState_;
    std::shared_ptr<platform::ml::MLMultiArray> cState_;
    std::int32_t lastToken_ = 1024;
};

}  // namespace dorive
