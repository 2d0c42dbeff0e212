#pragma once

// A Parakeet TDT 0.6B v3 model set at the published shapes with random weights (fixed seed), written as the
// compiled bundles the engine's loader reads: a mel front end (pre-emphasis, 512-point STFT as two convolutions,
// 128 mel bins, log, per-bin normalisation), a FastConformer encoder (8x depthwise-striding subsampling, 24 blocks
// of width 1024, 8 heads, feed-forward 4096, convolution kernel 9), a decoder (embedding and 2-layer LSTM of 640)
// and a joint (1024 + 640 -> 640 -> 8192 tokens + blank + 5 durations, argmax inside as the v3 joint has it).
// Each graph's weights go to the bundle's weights/weight.bin, so ONNX Runtime can run the same model.onnx files.

#include <filesystem>

namespace tdtbench {

// The version folder (<root>/parakeet-tdt-0.6b-v3) the loader looks in for `root`.
std::filesystem::path fullSizeSetFolder(const std::filesystem::path& root);

// Writes every bundle and the vocabulary that is not there yet; returns the version folder.
std::filesystem::path writeFullSizeTdtSet(const std::filesystem::path& root);

}  // namespace tdtbench
