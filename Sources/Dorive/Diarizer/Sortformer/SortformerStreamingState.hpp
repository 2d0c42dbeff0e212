#pragma once

#include "Dorive/Diarizer/Sortformer/SortformerConfig.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace dorive {

// The memory the streaming Sortformer model sees besides the chunk: the speaker cache and the FIFO of
// pre-encoder embeddings (frame-major, preEncoderDims values per frame) with their speaker probabilities, and
// the running mean embedding of silent frames.
struct SortformerStreamingState {
    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds;  // absent until the cache is first compressed
    std::vector<float> fifo;                          // oldest frame first
    std::int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;      // absent before the first update
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;

    SortformerStreamingState() = default;
    // Empty buffers with room for their largest sizes, and a zero silence mean.
    explicit SortformerStreamingState(const SortformerConfig& config);
    // Drops every buffer (the silence mean too): make a new state before updating again.
    void cleanup();
};

// The speaker probabilities one chunk gives: its core (confirmed) and its look-ahead (tentative), frame-major.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t numSpeakers = 0;

    StreamingUpdateResult() = default;
    StreamingUpdateResult(std::vector<float> confirmed, std::vector<float> tentative, std::int64_t numSpeakers)
        : confirmed(std::move(confirmed)), tentative(std::move(tentative)), numSpeakers(numSpeakers) {}

    std::int64_t confirmedFrameCount() const { return static_cast<std::int64_t>(confirmed.size()) / numSpeakers; }
    std::int64_t tentativeFrameCount() const { return static_cast<std::int64_t>(tentative.size()) / numSpeakers; }
};

}  // namespace dorive
