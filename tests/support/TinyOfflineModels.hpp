#pragma once

// Tiny Paraformer and SenseVoice model sets with the real feature names and shapes, their tokens scripted by
// the audio.
//
// Both preprocessors cut the waveform (already x 32768) into 960-sample frames (60 ms) and give each frame two
// values, the mean of its first and of its second half, in features 0 and 1 of 560; audioForFrames() writes
// such audio. Paraformer: the encoder gives rows [code, 1, weight, 0, ...], the CIF-alphas model the weights,
// and the decoder reads token round(ac[k][0] / ac[k][1]) at every position (so a token whose frames all carry
// code c decodes as c). SenseVoice: the encoder emits token 100 + language and 120 + textnorm, two blanks, then
// round(code) per frame (-(i - token)^2 logits); frames whose second value is 0 (padding) emit token 7.

#include "support/OnnxBuilder.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline constexpr std::int64_t offlineFrameSamples = 960;

// One 60 ms frame: the first half holds code / 32768, the second second / 32768, and every sample adds
// +loud or -loud in turn (which leaves the halves' means alone but makes the frame audible).
struct OfflineFrame {
    double code = 0;
    double second = 0;
    double loud = 0;
};
std::vector<float> audioForFrames(const std::vector<OfflineFrame>& frames);

struct TinyParaformerOptions {
    std::int64_t vocabularySize = 200;
    bool halfEncoder = false;                       // enc_out in Float16
    std::optional<std::int64_t> decoderPositions;   // fewer logits positions than 128
};

OnnxBuilder offlinePreprocessor();
OnnxBuilder paraformerEncoder(const TinyParaformerOptions& options);
OnnxBuilder paraformerCifAlphas(const TinyParaformerOptions& options);
OnnxBuilder paraformerDecoder(const TinyParaformerOptions& options);
OnnxBuilder senseVoiceEncoder(std::int64_t vocabularySize = 200);

// The bundles of the precisions named ("fp16", "int8") and "vocab.json" (an object of id -> piece).
void writeParaformerRepository(const std::filesystem::path& folder, const std::map<int, std::string>& vocabulary,
                               const TinyParaformerOptions& options = {},
                               const std::vector<std::string>& precisions = {"fp16", "int8"});
void writeSenseVoiceRepository(const std::filesystem::path& folder, const std::map<int, std::string>& vocabulary,
                               const std::vector<std::string>& precisions = {"fp16", "int8", "fp32"});

}  // namespace testsupport
