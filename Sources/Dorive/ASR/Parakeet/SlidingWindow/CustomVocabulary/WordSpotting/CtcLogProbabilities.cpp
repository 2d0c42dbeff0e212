// The CTC models over audio: one window of at most 15 s through the feature model and the encoder's CTC head,
// longer audio in overlapping windows whose matrices are joined.
#include "Dorive/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Dorive/ASR/Shared/OutputReading.hpp"
#include "Dorive/Shared/ASRError.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/Text/Format.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorive {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using LogProbs = CtcKeywordSpotter::LogProbs;

// Reads one element at a flat offset built from strides, which count elements, not bytes, and
// converts it to float whatever the array's element type. A type not listed yields 0.
float elementAt(const MLMultiArray& array, std::int64_t offset) {
    switch (array.dataType()) {
        case MLMultiArrayDataType::float32: return array.data<float>()[offset];
        case MLMultiArrayDataType::float16: return array.data<platform::ml::Float16>()[offset].floatValue();
        case MLMultiArrayDataType::float64: return static_cast<float>(array.data<double>()[offset]);
        case MLMultiArrayDataType::int32: return static_cast<float>(array.data<std::int32_t>()[offset]);
        case MLMultiArrayDataType::int8: return static_cast<float>(array.data<std::int8_t>()[offset]);
    }
    return 0.0f;
}

// Builds the one-element int32 array the models take for lengths. The 64-bit value is clamped into
// the int32 range, so 3000000000 becomes 2147483647 instead of wrapping.
std::shared_ptr<MLMultiArray> clampedInt32Scalar(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    return array;
}

// The log of the mean of two probabilities given as logs.
float meanOfLogs(float a, float b) {
    // Shifting by the larger log keeps exp from overflowing. For a = -1 and b = -3: -1 + log(1 +
    // e^-2) - log 2 ≈ -1.566, the log of (0.368 + 0.050) / 2.
    const float top = std::max(a, b);
    // When both inputs are -inf, the shift would compute -inf minus -inf, which is NaN; returning
    // -inf directly keeps an impossible frame impossible.
    if (top == -std::numeric_limits<float>::infinity()) return top;
    return top + std::log(std::exp(a - top) + std::exp(b - top)) - std::log(2.0f);
}

// The row is taken by value and returned, so the caller's data is untouched. A temperature above 1
// flattens the distribution, one below 1 sharpens it, and exactly 1 skips the division.
std::vector<float> logSoftmax(std::vector<float> row, float temperature) {
    if (row.empty()) return row;
    if (temperature != 1.0f) {
        for (float& value : row) value /= temperature;
    }
    // The max shift keeps exp in range. For the row [2, 1, 0]: top is 2, the sum is 1 + e^-1 +
    // e^-2 ≈ 1.503, its log is ≈ 0.408, and the result is ≈ [-0.408, -1.408, -2.408].
    const float top = *std::max_element(row.begin(), row.end());
    float sum = 0;
    for (const float value : row) sum += std::exp(value - top);
    const float logSum = std::log(sum);
    for (float& value : row) value = value - top - logSum;
    return row;
}

// Runs after normalization, so a nonzero bias leaves the row no longer summing to probability one;
// a positive bias makes blank less likely against every token. A negative or out-of-range blankId
// leaves the row unchanged.
void applyBlankBias(std::vector<float>& row, std::int64_t blankId, float blankBias) {
    if (blankBias != 0.0f && blankId >= 0 && static_cast<std::size_t>(blankId) < row.size())
        row[static_cast<std::size_t>(blankId)] -= blankBias;
}

}  // namespace

// Applies the same per-row steps as makeLogProbs to logits a caller already holds as rows.
LogProbs CtcKeywordSpotter::applyLogSoftmax(const LogProbs& rawLogits, std::int64_t blankId, float temperature,
                                            float blankBias) {
    LogProbs result;
    result.reserve(rawLogits.size());
    for (const auto& row : rawLogits) {
        result.push_back(logSoftmax(row, temperature));
        applyBlankBias(result.back(), blankId, blankBias);
    }
    return result;
}

// A rank-3 output is read as [batch, frames, vocabulary], and a rank-4 output takes vocabulary
// from dimension 1 and frames from dimension 3. Offsets never use strides[0] or the rank-4
// strides[2], so only index 0 of those dimensions is read.
LogProbs CtcKeywordSpotter::makeLogProbs(const MLMultiArray& output) const {
    const auto& shape = output.shape();
    std::int64_t frames = 0;
    std::int64_t vocabulary = 0;
    bool frameMajor = true;
    if (shape.size() == 3) {
        frames = shape[1];
        vocabulary = shape[2];
    } else if (shape.size() == 4) {
        vocabulary = shape[1];
        frames = shape[3];
        frameMajor = false;
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + platform::ml::shapeDescription(shape));
    }
    LogProbs result;
    // A zero-sized frame or vocabulary dimension returns an empty matrix, which the callers treat
    // as no result.
    if (frames < 1 || vocabulary < 1) return result;
    result.reserve(static_cast<std::size_t>(frames));
    const auto& strides = output.strides();
    for (std::int64_t t = 0; t < frames; ++t) {
        std::vector<float> row(static_cast<std::size_t>(vocabulary));
        for (std::int64_t v = 0; v < vocabulary; ++v) {
            // Offsets are built from the array's own strides, so padded or transposed layouts are
            // read correctly in either order.
            const std::int64_t offset = frameMajor ? t * strides[1] + v * strides[2] : v * strides[1] + t * strides[3];
            row[static_cast<std::size_t>(v)] = elementAt(output, offset);
        }
        result.push_back(logSoftmax(std::move(row), temperature));
        applyBlankBias(result.back(), blankId, blankBias);
    }
    return result;
}

// The feature model is always given a maxModelSamples buffer, so frames past the real audio are
// dropped. Frames kept are ceil(samples / samplesPerFrame): for 188 frames over 240000 samples
// (≈1276.6 per frame), 100000 samples keep ceil(78.33) = 79 frames.
LogProbs CtcKeywordSpotter::trimLogProbs(LogProbs logProbs, std::int64_t audioSampleCount) const {
    const auto total = static_cast<std::int64_t>(logProbs.size());
    // Full-length windows, and empty matrices, pass through untouched.
    if (total <= 0 || audioSampleCount >= maxModelSamples) return logProbs;
    const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(total);
    const auto valid = static_cast<std::int64_t>(std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame));
    // At least one frame survives even when no audio was real, since ceil of 0 is 0.
    const std::int64_t kept = std::clamp<std::int64_t>(valid, 1, total);
    if (debugMode) {
        logger.debug("[DEBUG] Trimming CTC frames:");
        logger.debug("[DEBUG]   totalFrames=" + std::to_string(total) + ", sampleCount=" + std::to_string(audioSampleCount) +
                     ", maxModelSamples=" + std::to_string(maxModelSamples));
        logger.debug(platform::format("[DEBUG]   samplesPerFrame=%.2f, validFrames=%lld, clampedFrames=%lld", samplesPerFrame,
                                      static_cast<long long>(valid), static_cast<long long>(kept)));
    }
    logProbs.resize(static_cast<std::size_t>(kept));
    return logProbs;
}

// At most maxModelSamples samples are used; anything beyond them is dropped here, and longer audio
// has to go through computeLogProbsChunked.
CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(std::span<const float> audioSamples) const {
    const auto valid = std::min<std::int64_t>(static_cast<std::int64_t>(audioSamples.size()), maxModelSamples);

    // The "audio" array as the feature model declares it: two dimensions or one, half or single precision.
    const auto& inputs = models.melSpectrogram->modelDescription().inputDescriptionsByName;
    const auto declared = inputs.find("audio");
    // Without a declared constraint the buffer is one-dimensional float32. The [1, N] form is
    // still filled by a flat index, which lines up because its first dimension is 1.
    std::vector<std::int64_t> shape{maxModelSamples};
    auto type = MLMultiArrayDataType::float32;
    if (declared != inputs.end() && declared->second.multiArrayConstraint) {
        if (declared->second.multiArrayConstraint->shape.size() == 2) shape = {1, maxModelSamples};
        if (declared->second.multiArrayConstraint->dataType == MLMultiArrayDataType::float16)
            type = MLMultiArrayDataType::float16;
    }
    auto audio = std::make_shared<MLMultiArray>(shape, type);
    // Only the first valid slots are written; audio_length below tells the feature model how many
    // samples are real.
    for (std::int64_t i = 0; i < valid; ++i) {
        if (type == MLMultiArrayDataType::float16) {
            audio->data<platform::ml::Float16>()[i] = platform::ml::Float16(audioSamples[static_cast<std::size_t>(i)]);
        } else {
            audio->data<float>()[i] = audioSamples[static_cast<std::size_t>(i)];
        }
    }
    if (debugMode && valid > 0) {
        float largest = 0;
        double sum = 0;
        for (std::int64_t i = 0; i < valid; ++i) {
            largest = std::max(largest, std::fabs(audioSamples[static_cast<std::size_t>(i)]));
            sum += audioSamples[static_cast<std::size_t>(i)];
        }
        logger.debug(platform::format("  Audio input: count=%d/%d, abs_max=%.4f, mean=%.6f", valid, maxModelSamples, largest,
                                      sum / static_cast<double>(valid)));
        std::string middle;
        for (std::int64_t i = valid / 2; i < std::min(valid, valid / 2 + 5); ++i)
            middle += (middle.empty() ? "" : ", ") + platform::format("%.4f", audioSamples[static_cast<std::size_t>(i)]);
        logger.debug("  mid_5=[" + middle + "]");
    }

    const MLDictionaryFeatureProvider featureInputs({{"audio", audio}, {"audio_length", clampedInt32Scalar(valid)}});
    const auto featureOutputs = models.melSpectrogram->prediction(featureInputs, platform::ml::MLPredictionOptions{});
    const auto features = outputArray(*featureOutputs, "melspectrogram_features");
    if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

    std::optional<std::int64_t> melLength;
    // The model's own mel_length output is preferred, and the last feature dimension is the
    // fallback when that output is absent or empty.
    if (const auto length = outputArray(*featureOutputs, "mel_length"); length && length->count() > 0) {
        melLength = (*length)[0].intValue();
    } else if (!features->shape().empty()) {
        melLength = features->shape().back();
    }
    // For four-dimensional features the third dimension replaces whatever the previous step found,
    // including a mel_length output.
    if (features->shape().size() == 4) melLength = features->shape()[2];
    if (debugMode) {
        logger.debug("Mel features shape: " + platform::ml::shapeDescription(features->shape()) +
                     ", mel_length: " + (melLength ? std::to_string(*melLength) : std::string("nil")));
    }
    if (!melLength && !features->shape().empty()) melLength = features->shape().back();
    // A missing or non-positive length stops the pass with processingFailed rather than feeding
    // the encoder an empty sequence.
    if (!melLength || *melLength < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");

    std::map<std::string, std::shared_ptr<MLMultiArray>> encoderInputs{{"melspectrogram_features", features},
                                                                       {"mel_length", clampedInt32Scalar(*melLength)}};
    auto one = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, 1}, MLMultiArrayDataType::float16);
    one->data<platform::ml::Float16>()[0] = platform::ml::Float16(1.0f);
    encoderInputs.emplace("input_1", one);
    const auto encoderOutputs =
        models.encoder->prediction(MLDictionaryFeatureProvider(encoderInputs), platform::ml::MLPredictionOptions{});

    const auto raw = outputArray(*encoderOutputs, "ctc_head_raw_output");
    // Raw logits take precedence; ctc_head_output is looked up only when the raw output is absent.
    const auto softmaxed = raw ? nullptr : outputArray(*encoderOutputs, "ctc_head_output");
    if (debugMode) {
        logger.debug(std::string("CTC outputs available: ctc_head_raw_output=") + (raw ? "true" : "false") +
                     ", ctc_head_output=" + (outputArray(*encoderOutputs, "ctc_head_output") ? "true" : "false"));
    }
    const auto head = raw ? raw : softmaxed;
    if (!head) {
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    }
    if (debugMode) {
        logger.debug("CTC raw output shape: " + platform::ml::shapeDescription(head->shape()));
        logger.debug(std::string("Using output: ") +
                     (raw ? "ctc_head_raw_output (raw logits)" : "ctc_head_output (post-softmax)"));
    }

    // Both output kinds go through the same log-softmax, temperature and blank bias.
    LogProbs full = makeLogProbs(*head);
    const auto totalFrames = static_cast<std::int64_t>(full.size());
    LogProbs kept = trimLogProbs(std::move(full), valid);
    CtcLogProbResult result;
    result.totalFrames = static_cast<std::int64_t>(kept.size());
    // Frame duration comes from the real samples over the kept frames. For example, 100000 samples
    // over 79 frames is ≈1265.8 samples per frame, or ≈0.0791 s at 16 kHz.
    result.frameDuration = kept.empty() ? 0.0
                                        : static_cast<double>(valid) / static_cast<double>(kept.size()) /
                                              static_cast<double>(sampleRate);
    result.audioSamplesUsed = valid;
    if (debugMode) {
        logger.debug("Log-probs: " + std::to_string(kept.size()) + " frames (total: " + std::to_string(totalFrames) +
                     "), vocab size: " + std::to_string(kept.empty() ? 0 : kept.front().size()));
    }
    result.logProbs = std::move(kept);
    return result;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(std::span<const float> audioSamples) const {
    const auto total = static_cast<std::int64_t>(audioSamples.size());
    // With the defaults the stride is 240000 - 32000 = 208000 samples. An overlap at least as
    // large as the window makes the stride non-positive, no start is produced, and the method
    // returns an empty result.
    const std::int64_t stride = maxModelSamples - chunkOverlapSamples;
    std::vector<std::int64_t> starts;
    for (std::int64_t start = 0; stride > 0;) {
        starts.push_back(start);
        // Windows stop once one reaches the end or the next start would land at or past it. For
        // 500000 samples the starts are 0, 208000 and 416000, and the last window covers only
        // 84000 samples.
        if (start + maxModelSamples >= total || start + stride >= total) break;
        start += stride;
    }
    if (debugMode) {
        logger.debug("=== Chunked CTC Processing ===");
        logger.debug(platform::format("Total samples: %lld (%.2fs)", static_cast<long long>(total),
                                      static_cast<double>(total) / static_cast<double>(sampleRate)));
        logger.debug("Chunk size: " + std::to_string(maxModelSamples) + ", overlap: " + std::to_string(chunkOverlapSamples) +
                     ", stride: " + std::to_string(stride));
        logger.debug("Number of chunks: " + std::to_string(starts.size()));
    }

    std::vector<CtcLogProbResult> windows;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::int64_t start = starts[i];
        const std::int64_t end = std::min(start + maxModelSamples, total);
        if (debugMode) {
            const double rate = static_cast<double>(sampleRate);
            logger.debug(platform::format("  Chunk %d/%d: samples [%lld-%lld] = [%.2f-%.2fs]", static_cast<long long>(i + 1),
                                          static_cast<long long>(starts.size()), static_cast<long long>(start),
                                          static_cast<long long>(end), static_cast<double>(start) / rate,
                                          static_cast<double>(end) / rate));
        }
        // Each window is an independent single pass, so a short final window is trimmed to its own
        // samples by trimLogProbs.
        windows.push_back(computeWithStagedModels(audioSamples.subspan(static_cast<std::size_t>(start),
                                                                       static_cast<std::size_t>(end - start))));
        if (debugMode) {
            logger.debug(platform::format("    -> %lld frames, frameDuration=%.4fs",
                                          static_cast<long long>(windows.back().totalFrames), windows.back().frameDuration));
        }
    }
    // With no frames in the first window there is no frame grid to place the others on, so the
    // result is empty.
    if (windows.empty() || !(windows.front().frameDuration > 0)) return {};

    // Each window's frames go where its start falls on the first window's frame grid: the stride is not a whole
    // number of frames, and counting overlap frames instead would let the joined matrix drift from the audio.
    const double samplesPerFrame = windows.front().frameDuration * static_cast<double>(sampleRate);
    LogProbs joined;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        LogProbs& frames = windows[w].logProbs;
        if (frames.empty()) continue;
        // The position is the window start divided by samplesPerFrame, rounded and capped at the
        // joined length so that no gap opens. With 1276.6 samples per frame, the start 208000
        // lands at frame 163, so 25 of a 188-frame window overlap.
        const auto position = std::min<std::size_t>(
            joined.size(), static_cast<std::size_t>(std::llround(static_cast<double>(starts[w]) / samplesPerFrame)));
        // Overlapping frames are averaged in probability space, and each merged row is narrowed to
        // the shorter of the two widths.
        const std::size_t shared = std::min(joined.size() - position, frames.size());
        for (std::size_t j = 0; j < shared; ++j) {
            std::vector<float>& target = joined[position + j];
            const std::vector<float>& incoming = frames[j];
            const std::size_t width = std::min(target.size(), incoming.size());
            target.resize(width);
            for (std::size_t v = 0; v < width; ++v) target[v] = meanOfLogs(target[v], incoming[v]);
        }
        // Frames past the overlap are moved onto the end; the windows are not used after this.
        joined.insert(joined.end(), std::make_move_iterator(frames.begin() + static_cast<std::ptrdiff_t>(shared)),
                      std::make_move_iterator(frames.end()));
    }
    if (debugMode) {
        const auto overlapFrames = static_cast<std::int64_t>(static_cast<double>(chunkOverlapSamples) /
                                                             static_cast<double>(sampleRate) / windows.front().frameDuration);
        logger.debug("Concatenated: " + std::to_string(joined.size()) + " total frames");
        logger.debug("Overlap frames averaged: " + std::to_string(overlapFrames) + " per boundary");
        logger.debug("==============================");
    }
    CtcLogProbResult result;
    // The whole matrix is described by the first window's frame duration, which the grid placement
    // above assumed.
    result.frameDuration = windows.front().frameDuration;
    result.totalFrames = static_cast<std::int64_t>(joined.size());
    result.audioSamplesUsed = total;
    result.logProbs = std::move(joined);
    return result;
}

}  // namespace dorive
