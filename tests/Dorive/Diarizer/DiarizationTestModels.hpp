#pragma once

// Tiny models with the exact contracts of the diarization, voice-activity and speaker-embedding services. They
// hear speakers through band energies (fixed band-pass filters, log energy, linear maps), so the spoken
// conversation fixture drives every stage for real.

#include "support/OnnxBuilder.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace diarizationtest {

using Band = std::pair<double, double>;

// Frames of one 10 s segmentation window: 991-sample frames every 270 samples.
constexpr std::int64_t segmentationFrames = 589;

// The bands of the conversation fixture's three voices, in Hz.
std::vector<Band> conversationBands();

// `rows` orthonormal rows of `columns` values (Gram-Schmidt over seeded random vectors), row-major.
std::vector<double> orthonormalRows(std::size_t rows, std::size_t columns, unsigned seed);
// I - 1/n (row-major n x n): subtracts the mean of n values.
std::vector<double> centring(std::size_t n);

// A windowed-sinc band-pass filter at 16 kHz.
std::vector<double> bandPassTaps(Band band, int taps = 127);

// "audio" [batch, 1, 160000] -> "segments" [batch, 589, 7]: per band, the log energy of 991-sample frames every 270
// samples, smoothed over 21 frames; a class scores the sum of (log energy - threshold) of its speakers.
testsupport::OnnxBuilder segmentationModel(const std::vector<Band>& bands, double threshold = -15.0,
                                           testsupport::OnnxDim batch = std::int64_t{1});
// [batch, 1, samples] -> [batch, bands, 589]: each band's mean power over 991-sample frames every 270 samples.
void addBandEnergies(testsupport::OnnxBuilder& model, const std::string& input, const std::vector<Band>& bands,
                     const std::string& output);
// sums [rows, bands] of weighted band energies and the weights [rows, frames] -> output [rows, 256]: the centred log
// of each band's weighted mean energy, mapped onto 256 dimensions by orthonormal rows drawn from `seed`.
void addMaskedMeanEmbedding(testsupport::OnnxBuilder& model, const std::string& sums, const std::string& weights,
                            std::size_t bands, unsigned seed, const std::string& output);
// "waveform" [3, 160000] and "mask" [3, 589] -> "embedding" [3, 256]: the centred log of each band's masked mean
// energy, mapped onto 256 dimensions by orthonormal rows.
testsupport::OnnxBuilder embeddingModel(const std::vector<Band>& bands);
// The recurrent voice-activity contract: "vad_output" is a sigmoid of the chunk's log energy; the new hidden state
// is half the old one plus the probability, the new cell state the old one plus 1 (so threading is visible).
testsupport::OnnxBuilder vadModel(double threshold = -9.2, double slope = 2.0);
// CAM++: "waveform" [1, N] -> "features" [1, T, 80] (log energies of 80 fixed random filters, every 160 samples);
// "feats" [1, T, 80] -> "embedding" [1, 192] (the centred mean mapped by a fixed random matrix).
testsupport::OnnxBuilder campPreprocessorModel();
testsupport::OnnxBuilder campEmbeddingModel();
// FSMN: "waveform" [1, N] -> "features" [1, T, 400] (log energy of each 160 samples in column 0);
// "feats" [1, B, 400] -> "scores" [1, B, 2] (column 0 the silence probability, falling with the energy).
testsupport::OnnxBuilder fsmnPreprocessorModel();
testsupport::OnnxBuilder fsmnScorerModel(double threshold = 8.0, double slope = 4.0);

}  // namespace diarizationtest
