#pragma once

#include <cstdint>
#include <vector>

namespace dorive {

// Fixed constants of the Canary 1B v2 model set.
struct CanaryConfig {
    static constexpr int sampleRate = 16000;
    static constexpr int maxSamples = 240000;  // one 15 s model window
    static constexpr double chunkOverlapSeconds = 3.0;
    static constexpr int chunkOverlapSamples = 48000;
    static constexpr int melDim = 128;
    static constexpr int melFrames = 1501;
    static constexpr int encoderHidden = 1024;
    static constexpr int encoderFrames = 188;
    static constexpr int maxDecoderSteps = 128;  // decoder length when the model declares none
    static constexpr int vocabSize = 16384;
    static constexpr int eosId = 3;
    static constexpr int padId = 2;
    static constexpr int bosId = 4;
    // English transcription with punctuation; positions 4 and 5 are the language slots.
    static const std::vector<std::int32_t>& promptEnTranscribePnc();
};

}  // namespace dorive
