#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dorive {

// The model configuration of "tts.json": the audio side (sample rate, samples per latent frame) and the
// latent side (frames per flow-matching step, latent channels).
struct Supertonic3Config {
    struct AEConfig {
        std::int64_t sampleRate;
        std::int64_t baseChunkSize;
        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        std::int64_t chunkCompressFactor;
        std::int64_t latentDim;
        bool operator==(const TTLConfig&) const = default;
    };

    AEConfig ae;
    TTLConfig ttl;

    bool operator==(const Supertonic3Config&) const = default;

    // 44100, 512, 6, 24: what the models were built with.
    static const Supertonic3Config defaults;

    // Decodes the JSON text: the objects "ae" ("sample_rate", "base_chunk_size") and "ttl"
    // ("chunk_compress_factor", "latent_dim"), all six positive integers required, other keys ignored. Throws
    // platform::InvalidValueError naming what is wrong.
    static Supertonic3Config decode(std::string_view json);
    std::string encode() const;
};

}  // namespace dorive
