#pragma once

// Tiny model sets with the exact feature contracts of the streaming end-of-utterance and the unified Parakeet
// models, so tests run the engines through the real load and predict path. Their decoder and joint are the
// scripted ones of TinyTdtModels: the joint answers by the code in channel 0 of the encoder frame and the token
// fed last.
//
// End-of-utterance encoder: it picks its output by its cache-length input and returns that length + 1, so
// chunk k of a stream (counted from the last reset) gets row k of the script, and a cache carried twice or
// never shows in the tokens. Unified encoder: frame t of every window has code t + 1, and the valid length is
// mel_length / 8 + 1 (at most the output's frames).

#include "support/TinyTdtModels.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct TinyEouGeometry {
    std::int64_t melFrames = 64;    // the chunk's mel frames (audio_signal's last dimension)
    std::int64_t preCache = 9;      // pre_cache's last dimension
    std::int64_t outputFrames = 4;  // encoded_output's frames per chunk
};

// streaming_encoder, decoder, joint_decision and vocab.json in `folder`; `chunkCodes[k]` holds the codes of
// chunk k's frames (shorter rows are padded with code 0). Blank 1026, end of utterance 1024. In every set, a
// frame whose code is at least `failingCode` (when > 0) makes the joint's prediction fail.
void writeEouRepository(const std::filesystem::path& folder, const TinyEouGeometry& geometry,
                        const std::vector<std::vector<int>>& chunkCodes, const TdtJointScript& script,
                        const std::map<int, std::string>& vocabulary, int failingCode = 0);

// The unified offline encoder (mel [1, 128, 1501] -> encoder [1, 4, 188]) or the streaming one of a context
// (mel [1, 128, window / 160 + 1] -> encoder [1, 4, window frames]), decoder, joint and vocab.json in
// `folder`. Blank 1024.
void writeUnifiedRepository(const std::filesystem::path& folder, const std::string& encoderFile, std::int64_t melFrames,
                            std::int64_t encoderFrames, const TdtJointScript& script,
                            const std::map<int, std::string>& vocabulary, int failingCode = 0);

struct TinyNemotronOptions {
    std::optional<std::string> metadata;  // the text of "metadata.json", none for no file
    bool fused = false;                   // also decoder_joint (same answers) and a preprocessor, as the hub's set has
    int failingCode = 0;
    bool silentEncoder = false;  // every "encoded" row all zeros, so the load-time probe sees silence
};

// An English Nemotron variant folder: encoder/encoder_int8 (mel [1, 128, totalMelFrames], caches of the
// built-in shapes; "encoded" [1, 4, frames] picked by cache_len, which starts at 1 after a reset, so chunk k
// gets row k + 1 and row 0 is never used), decoder, joint (logits over 1,025 ids), tokenizer.json and, when
// given, metadata.json. Blank 1024; token ids of the script below 31.
void writeNemotronRepository(const std::filesystem::path& folder, std::int64_t totalMelFrames, std::int64_t frames,
                             const std::vector<std::vector<int>>& chunkCodes, const TdtJointScript& script,
                             const std::map<int, std::string>& vocabulary,
                             const TinyNemotronOptions& options = {});

}  // namespace testsupport
