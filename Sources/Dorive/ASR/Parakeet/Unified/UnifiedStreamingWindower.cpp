#include "Dorive/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"

#include <algorithm>

namespace dorive {

std::optional<UnifiedStreamingWindower::Plan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples, bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    const std::int64_t needed = consumedSamples == 0 ? config.chunkSamples() + config.rightSamples() : config.chunkSamples();
    std::int64_t end = consumedSamples + needed;
    if (totalSamples < end) {
        // A final flush: the rest of the audio, or only the frames held back when the last window ended there.
        const bool flush = isFinal && (consumedSamples < totalSamples || (totalSamples > 0 && totalSamples == consumedSamples));
        if (!flush) return std::nullopt;
        end = totalSamples;
    }
    const bool final = isFinal && end >= totalSamples;
    if (final) finalFlushEmitted = true;
    const std::int64_t frame = config.frameSamples;
    const std::int64_t unrounded = std::max<std::int64_t>(0, end - config.windowSamples());
    const std::int64_t start = (unrounded + frame - 1) / frame * frame;
    consumedSamples = end;
    return Plan{start, end, start / frame, final ? 0 : config.rightFrames};
}

}  // namespace dorive
