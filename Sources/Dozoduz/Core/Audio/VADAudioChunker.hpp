#pragma once

#include "Dozoduz/Core/Audio/VoiceActivityDetector.hpp"
#include "Dozoduz/Core/Models/DecodingInputs.hpp"
#include "Dozoduz/Core/Models/DecodingOptions.hpp"
#include "Dozoduz/Core/Models/TranscriptionResult.hpp"
#include "Dozoduz/Utilities/Outcome.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dozoduz {

// Cuts long audio into chunks before transcription.
class AudioChunking {
public:
    virtual ~AudioChunking() = default;
    virtual std::vector<AudioChunk> chunkAll(std::span<const float> audioArray, std::int64_t maxChunkLength,
                                             const std::optional<DecodingOptions>& decodeOptions) const = 0;

    // Moves every result decoded from chunk i onto the whole recording's time line (seek, segment and word
    // times, seekTime), in place; a chunk whose transcription failed is logged and left out.
    static std::vector<std::shared_ptr<TranscriptionResult>> updateSeekOffsetsForResults(
        const std::vector<Outcome<std::vector<std::shared_ptr<TranscriptionResult>>>>& chunkedResults,
        const std::vector<AudioChunk>& audioChunks);
};

// Cuts audio into chunks of at most maxChunkLength samples, each cut in the middle of the longest pause in
// the second half of its window. Holds no mutable state.
class VADAudioChunker : public AudioChunking {
public:
    // Without a detector, the default energy detector (16 kHz, 1,600-sample frames, threshold 0.02).
    VADAudioChunker(std::int64_t windowPadding = 16000, std::shared_ptr<const VoiceActivityDetector> vad = nullptr);

    // Audio no longer than maxChunkLength is one chunk; otherwise each clip of the options (the whole audio
    // without options) is cut in turn, a clip ending past the audio being cut at its end, and a clip's last
    // windowPadding samples or fewer left out. A clip that starts outside the audio throws WhisperError
    // (audioProcessingFailed, "startIndex is outside the buffer size").
    std::vector<AudioChunk> chunkAll(std::span<const float> audioArray, std::int64_t maxChunkLength,
                                     const std::optional<DecodingOptions>& decodeOptions) const override;

    const std::int64_t windowPadding;
    const std::shared_ptr<const VoiceActivityDetector> vad;
};

}  // namespace dozoduz
