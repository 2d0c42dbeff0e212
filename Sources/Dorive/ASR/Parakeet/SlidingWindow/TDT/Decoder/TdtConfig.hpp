#pragma once

#include <vector>

namespace dorive {

// Settings of the greedy token-and-duration decoder.
struct TdtConfig {
    bool includeTokenDuration = true;  // carried; the decoder does not read it
    int maxSymbolsPerStep = 10;        // tokens at one frame before the decoder is forced on; also the flush's cap
    std::vector<int> durationBins{0, 1, 2, 3, 4};  // frames to advance per duration class
    int blankId = 8192;
    int boundarySearchFrames = 20;  // start positions the duplicate removal tries
    int maxTokensPerChunk = 150;    // non-blank decisions of one call's main loop
    int consecutiveBlankLimit = 5;  // blanks in a row that end the final-frame flush

    static const TdtConfig& defaultConfig();
    // InvalidValueError for a negative duration bin (the decoder would step back and read the same frames again
    // without end) or a negative boundarySearchFrames.
    void validate() const;
    bool operator==(const TdtConfig&) const = default;
};

inline const TdtConfig& TdtConfig::defaultConfig() {
    static const TdtConfig config;
    return config;
}

}  // namespace dorive
