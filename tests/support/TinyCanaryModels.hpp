#pragma once

// A tiny Canary model set with the real feature names and shapes, its tokens scripted by a table.
//
// The preprocessor writes 100 x (the window's first sample) into the first feature and passes "audio_length" on;
// the encoder spreads that code over channel 0 of its [1, 1024, 188] output and reports ceil(188 x length /
// 240000) valid frames. The decoder's hidden state at position p holds, in its first element, row[code][p] of
// the table, where -1 stands for 1000 + the number of valid encoder frames and -2 for input_ids[p] (what the
// engine fed back); the projection turns a hidden state h into logits -(i - h[0])^2, which pick token h[0].

#include "support/OnnxBuilder.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct TinyCanaryOptions {
    // Rows indexed by code, one entry per decoder position.
    std::vector<std::vector<double>> table;
    std::optional<std::int64_t> declaredLength = 16;  // none: "input_ids" of open length (L = 128)
    bool halfOutputs = false;                         // encoder, decoder and projection give Float16
    bool encoderLengthOutput = true;
    std::int64_t encoderChannels = 1024;
    std::optional<std::int64_t> decoderPositions;     // fewer hidden positions than the decoder length
};

// Table entries standing for the valid frame count and for the fed-back token.
inline constexpr double canaryFrameMarker = -1;
inline constexpr double canaryEchoMarker = -2;
// The id after the one in the prompt's first language slot (input_ids[4] + 1): the language tag itself is a
// special token the text drops, so a test vocabulary names the language by the id that follows it.
inline constexpr double canaryLanguageMarker = -3;

OnnxBuilder canaryPreprocessor();
OnnxBuilder canaryEncoder(const TinyCanaryOptions& options);
OnnxBuilder canaryDecoder(const TinyCanaryOptions& options);
OnnxBuilder canaryProjection(const TinyCanaryOptions& options);

// A table row whose generation, after a prompt of `promptLength`, yields `tokens` and then the end token (3).
std::vector<double> canaryRow(std::size_t promptLength, const std::vector<double>& tokens, std::int64_t length);

// "Preprocessor", the encoder and decoder of each precision named ("int4", "fp16", "int8"), "Projection" as
// compiled bundles, and "vocab.json".
void writeCanaryRepository(const std::filesystem::path& folder, const std::map<int, std::string>& vocabulary,
                           const TinyCanaryOptions& options, const std::vector<std::string>& precisions = {"int4"});

}  // namespace testsupport
