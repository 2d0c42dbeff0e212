#pragma once

#include "Dorive/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <cstdint>
#include <optional>

namespace dorive {

// Plans the streaming engine's windows. Windows grow from the stream's start until they hold windowSamples,
// then slide by chunkSamples; each ends a whole chunk after the previous one, except the final flush, which
// ends at the last sample. The last rightFrames of a regular window wait for their look-ahead. It never looks
// at the samples themselves.
struct UnifiedStreamingWindower {
    struct Plan {
        std::int64_t startSample = 0;  // a multiple of frameSamples
        std::int64_t endSample = 0;    // one past the window's last sample
        std::int64_t startFrame = 0;   // startSample / frameSamples
        std::int64_t holdbackFrames = 0;  // rightFrames, or 0 for the final window
        bool operator==(const Plan&) const = default;
    };

    UnifiedConfig config;
    std::int64_t consumedSamples = 0;  // end of the last window planned
    std::int64_t decodedFrames = 0;    // stream frames decoded; kept by the engine
    bool finalFlushEmitted = false;

    explicit UnifiedStreamingWindower(UnifiedConfig config) : config(config) {}

    // The next window for the samples that have arrived (isFinal: no more will come), or none yet (or any more).
    std::optional<Plan> nextWindow(std::int64_t totalSamples, bool isFinal);
};

}  // namespace dorive
