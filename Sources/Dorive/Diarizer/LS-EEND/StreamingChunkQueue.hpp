#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dorive {

// A queue of floats handed out as overlapping chunks: each chunk carries its left and right context, and the
// read position moves by the chunk length only, so the next chunk reads the context again. Items are `stride`
// floats wide (1 for audio samples, nMels for mel frames).
struct StreamingChunkQueue {
    std::int64_t stride = 1;
    std::int64_t contextFloats = 0;      // (left + right context) x stride
    std::int64_t chunkFloats = 0;        // chunk length x stride: how far one chunk moves the read position
    std::int64_t paddedChunkFloats = 0;  // chunkFloats + contextFloats: one handed-out chunk
    std::int64_t leftContextFloats = 0;  // the zeros the queue starts with
    std::int64_t head = 0;               // read position in buffer
    std::vector<float> buffer;           // values before head are consumed

    StreamingChunkQueue() = default;
    // Counts in items. Starts with the left context as zeros.
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer.size()) - head; }
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats; }
    std::int64_t readyChunks() const;
    // No values at all, consumed ones included.
    bool isEmpty() const { return buffer.empty(); }

    // Consumed values are dropped first when the reserved room would not hold the new ones.
    void append(std::span<const float> values);
    // One chunk with its context; nothing when fewer values wait.
    std::optional<std::vector<float>> popNextChunk();
    // Every whole chunk at once with the context around them; nothing when not even one is there.
    std::optional<std::vector<float>> popAllChunks();
    // Back to the left context of zeros.
    void reset();

    bool operator==(const StreamingChunkQueue&) const = default;
};

}  // namespace dorive
