// Speech start and end events of a live stream, one chunk per call; the caller carries the stream state.
#include "Dorive/VAD/VadManager.hpp"

#include <algorithm>
#include <cmath>

namespace dorive {

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    // The model step and the threshold decisions for the chunk both run while mutex_ is held.
    std::lock_guard lock(mutex_);
    const auto result = processChunkLocked(chunk, state.modelState);
    const float p = result.probability;
    const auto given = static_cast<std::int64_t>(chunk.size());
    // processed counts samples through the end of this chunk, so processed - given is the chunk's
    // first sample.
    const std::int64_t processed = state.processedSamples + given;

    const float speechThreshold = config.speechThreshold(config_.defaultThreshold);
    const float negativeThreshold = config.effectiveNegativeThreshold(speechThreshold);
    const std::int64_t padding = vadSampleCount(config.speechPadding);
    const std::int64_t minSilence = vadSampleCount(config.minSilenceDuration);

    VadStreamResult out{state, std::nullopt, p};
    out.state.modelState = result.outputState;
    out.state.processedSamples = processed;
    std::optional<std::pair<VadStreamEvent::Kind, std::int64_t>> event;
    if (p >= speechThreshold) {
        // Start is reported at the chunk's first sample moved back by the padding, clamped at 0:
        // processed 16000, given 512 and padding 1600 (0.1 s) give 13888.
        if (!state.triggered) event = {{VadStreamEvent::Kind::speechStart, std::max<std::int64_t>(processed - padding - given, 0)}};
        out.state.triggered = true;
        out.state.tempEndSample.reset();
    } else if (p < negativeThreshold && state.triggered) {
        // The first quiet chunk after speech marks the pause at the end of that chunk; later quiet
        // chunks keep that mark until minSilence samples have passed. A chunk between the two
        // thresholds leaves the state as it was, mark included.
        const std::int64_t pauseStart = state.tempEndSample.value_or(processed);
        if (processed - pauseStart < minSilence) {
            out.state.tempEndSample = pauseStart;
        } else {
            // End is reported at the pause start plus padding minus given, clamped at 0.
            event = {{VadStreamEvent::Kind::speechEnd, std::max<std::int64_t>(pauseStart + padding - given, 0)}};
            out.state.triggered = false;
            out.state.tempEndSample.reset();
        }
    }
    if (event) {
        std::optional<double> time;
        if (returnSeconds) {
            const double scale = std::pow(10.0, timeResolution);
            // Rounds seconds to timeResolution decimals: sample 13888 is 0.868 s, which resolution
            // 1 turns into 0.9.
            time = std::round(static_cast<double>(event->second) / 16000.0 * scale) / scale;
        }
        out.event = VadStreamEvent{event->first, event->second, time};
    }
    return out;
}

}  // namespace dorive
