/*
 * Implements the overlapping chunk queue. The buffer grows at its end, and head marks the first
 * unread float. A pop copies a chunk together with its context but advances head by the chunk
 * only, so that context is read again by the next chunk. Consumed floats are removed only in
 * append, and only when the reserved capacity would otherwise be exceeded.
 */
#include "Dorive/Diarizer/LS-EEND/StreamingChunkQueue.hpp"

#include <algorithm>

namespace dorive {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride(stride),
      contextFloats((leftContextLength + rightContextLength) * stride),
      chunkFloats(chunkLength * stride),
      paddedChunkFloats(chunkLength * stride + (leftContextLength + rightContextLength) * stride),
      leftContextFloats(leftContextLength * stride) {
    // Reserving room for two padded chunks lets most appends compact in place instead of
    // reallocating.
    buffer.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, 2 * paddedChunkFloats)));
    buffer.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, leftContextFloats)), 0.0f);
}

std::int64_t StreamingChunkQueue::readyChunks() const {
    if (chunkFloats <= 0) return 0;
    // Example: with chunkFloats 10, contextFloats 4 and 27 unread floats, (27 - 4) / 10 = 2 chunks
    // are ready.
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats) / chunkFloats);
}

void StreamingChunkQueue::append(std::span<const float> values) {
    if (buffer.capacity() < buffer.size() + values.size()) {
        buffer.erase(buffer.begin(), buffer.begin() + head);
        head = 0;
    }
    buffer.insert(buffer.end(), values.begin(), values.end());
}

std::optional<std::vector<float>> StreamingChunkQueue::popNextChunk() {
    if (chunkFloats <= 0 || unreadFloats() < paddedChunkFloats) return std::nullopt;
    std::vector<float> chunk(buffer.begin() + head, buffer.begin() + head + paddedChunkFloats);
    head += chunkFloats;
    return chunk;
}

std::optional<std::vector<float>> StreamingChunkQueue::popAllChunks() {
    if (chunkFloats <= 0 || unreadFloats() < paddedChunkFloats) return std::nullopt;
    // Same example: n = 2, so 2*10 + 4 = 24 floats are copied and head moves by 20, which leaves 7
    // unread floats, including the 4 context floats.
    const std::int64_t n = (unreadFloats() - contextFloats) / chunkFloats;
    std::vector<float> chunks(buffer.begin() + head, buffer.begin() + head + n * chunkFloats + contextFloats);
    head += n * chunkFloats;
    return chunks;
}

void StreamingChunkQueue::reset() {
    head = 0;
    buffer.clear();
    buffer.insert(buffer.end(), static_cast<std::size_t>(std::max<std::int64_t>(0, leftContextFloats)), 0.0f);
}

}  // namespace dorive
