#pragma once

// A tiny Cohere model pair with the real feature names and shapes, its tokens scripted by a table.
//
// The encoder gives [1, E, 1280] zeros (read from its input, so it runs). The decoder counts its steps in
// element (0, 0, 0, 0) of "k_cache_0" (adding one per call and handing the cache back through
// "k_cache_0_out"; every other cache passes through), and scores logits -(i - k)^2, which pick token k, with
// k = table[count]. Table entries below zero report what the engine fed: -1 gives 2000 + the zeros of
// "attention_mask", -2 gives 3000 + the zeros of "cross_attention_mask", -3 gives "input_id".

#include "support/OnnxBuilder.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr double cohereAttendedMarker = -1;
inline constexpr double cohereValidFramesMarker = -2;
inline constexpr double cohereFedTokenMarker = -3;
// With `remembersLanguage`: the token fed at step 4 (the prompt's language slot).
inline constexpr double cohereLanguageMarker = -4;

struct TinyCohereOptions {
    std::vector<double> table;          // indexed by step; steps past its end read its last entry
    std::int64_t encoderFrames = 438;   // E
    bool growingMask = false;           // v1: "attention_mask" [1, 1, 1, s + 1]
    bool cacheFloat32 = false;          // caches and masks declared Float32 (else Float16)
    bool halfLogits = false;
    std::optional<int> shortCacheLayer;  // this layer's value cache comes back one position short
    bool withCaches = true;             // false: a decoder without external caches
    bool remembersLanguage = false;     // keeps the token fed at step 4 in v_cache_0[0, 0, 0, 0] (needs caches)
};

OnnxBuilder cohereEncoder(const TinyCohereOptions& options);
OnnxBuilder cohereDecoder(const TinyCohereOptions& options);

// "cohere_encoder.mlmodelc", the decoder under the variant's name ("cohere_decoder_cache_external_v2" or,
// with a growing mask, "cohere_decoder_cache_external") and "vocab.json".
void writeCohereRepository(const std::filesystem::path& folder, const std::map<int, std::string>& vocabulary,
                           const TinyCohereOptions& options);

}  // namespace testsupport
