#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

#include <optional>
#include <vector>

namespace dorive {

// What one decode call produced: token ids in emission order with their global frames, durations in frames
// and confidences (the four lists always have one entry per token).
struct TdtHypothesis {
    float score = 0;  // sum of the confidences
    std::vector<int> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<int> timestamps;
    std::vector<int> tokenDurations;
    std::vector<float> tokenConfidences;
    std::optional<int> lastToken;
};

}  // namespace dorive
