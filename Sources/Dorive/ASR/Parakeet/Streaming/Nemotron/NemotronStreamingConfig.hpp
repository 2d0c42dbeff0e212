#pragma once

#include "Dorive/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace dorive {

// The geometry of one English Nemotron variant: mel bands, chunk and cache lengths in mel frames (10 ms
// each), vocabulary and decoder sizes, and the encoder's cache shapes. The built-in values are the 2240 ms
// variant's; a variant's "metadata.json" gives its own.
struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    // The built-in (2240 ms) geometry.
    NemotronStreamingConfig() = default;

    // The geometry of a chunk size: its chunk length, the pre-encode cache in front, the shared sizes.
    static NemotronStreamingConfig forChunkSize(NemotronChunkSize size);

    // Reads a "metadata.json". A key that is missing or not a whole number (or, for the shapes, not an array of
    // whole numbers) takes its per-key value, which for the chunk-dependent keys is the 1120 ms geometry.
    // Throws the file's read error, platform::JsonError for text that is not JSON, or ASRError
    // (processingFailed, "Invalid metadata.json format") for a top level that is not an object, or validate()'s error.
    static NemotronStreamingConfig fromFile(const std::filesystem::path& metadata);

    // Refuses a geometry no chunk can run with: a chunk of fewer than 1 or more than 1,000,000 mel frames, a
    // pre-encode cache that is negative or leaves no room in total_mel_frames, decoder state sizes below 1. Throws
    // ASRError (processingFailed) "Invalid Nemotron streaming geometry: " and the field with its value.
    void validate() const;

    // chunkMelFrames x 160 samples (throws platform::ArithmeticOverflowError when that does not fit).
    std::int64_t chunkSamples() const;

    bool operator==(const NemotronStreamingConfig&) const = default;
};

}  // namespace dorive
