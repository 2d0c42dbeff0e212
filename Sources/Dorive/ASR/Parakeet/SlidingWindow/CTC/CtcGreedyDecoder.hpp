#pragma once

#include "Dorive/ASR/Parakeet/SlidingWindow/CTC/CtcVocabulary.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace dorive {

// The best token of every frame, repeats collapsed and blanks dropped, as text. Only the order of the values
// matters, so logits work as well as log-probabilities; equal maxima pick the lower id, an empty frame is skipped.
std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);
// The same over a (batch, frames, vocabulary) array of any layout and float type; only batch entry 0 is read.
// An array of fewer than three dimensions decodes to the empty text.
std::string ctcGreedyDecode(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);

// Collapsed token ids as text: pieces joined, "▁" turned into spaces, the ends trimmed of spaces and tabs. Ids
// without a piece are skipped.
std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary);

// Frames of batch entry 0 of a (batch, frames, vocabulary) array, read through its shape, strides and element
// type; no frames for an array of fewer than three dimensions.
std::vector<std::vector<float>> ctcFramesOf(const platform::ml::MLMultiArray& logProbs);

}  // namespace dorive
