#pragma once

#include <cstdint>
#include <string>

namespace dorive {

// The chunk geometry of the end-of-utterance engine. The case names the stride between windows, not the
// window: `ms320` windows are 630 ms long and overlap by 4,960 samples. Sample counts are at 16 kHz.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

struct StreamingChunkGeometry {
    std::int64_t chunkSamples;    // samples given to the encoder per call
    std::int64_t durationMs;      // chunkSamples / 16
    std::int64_t melFrames;       // centred frames of one chunk: (chunkSamples + 112) / 160 + 1
    std::int64_t shiftSamples;    // how far the window advances between calls
    std::int64_t validOutputLen;  // encoder frames of a chunk that are decoded, from the first
    std::int64_t preCacheSize;    // mel frames of the pre-encode cache
    const char* modelSubdirectory;
};

const StreamingChunkGeometry& geometry(StreamingChunkSize size);

inline std::int64_t chunkSamples(StreamingChunkSize size) { return geometry(size).chunkSamples; }
inline std::int64_t durationMs(StreamingChunkSize size) { return geometry(size).durationMs; }
inline std::int64_t melFrames(StreamingChunkSize size) { return geometry(size).melFrames; }
inline std::int64_t shiftSamples(StreamingChunkSize size) { return geometry(size).shiftSamples; }
inline std::int64_t validOutputLen(StreamingChunkSize size) { return geometry(size).validOutputLen; }
inline std::int64_t preCacheSize(StreamingChunkSize size) { return geometry(size).preCacheSize; }
inline std::string modelSubdirectory(StreamingChunkSize size) { return geometry(size).modelSubdirectory; }

}  // namespace dorive
