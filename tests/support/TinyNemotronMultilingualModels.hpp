#pragma once

// A tiny multilingual Nemotron variant folder with the exact feature contract of the real one, scripted so
// that every decoder arrangement gives the same tokens. The encoder picks its frames by its cache length (which
// starts at 1 after a reset and comes back one higher) and by its prompt id, so chunk k of a stream decoded
// with prompt p gets row k of the script for p; a cache carried twice or never shows in the tokens. Each frame's
// code sits in channel 0 of "encoded" (and of "encoder_proj"). The joints answer by (code, fed token): code c
// emits token c unless c was just fed, then the blank; codes given a runner-up are blank with that runner-up.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct TinyMultilingualOptions {
    bool stateful = false;          // the channel and time caches as model states
    bool encoderProjection = false; // "encoder_proj" [1, T, 640]
    bool float16Projection = false;
    bool bare = true;               // decoder + joint
    bool merged = false;            // decoder_joint (B1)
    bool argmax = false;            // decoder_joint_argmax (B2)
    bool noEncoderProjection = false;  // decoder_joint_noencproj (B3)
    std::int64_t batchedK = 0;      // > 0: joint_noencproj_batched with encoder_proj [1, K, 640], scripted alike
    bool float16BatchedLogits = false;
    bool packages = false;          // .mlpackage sources instead of compiled bundles
    std::int64_t framesPerChunk = 2;
    int maxChunks = 40;             // chunks per stream the script covers; a longer stream fails the encoder
    // code -> (token, score): frames of that code are blank (10) with the token as runner-up, except right
    // after that token was fed. A bias on the token can make the plain blank choice emit it.
    std::map<int, std::pair<int, double>> blankRunnerUps;
};

// Geometry of the folder: 16 mel frames (2,560 samples) per chunk, 2 encoder frames of width 4, vocabulary of
// 32 with the blank at 32; tags 20 "<en>", 21 "<ru>", 22 "<de>"; prompts auto 0, en 1, ru 2 (default 0).
inline constexpr std::int64_t multilingualChunkSamples = 2560;
inline constexpr int multilingualBlank = 32;

// `chunkCodes[p][k]`: the codes of chunk k's frames under prompt p (0..2); missing rows are all code 0 (blank).
void writeMultilingualVariant(const std::filesystem::path& folder,
                              const std::vector<std::vector<std::vector<int>>>& chunkCodes,
                              const std::map<int, std::string>& vocabulary, const TinyMultilingualOptions& options = {});

// The metadata.json text the folder gets.
std::string multilingualMetadata(std::int64_t framesPerChunk = 2);

}  // namespace testsupport
