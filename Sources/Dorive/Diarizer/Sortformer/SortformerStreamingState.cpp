/*
 * Builds the streaming state with its buffers pre-sized from the configuration, and empties it
 * again on cleanup. reserveFrames turns a frame count into floats with checked arithmetic, so an
 * overflowing or oversized total reserves nothing instead of failing.
 */
#include "Dorive/Diarizer/Sortformer/SortformerStreamingState.hpp"

#include "Platform/System/CheckedArithmetic.hpp"

#include <algorithm>

namespace dorive {

namespace {

// Room for `frames` embedding frames; nothing is reserved for sizes no buffer could reach.
void reserveFrames(std::vector<float>& buffer, std::optional<std::int64_t> frames) {
    if (!frames || *frames <= 0) return;
    const auto values = platform::multiplyExactly(*frames, SortformerConfig::preEncoderDims);
    // Reserving is only a hint: a product above 2^28 floats, or one that overflows, leaves the
    // buffer unreserved.
    if (values && *values <= (std::int64_t{1} << 28)) buffer.reserve(static_cast<std::size_t>(*values));
}

}  // namespace

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<std::size_t>(SortformerConfig::preEncoderDims), 0.0f) {
    // Room for spkcacheLen plus one update period of frames, and for fifoLen plus one chunk; a sum
    // that overflows reserves nothing.
    reserveFrames(spkcache, platform::addExactly(config.spkcacheLen, config.spkcacheUpdatePeriod));
    reserveFrames(fifo, platform::addExactly(config.fifoLen, config.chunkLen));
}

void SortformerStreamingState::cleanup() {
    spkcache = {};
    spkcacheLength = 0;
    spkcachePreds.reset();
    fifo = {};
    fifoLength = 0;
    fifoPreds.reset();
    meanSilenceEmbedding = {};
    silenceFrameCount = 0;
}

}  // namespace dorive
